// Parameterised tasks as the relay sees them: one session receives a table of
// parameter maps for the twelve task types. A rejected map comes back with
// status "error", the exact message and nothing run; an accepted one reaches
// the fake `cmd` or `powershell` on PATH, which records the program and each
// argument it received, so the test reads the very script text the agent
// built, hostile values included.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/e2e.h"

namespace orvik::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Binary mode keeps each byte, so quotes, line feeds and UTF-8 in a recorded argument compare
// exactly. A file that cannot be opened gives an empty string, which then shows up as a mismatch
// in the caller's comparison.
std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A fake tool that numbers its calls across both tools and keeps, for call n,
// log/call-n/program and one file per argument (log/call-n/arg-1, ...), byte
// for byte; it prints "fake-call=n", which the task's report carries back.
std::string recordingTool(const std::string& program, const fs::path& log) {
  return "#!/bin/sh\n"
         "log='" +
         log.string() +
         "'\n"
         "n=$(( $(cat \"$log/count\" 2>/dev/null || echo 0) + 1 ))\n"
         "echo \"$n\" > \"$log/count\"\n"
         "mkdir -p \"$log/call-$n\"\n"
         "printf '%s' '" +
         program +
         "' > \"$log/call-$n/program\"\n"
         "i=0\n"
         "for a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > \"$log/call-$n/arg-$i\"; done\n"
         "echo \"fake-call=$n\"\n";
}

// What a fake tool saw in one call. Args leaves out the program's own name, so Args[0] is the
// first real argument.
struct recordedCall {
  std::string Program;
  std::vector<std::string> Args;
};

// Reads call n back in the order in which the arguments were given. A call that left no directory
// comes out with an empty Program and no arguments.
recordedCall readCall(const fs::path& log, int n) {
  const fs::path dir = log / ("call-" + std::to_string(n));
  recordedCall call{readWhole(dir / "program"), {}};
  // The first missing number ends the list. An empty argument does not, because the tool creates a
  // file for it as well.
  for (int i = 1; fs::exists(dir / ("arg-" + std::to_string(i))); ++i) {
    call.Args.push_back(readWhole(dir / ("arg-" + std::to_string(i))));
  }
  return call;
}

// Expected when the task carries no delay: the default is 60 seconds.
const std::string kRebootLine =
    "shutdown /r /t 60 /c \"ORVIK IT podrska: planirani restart racunala. Spremite otvorene dokumente.\"";

struct paramsCase {
  std::string Type;
  json Parameters;                 // null: the task carries no "parameters"
  std::string Error;               // rejected: the exact error text
  std::string Report;              // accepted: the report name
  std::string Section;             //   the command's name
  std::string Program;             //   "cmd" or "powershell"
  std::vector<std::string> Lines;  // cmd: the command line; powershell: whole lines of the script
};

