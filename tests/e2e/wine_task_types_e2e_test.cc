// Every task type through orvik-assistant.exe under Wine against the
// development relay, with PowerShell 7 for Windows in the prefix
// (scripts/wine-prefix) as `powershell`: what each report shows is what
// PowerShell and Wine's tools produced. Read-only tasks use the real tools;
// stand-ins (tests/wine) take the place of the tools that would reach
// another address (nslookup, ping, ipconfig /release and /renew) or that
// Wine lacks (sfc) or that would restart the machine (shutdown). Those
// behind cmd run in a prefix without Wine's own (toolFreeWineEnv), as cmd
// starts in the system folder and finds Wine's there first. Nothing is
// contacted but 127.0.0.1.
//
// A representative third of the types runs by default; with
// ORVIK_WINE_ALL_TASK_TYPES=1 (make test-windows-full) every type runs.

#include <iconv.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_e2e.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// One task of each type, and what only a real run shows in its report: the
// first section head of a script, a real row, or PowerShell's own error.
struct typeCase {
  const char* Type;
  const char* Parameters;          // JSON
  std::vector<const char*> Shows;  // regular expressions
  bool Representative;             // in the third that `make test` runs
  // A PowerShell whose text (without a silenced error preference) named a
  // command it lacks sometimes does not end under Wine: such a task may end
  // at its (shorter) limit, with what came before; either way it shows the
  // rest.
  bool MayEndAtLimitUnderWine = false;
};

const std::vector<typeCase>& typeCases() {
  static const std::vector<typeCase> cases = {
      {"diagnostic.basic_info", "{}", {"runtime=windows/amd64\n"}, true},
      {"diagnostic.network_info", "{}", {"## ipconfig-all\n", " : 127.0.0.1\r\n"}, false},
      {"diagnostic.dns_test",
       "{}",
       {"## nslookup-google\n[^#]*stand-in nslookup ran\r\n", "## ping-cloudflare-dns\n[^#]*stand-in ping ran\r\n"},
       false},
      // Wine has no Storage or printing module: PowerShell's own error; then
      // that PowerShell now and then does not end under Wine (docs/windows.md).
      {"diagnostic.disk_status", "{}", {"Get-Volume"}, true, true},
      {"diagnostic.printer_status", "{}", {"Get-Printer"}, false, true},
      {"diagnostic.service_status", "{}", {"--- STDOUT ---\n\\[\\{\"Name\":"}, true},
      // Wine's event-log API is a stub: PowerShell's own error.
      {"diagnostic.eventlog_errors", "{}", {"Get-WinEvent"}, false},
      {"repair.flush_dns", "{}", {"ipconfig"}, false},
      {"repair.sfc_scan", "{}", {"Pisač ne radi"}, false},
      {"repair.reset_winsock", "{}", {"## reset-winsock\n"}, false},
      {"repair.release_renew_ip", "{}", {"stand-in ipconfig ran\r\nstand-in ipconfig ran\r\n"}, false},
      {"repair.restart_spooler", "{}", {"Spooler"}, true},
      {"repair.clear_print_queue", "{}", {"Spooler"}, false},
      // Without OneDrive it prints nothing, but it sleeps twice for 2 s,
      // which Wine's stub would not.
      {"repair.restart_onedrive", "{}", {"Duration: ([4-9]|[1-9][0-9])(\\.[0-9]+)?s\n"}, false},
      {"diagnostic.bsod_triage", "{}", {"--- STDOUT ---\n## system-context\r?\n"}, false},
      {"diagnostic.storage_deep", "{}", {"--- STDOUT ---\n## disk-summary\r?\n"}, true},
      {"diagnostic.process_snapshot", "{}", {"--- STDOUT ---\n## context\r?\n", "\"ProcessName\":"}, true},
      {"diagnostic.windows_update", "{}", {"--- STDOUT ---\n## services\r?\n", "\"CBSPending\":false"}, true},
      {"diagnostic.smb_shares", "{}", {"--- STDOUT ---\n## client-config\r?\n"}, false},
      {"diagnostic.printer_deep", "{}", {"--- STDOUT ---\n## printers\r?\n"}, false},
      {"diagnostic.onedrive_status", "{}", {"--- STDOUT ---\n## process\r?\n"}, false},
      {"diagnostic.office_install", "{}", {"--- STDOUT ---\n## clicktorun-config\r?\n"}, true},
      {"diagnostic.postgres_discovery", "{}", {"--- STDOUT ---\n## programs\r?\n"}, false},
      {"diagnostic.allplan_deep", "{}", {"--- STDOUT ---\n## install\r?\n"}, false},
      // PowerShell 7's Test-Connection gives its own record: no ResponseTime.
      {"diagnostic.network_path",
       R"({"target":"127.0.0.1","ports":[9]})",
       {"--- STDOUT ---\n## context\r?\n\\{\"Target\":\"127.0.0.1\"",
        "## ping\r?\n\\[\\{\"Address\":\"127.0.0.1\",\"IPV4Address\":\"\",\"ResponseTime\":null",
        "## network-context\r?\n"},
       false},
      {"diagnostic.service_deep", R"({"service_name":"Spooler"})", {"--- STDOUT ---\n## context\r?\n"}, false},
      {"diagnostic.license_server",
       R"({"vendor":"allplan","target":"127.0.0.1"})",
       {"--- STDOUT ---\n## context\r?\n\\{\"Vendor\":\"allplan\"", "## ping\r?\n\\[\\{\"Address\":\"127.0.0.1\"",
        "## tcp-probes\r?\n"},
       true},
      {"diagnostic.app_status",
       R"({"app_name":"Notepad"})",
       {"--- STDOUT ---\n## query\r?\n\\{\"AppName\":\"Notepad\""},
       true},
      {"diagnostic.app_probe", R"({"app_name":"Notepad"})", {"--- STDOUT ---\n## query\r?\n"}, false},
      {"repair.clean_temp_files", R"({"dry_run":true})", {"--- STDOUT ---\n\\{\"roots\":\\["}, true},
      {"repair.reboot", R"({"delay_seconds":600})", {"stand-in shutdown ran\r\n"}, false},
      {"repair.close_app", R"({"app_name":"orvik-no-such-app"})", {"--- STDOUT ---\n## closed-processes\r?\n"}, false},
      {"repair.restart_adapter", R"({"adapter_name":"Ethernet"})", {"\"error\":\"adapter not found\""}, false},
      {"repair.restart_service", R"({"service_name":"Spooler"})", {"Spooler"}, false},
      {"repair.set_default_printer", R"({"printer_name":"Nema ga"})", {"\"error\":\"printer not found\""}, true},
      {"action.show_message", R"({"text":"Proba","popup_timeout_seconds":5})", {"clicked="}, false},
  };
  return cases;
}