std::vector<paramsCase> cases() {
  const std::string ps = "powershell";
  return {
      // repair.reboot
      {"repair.reboot", nullptr, "", "reboot", "reboot", "cmd", {kRebootLine}},
      {"repair.reboot",
       {{"delay_seconds", 30.0}},
       "",
       "reboot",
       "reboot",
       "cmd",
       {"shutdown /r /t 30 /c \"ORVIK IT podrska: planirani restart racunala. Spremite otvorene dokumente.\""}},
      {"repair.reboot", {{"delay_seconds", 9}}, "delay_seconds must be between 10 and 600"},
      {"repair.reboot", {{"delay_seconds", "30"}}, "delay_seconds must be an integer"},
      {"repair.reboot", {{"delay_seconds", "30; format C:"}}, "delay_seconds must be an integer"},

      // repair.close_app
      {"repair.close_app",
       {{"app_name", " Editor++ (x64)\u00a0"}},
       "",
       "close-app",
       "close-app-Editor++-(x64)",
       ps,
       {"$AppName = 'Editor++ (x64)'"}},
      {"repair.close_app", json::object(), "repair.close_app: diagnostic.app_probe requires app_name"},
      {"repair.close_app",
       {{"app_name", "calc;notepad"}},
       "repair.close_app: app_name contains unsupported character ';'"},
      {"repair.close_app", {{"app_name", "Wo\trd"}}, "repair.close_app: app_name contains unsupported character '\\t'"},

      // repair.restart_adapter
      {"repair.restart_adapter",
       {{"adapter_name", "Ethernet #2 (Intel*)"}},
       "",
       "restart-adapter",
       "restart-adapter",
       ps,
       {"$AdapterName = 'Ethernet #2 (Intel*)'"}},
      {"repair.restart_adapter",
       {{"adapter_name", "Wi-Fi'"}},
       "repair.restart_adapter: adapter_name contains unsupported character '\\''"},
      {"repair.restart_adapter",
       {{"adapter_name", std::string(65, 'a')}},
       "repair.restart_adapter: adapter_name must be 1-64 characters"},

      // repair.restart_service: one text for every refusal
      {"repair.restart_service",
       {{"service_name", "\u2003wuauserv\t"}},
       "",
       "restart-service",
       "restart-service-wuauserv",
       ps,
       {"$ServiceName = 'wuauserv'", "NeedsAdministrator \"restarting the service $ServiceName\"",
        "Get-Service -Name $ServiceName | Format-List Name,Status"}},
      {"repair.restart_service", nullptr, "repair.restart_service requires parameter service_name"},
      {"repair.restart_service",
       {{"service_name", "Spooler'; Stop-Computer; '"}},
       "repair.restart_service requires parameter service_name"},

      // repair.set_default_printer
      {"repair.set_default_printer",
       {{"printer_name", "HP LaserJet M404 (Ured 2)"}},
       "",
       "set-default-printer",
       "set-default-printer",
       ps,
       {"$PrinterName = 'HP LaserJet M404 (Ured 2)'"}},
      {"repair.set_default_printer",
       {{"printer_name", "\\\\srv\\HP"}},
       "repair.set_default_printer: printer_name invalid (same rules as app_name): "
       "app_name contains unsupported character '\\\\'"},

      // action.show_message: the only free texts, so the hostile values
      // arrive here, each inside one single-quoted literal
      {"action.show_message",
       {{"text", "Pozdrav O'Brien! Račun $(Remove-Item -Recurse C:\\); calc `whoami` \u2018š\u2019 \"x\""},
        {"title", " Čestitka; $env:USERNAME "},
        {"icon", " Warning "},
        {"popup_timeout_seconds", 300.9}},
       "",
       "show-message",
       "show-message",
       ps,
       {"$Text = 'Pozdrav O''Brien! Račun $(Remove-Item -Recurse C:\\); calc `whoami` \u2018\u2018š\u2019\u2019 \"x\"'",
        "$Title = 'Čestitka; $env:USERNAME'", "$TimeoutSeconds = 300", "$IconCode = 48", "$Icon = 'warning'"}},
      {"action.show_message",
       {{"text", "'; Stop-Computer -Force; '"}},
       "",
       "show-message",
       "show-message",
       ps,
       {"$Text = '''; Stop-Computer -Force; '''", "$Title = 'ORVIK IT podrška'", "$TimeoutSeconds = 60",
        "$IconCode = 64", "$Icon = 'info'"}},
      {"action.show_message", {{"text", " \u00a0 "}}, "text parameter is required"},
      {"action.show_message",
       {{"text", "x"}, {"icon", "critical"}},
       "icon must be one of info, warning, error, question"},
      {"action.show_message",
       {{"text", "x"}, {"popup_timeout_seconds", 4.9}},
       "popup_timeout_seconds must be between 5 and 300"},
      // 1001 bytes in 501 letters
      {"action.show_message",
       {{"text",
         [] {
           std::string t;
           for (int i = 0; i < 500; ++i) t += "č";
           return t + "a";
         }()}},
       "text parameter exceeds 1000 characters"},
      {"action.show_message",
       {{"text", "x"}, {"title", std::string(101, 'T')}},
       "title parameter exceeds 100 characters"},

      // diagnostic.network_path
      {"diagnostic.network_path",
       {{"target", "\u00a0fe80::1 "}, {"ports", {443, 443, 3389.0}}},
       "",
       "network-path",
       "network-path-fe80::1",
       ps,
       {"$Target = 'fe80::1'", "$Ports = @(443,3389)"}},
      {"diagnostic.network_path",
       {{"target", "fileserver.firma.local"}},
       "",
       "network-path",
       "network-path-fileserver.firma.local",
       ps,
       {"$Target = 'fileserver.firma.local'", "$Ports = @(445)"}},
      {"diagnostic.network_path", nullptr, "target parameter is required"},
      {"diagnostic.network_path", {{"target", "srv$(calc)"}}, "target contains unsupported character"},
      {"diagnostic.network_path", {{"target", "srv"}, {"ports", {80, "443"}}}, "ports must be integers"},
      {"diagnostic.network_path", {{"target", "srv"}, {"ports", {0, "x"}}}, "port out of range"},
      {"diagnostic.network_path", {{"target", "srv"}, {"ports", "445"}}, "ports parameter must be a list"},

      // diagnostic.service_deep
      {"diagnostic.service_deep",
       {{"service_name", "Spooler"}},
       "",
       "service-deep",
       "service-deep-Spooler",
       ps,
       {"$ServiceName = 'Spooler'"}},
      {"diagnostic.service_deep",
       {{"service_name", "MSSQL$SQLEXPRESS"}},
       "service_name contains unsupported character"},
      {"diagnostic.service_deep", {{"service_name", ""}}, "service_name parameter is invalid"},

      // diagnostic.license_server
      {"diagnostic.license_server",
       {{"vendor", " AutoCAD "}},
       "",
       "license-server",
       "license-server-autocad",
       ps,
       {"$Vendor = 'autocad'", "$Target = ''",
        "$Ports = @(27000,27001,27002,27003,27004,27005,27006,27007,27008,27009,2080)"}},
      {"diagnostic.license_server",
       {{"vendor", "allplan"}, {"target", "lic-srv_01.firma.hr"}},
       "",
       "license-server",
       "license-server-allplan",
       ps,
       {"$Vendor = 'allplan'", "$Target = 'lic-srv_01.firma.hr'", "$Ports = @(22350,22351,22352)"}},
      {"diagnostic.license_server", {{"vendor", "flexlm"}}, "vendor must be one of allplan, radimpex, autocad"},
      {"diagnostic.license_server", {{"vendor", ""}}, "vendor parameter is required (allplan, radimpex, autocad)"},
      {"diagnostic.license_server", {{"vendor", "allplan"}, {"target", ""}}, "target parameter is invalid"},
      {"diagnostic.license_server",
       {{"vendor", "radimpex"}, {"target", "srv;calc"}},
       "target contains unsupported character"},

      // repair.clean_temp_files
      {"repair.clean_temp_files",
       nullptr,
       "",
       "clean-temp-files",
       "clean-temp-files",
       ps,
       {"$MaxAgeHours = 24", "$DryRun = $true"}},
      {"repair.clean_temp_files",
       {{"dry_run", false}, {"max_age_hours", 8760}},
       "",
       "clean-temp-files",
       "clean-temp-files",
       ps,
       {"$MaxAgeHours = 8760", "$DryRun = $false"}},
      {"repair.clean_temp_files", {{"dry_run", "false"}}, "dry_run must be a boolean"},
      {"repair.clean_temp_files", {{"max_age_hours", 8761}}, "max_age_hours must be between 1 and 8760"},
      {"repair.clean_temp_files", {{"max_age_hours", 1.5}}, "max_age_hours must be an integer"},

      // diagnostic.app_status
      {"diagnostic.app_status",
       {{"app_name", "My App"}},
       "",
       "app-status",
       "app-status-My-App",
       ps,
       {"$AppName = 'My App'"}},
      {"diagnostic.app_status", {{"app_name", "Kafić"}}, "app_name contains unsupported character 'ć'"},

      // diagnostic.app_probe
      {"diagnostic.app_probe",
       {{"app_name", "Allplan 2024.1"}},
       "",
       "app-probe",
       "app-probe-Allplan-2024.1",
       ps,
       {"$AppName = 'Allplan 2024.1'"}},
      {"diagnostic.app_probe", {{"app_name", "x"}}, "app_name must be 2-80 characters"},
      {"diagnostic.app_probe", {{"app_name", "a/b"}}, "app_name contains unsupported character '/'"},
  };
}