bool allTypes() {
  const char* all = std::getenv("ORVIK_WINE_ALL_TASK_TYPES");
  return all != nullptr && std::string(all) == "1";
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

TEST(WineTaskTypesE2E, EachTypeShowsWhatWindowsToolsAndPowerShellProduced) {
  ORVIK_REQUIRE_WINE();
  tempDir tools;
  fs::copy_file(wineToolPath(), tools.path() / "sfc.exe");
  // The tasks whose tools must be stand-ins run in a session of their own,
  // in the prefix without Wine's tools, so that the others see Wine's real
  // ipconfig.
  const std::set<std::string> behindCmd = {"diagnostic.dns_test", "repair.release_renew_ip", "repair.reboot"};
  tempDir standIns;
  for (const char* name : {"ipconfig.exe", "nslookup.exe", "ping.exe", "shutdown.exe"}) {
    fs::copy_file(wineToolPath(), standIns.path() / name);
  }

  json reads = json::array(), renew = json::array();
  std::map<std::string, const typeCase*> byId;
  for (const auto& c : typeCases()) {
    if (!c.Representative && !allTypes()) continue;
    std::string id = c.Type;
    json task = {{"task_id", id},
                 {"type", c.Type},
                 {"parameters", json::parse(c.Parameters)},
                 {"timeout_seconds", c.MayEndAtLimitUnderWine ? 20 : 90}};
    (behindCmd.count(id) ? renew : reads).push_back(task);
    byId[id] = &c;
  }
  ASSERT_GE(byId.size(), 12u);

  std::map<std::string, json> results;
  auto runSession = [&](const json& tasks, const fs::path& toolDir,
                        std::vector<std::pair<std::string, std::string>> env) {
    if (tasks.empty()) return;
    devRelay relay({tasks, {"--poll-interval", "1"}});
    agentOptions options = wineAgent({"-server", relay.url(), "-no-update"}, "\nPowerShell pod Wineom\n");
    // Wine's OEM code page is then 852, as on a Croatian Windows.
    options.Env = {{"WINEPATH", windowsPath(toolDir)}, {"LC_ALL", "hr_HR.UTF-8"}};
    options.Env.insert(options.Env.end(), env.begin(), env.end());
    agentProcess agent(options);
    // Each task is bounded by its 90 s; a hang shows as a timeout below.
    auto got = relay.waitForResults(tasks.size(), std::chrono::seconds(100 * tasks.size()));
    for (int i = 0; i < 200 && count(agent.stdoutSoFar(), "]   [") < tasks.size(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    agent.signal(SIGINT);
    auto out = agent.wait(60s);
    EXPECT_TRUE(out.Finished) << out.Stdout;
    EXPECT_EQ(out.ExitCode, 0);
    for (const auto& r : got) results[r["task_id"]] = r;
  };
  runSession(reads, tools.path(), {});
  if (!renew.empty()) runSession(renew, standIns.path(), toolFreeWineEnv());
  ASSERT_EQ(results.size(), byId.size());

  for (const auto& [id, c] : byId) {
    SCOPED_TRACE(id);
    const json& r = results[id];
    EXPECT_EQ(r["status"], "ok");
    const std::string output = r.value("output", "");
    if (std::getenv("ORVIK_WINE_SHOW_REPORTS")) std::printf("==== %s\n%s\n", id.c_str(), output.c_str());
    // No section waited for its limit, none failed to parse, and a
    // PowerShell that did not really run (Wine's stub prints nothing) never
    // passes: each shows what only a run gives.
    if (!c->MayEndAtLimitUnderWine) {
      EXPECT_THAT(output, Not(HasSubstr("Status: timeout"))) << output;
    }
    EXPECT_THAT(output, Not(HasSubstr("ParserError"))) << output;
    EXPECT_THAT(output, Not(HasSubstr("Status: error: start"))) << output;
    for (const char* shown : c->Shows) EXPECT_THAT(output, ContainsRegex(shown)) << output;
  }
}

// UTF-8 text as UTF-16LE with a byte-order mark, the form regedit reads.
std::string utf16LeWithBom(const std::string& utf8) {
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  std::string out(utf8.size() * 2 + 2, '\0');
  out[0] = '\xff';
  out[1] = '\xfe';
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* to = out.data() + 2;
  size_t toLeft = out.size() - 2;
  const bool whole = cd != iconv_t(-1) && iconv(cd, &in, &inLeft, &to, &toLeft) != size_t(-1) && inLeft == 0;
  if (cd != iconv_t(-1)) iconv_close(cd);
  EXPECT_TRUE(whole);
  out.resize(out.size() - toLeft);
  return out;
}

// A name on the computer reaches the report with its letters whatever the
// console's code page: PowerShell writes in UTF-8, where the OEM code page
// of an English Windows (437, Wine's under C.UTF-8) has no "č" at all.
TEST(WineTaskTypesE2E, CroatianLettersFromTheComputerArriveIntact) {
  ORVIK_REQUIRE_WINE();
  const std::string key = R"(HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvikProba)";
  tempDir dir;
  {
    std::ofstream reg(dir.path() / "proba.reg", std::ios::binary);
    reg << utf16LeWithBom("Windows Registry Editor Version 5.00\r\n\r\n[" + key +
                          "]\r\n\"DisplayName\"=\"OrvikProba Čćžšđ čćžšđ\"\r\n\"Publisher\"=\"Đuro Šimić d.o.o.\"\r\n");
  }
  const std::string quiet = " </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(("wine regedit /S '" + windowsPath(dir.path() / "proba.reg") + "'" + quiet).c_str()), 0);
  struct removeKey {
    std::string Command;
    ~removeKey() { (void)std::system(Command.c_str()); }
  } cleanup{"wine reg delete '" + key + "' /f" + quiet};

  const json tasks = json::array(
      {{{"task_id", "a"}, {"type", "diagnostic.app_status"}, {"parameters", {{"app_name", "OrvikProba"}}}}});
  devRelay relay({tasks, {"--poll-interval", "1"}});
  agentOptions options = wineAgent({"-server", relay.url(), "-no-update"}, "\nSlova\n");
  options.Env = {{"LC_ALL", "C.UTF-8"}};
  agentProcess agent(options);
  auto got = relay.waitForResults(1, 120s);
  agent.signal(SIGINT);
  EXPECT_TRUE(agent.wait(60s).Finished);
  ASSERT_EQ(got.size(), 1u);
  const std::string output = got[0].value("output", "");
  EXPECT_THAT(output, HasSubstr("## installed-programs")) << output;
  EXPECT_THAT(output, HasSubstr(R"("DisplayName":"OrvikProba Čćžšđ čćžšđ")")) << output;
  EXPECT_THAT(output, HasSubstr(R"("Publisher":"Đuro Šimić d.o.o.")")) << output;
}

}  // namespace
}  // namespace orvik::testing