// All rows travel in one batch through one session, so a refused map must not stop the tasks after
// it. Results are looked up by task id and not by their order. The call number in an accepted
// result then leads to the files that the fake tool wrote, where the program and its arguments are
// compared.
TEST(ParamsE2ETest, EachMapIsRefusedWithItsMessageOrRunsItsCommand) {
  // Has to outlive the agent, whose PATH points here, and the checks below, which read the
  // recorded calls from it.
  tempDir tools;
  const fs::path log = tools.path() / "log";
  // The tool writes its count into this directory before it creates anything itself, and a shell
  // redirection does not make directories.
  fs::create_directories(log);
  for (const std::string program : {"cmd", "powershell"}) tools.write(program, recordingTool(program, log), true);

  // Index i ties task "p" + i to the row that its result is checked against, so the table must not
  // change after the tasks are built.
  const std::vector<paramsCase> table = cases();
  json tasks = json::array();
  for (size_t i = 0; i < table.size(); ++i) {
    json task = {{"task_id", "p" + std::to_string(i)}, {"type", table[i].Type}, {"timeout_seconds", 30}};
    // A null row sends no "parameters" key at all, which is a different case from the empty object
    // in one of the repair.close_app rows.
    if (!table[i].Parameters.is_null()) task["parameters"] = table[i].Parameters;
    tasks.push_back(task);
  }

  devRelayOptions relayOptions;
  relayOptions.Tasks = tasks;
  devRelay relay(relayOptions);
  agentOptions options;
  // -yes skips the consent prompt and -no-update skips the version check, so neither stands
  // between the start and the tasks.
  options.Args = {"-server", relay.url(), "-yes", "-no-update"};
  // The fakes come first, so "cmd" and "powershell" resolve to them. The system directories must
  // stay on the path because the scripts call cat and mkdir.
  options.Env = {{"PATH", tools.path().string() + ":/usr/bin:/bin"}};
  agentProcess agent(options);
  // The 120 seconds cover the whole batch, while each task has a limit of 30 seconds of its own.
  const json results = relay.waitForResults(tasks.size(), 120s);
  // Sent only after the wait for results, since ending the session earlier could cut off tasks
  // that have not run yet.
  agent.signal(SIGINT);
  const agentOutcome outcome = agent.wait();
  // Stops here with the agent's own output when results are missing, instead of failing row by row
  // without showing why.
  ASSERT_EQ(results.size(), tasks.size()) << outcome.Stdout << outcome.Stderr;

  std::map<std::string, json> byTask;
  for (const json& r : results) {
    // emplace keeps the first result for an id and returns false for a second one, so a repeated
    // report is noticed and not silently overwritten.
    EXPECT_TRUE(byTask.emplace(r.value("task_id", ""), r).second) << "two results for " << r.dump();
  }

  // Counts the rows that should start a tool, so the final comparison follows the table when rows
  // are added.
  size_t accepted = 0;
  std::set<int> callsSeen;
  for (size_t i = 0; i < table.size(); ++i) {
    const paramsCase& c = table[i];
    const std::string id = "p" + std::to_string(i);
    SCOPED_TRACE(id + " " + c.Type + " " + c.Parameters.dump());
    // Must come before the lookup: operator[] would insert a null value for a missing id, and
    // calling value() on null throws.
    ASSERT_TRUE(byTask.count(id));
    const json& r = byTask[id];
    const std::string output = r.value("output", "");

    // A refusal is still reported as a result, with an empty output. That no tool was started for
    // it shows only in the count after the loop.
    if (!c.Error.empty()) {
      EXPECT_EQ(r.value("status", ""), "error");
      EXPECT_EQ(r.value("error", ""), c.Error);
      EXPECT_EQ(output, "");
      continue;
    }
    ++accepted;
    EXPECT_EQ(r.value("status", ""), "ok");
    EXPECT_EQ(r.value("error", ""), "");
    // The report names the program and the section, not the script text. The head stops at
    // "Duration: " because the time after it differs from run to run.
    const std::string head =
        "# " + c.Report + "\n\n## " + c.Section + "\nCommand: " + c.Program + " " + c.Section + "\nDuration: ";
    EXPECT_EQ(output.substr(0, head.size()), head);
    const std::string marker = "Status: ok\n\n--- STDOUT ---\nfake-call=";
    // Found by searching, since the length of the duration before it is not fixed.
    const size_t at = output.find(marker);
    ASSERT_NE(at, std::string::npos) << output;
    // stoi reads the digits and stops at the line feed that the tool prints after the number.
    const int n = std::stoi(output.substr(at + marker.size()));
    // insert returns false for a number already in the set, which would mean that two tasks carry
    // the output of the same call.
    EXPECT_TRUE(callsSeen.insert(n).second) << "call " << n << " reported twice";

    const recordedCall call = readCall(log, n);
    EXPECT_EQ(call.Program, c.Program);
    if (c.Program == "cmd") {
      // The whole command line is one argument after /c, with its inner double quotes intact.
      EXPECT_EQ(call.Args, (std::vector<std::string>{"/c", c.Lines.at(0)}));
      continue;
    }
    // Ends the test before Args[4] is read from a shorter list.
    ASSERT_EQ(call.Args.size(), 5u);
    // The four fixed switches come in this order, and the script follows as one single argument.
    EXPECT_EQ(std::vector<std::string>(call.Args.begin(), call.Args.begin() + 4),
              (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
    // With a line feed at both ends, the first and the last line of the script can be found like
    // the others. Searching for a line together with its line feeds also rules out partial
    // matches: "$MaxAgeHours = 24" is not found in "$MaxAgeHours = 240".
    const std::string script = "\n" + call.Args[4] + "\n";
    for (const std::string& line : c.Lines) {
      EXPECT_NE(script.find("\n" + line + "\n"), std::string::npos) << "no line «" << line << "» in:\n" << call.Args[4];
    }
  }

  // Only the accepted maps started a tool, each exactly once: a refused map
  // ran nothing.
  EXPECT_EQ(readWhole(log / "count"), std::to_string(accepted) + "\n");
  // Together with the count this pairs accepted rows and calls one to one: no call went unreported
  // and none was reported for two tasks.
  EXPECT_EQ(callsSeen.size(), accepted);
}

}  // namespace
}  // namespace orvik::testing
