#include "tasks/catalogue.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "platform/windows_command_line.h"
#include "tasks/embedded_scripts.h"
#include "tasks/fixed_tasks.h"
#include "testing/task_specs.h"

namespace orvik {
namespace {

// One expected catalogue row. The position in kRows matters too, since the order of
// catalogueTypes() is compared with it index by index.
struct row {
  const char* Type;
  const char* Label;
  // Empty for diagnostic.basic_info, which has no report name; the other rows each have one.
  const char* Report;
  // How many commands the task expands to: 0 for diagnostic.basic_info, 2 for
  // diagnostic.network_info and diagnostic.dns_test, 1 for the rest.
  size_t Specs;
};

// The catalogue as the relay and the technician know it.
const row kRows[] = {
    {"diagnostic.basic_info", "Prikupljam osnovne podatke o računalu", "", 0},
    {"diagnostic.network_info", "Provjeravam mrežne postavke", "network", 2},
    {"diagnostic.dns_test", "Testiram DNS", "dns", 2},
    {"diagnostic.disk_status", "Provjeravam diskove", "disk", 1},
    {"diagnostic.printer_status", "Provjeravam stanje printera", "printers", 1},
    {"diagnostic.service_status", "Provjeravam Windows servise", "services", 1},
    {"diagnostic.eventlog_errors", "Čitam zadnje greške iz Event Loga", "eventlog", 1},
    {"repair.flush_dns", "Brišem DNS cache", "flush-dns", 1},
    {"repair.sfc_scan", "Provjeravam integritet sistemskih datoteka (može potrajati)", "sfc-scan", 1},
    {"repair.reset_winsock", "Resetiram Winsock mrežni stack (traži restart)", "reset-winsock", 1},
    {"repair.release_renew_ip", "Obnavljam IP adresu (mreža će nakratko nestati)", "release-renew-ip", 1},
    {"repair.restart_spooler", "Restartam print spooler", "restart-spooler", 1},
    {"repair.clear_print_queue", "Praznim print queue", "clear-print-queue", 1},
    {"repair.restart_onedrive", "Restartam OneDrive sync", "restart-onedrive", 1},
    {"diagnostic.bsod_triage", "Tražim BSOD i freeze dokaze (može potrajati)", "bsod-triage", 1},
    {"diagnostic.storage_deep", "Detaljno provjeravam diskove, NVMe i storage evente", "storage-deep", 1},
    {"diagnostic.process_snapshot", "Provjeravam trenutno opterećenje računala", "process-snapshot", 1},
    {"diagnostic.windows_update", "Čitam Windows Update stanje i povijest", "windows-update", 1},
    {"diagnostic.smb_shares", "Provjeravam SMB share-ove i mapirane diskove", "smb-shares", 1},
    {"diagnostic.printer_deep", "Detaljno provjeravam printere i print queue", "printer-deep", 1},
    {"diagnostic.onedrive_status", "Provjeravam stanje OneDrive sync-a", "onedrive-status", 1},
    {"diagnostic.office_install", "Provjeravam Office instalaciju i nedavne rušenja", "office-install", 1},
    {"diagnostic.postgres_discovery", "Tražim PostgreSQL instalacije i status", "postgres-discovery", 1},
    {"diagnostic.allplan_deep", "Provjeravam Allplan instalaciju, licence i projekte", "allplan-deep", 1},
    {"diagnostic.network_path", "Testiram mrežnu putanju do servera", "network-path", 1},
    {"diagnostic.service_deep", "Detaljno provjeravam Windows servis", "service-deep", 1},
    {"diagnostic.license_server", "Provjeravam CAD license server", "license-server", 1},
    {"diagnostic.app_status", "Provjeravam status aplikacije i nedavne rušenja", "app-status", 1},
    {"diagnostic.app_probe", "Tražim instalaciju, konfiguraciju i licence aplikacije", "app-probe", 1},
    {"repair.clean_temp_files", "Čistim privremene (temp) datoteke", "clean-temp-files", 1},
    {"repair.reboot", "Zakazujem restart računala", "reboot", 1},
    {"repair.close_app", "Zatvaram aplikaciju (spremite rad ako je otvoren)", "close-app", 1},
    {"repair.restart_adapter", "Restartam mrežni adapter (mreža će nakratko nestati)", "restart-adapter", 1},
    {"repair.restart_service", "Restartam Windows servis", "restart-service", 1},
    {"repair.set_default_printer", "Postavljam zadani printer", "set-default-printer", 1},
    {"action.show_message", "Prikazujem poruku od ORVIK IT-a", "show-message", 1},
};

// Every row holds what its source needs, so no lookup finds a row it cannot
// run. (Checked here, not at compile time: GCC's UBSan build cannot compare
// a function pointer with null in a constant expression.)
TEST(CatalogueTest, EveryRowHoldsWhatItsSourceNeeds) {
  for (std::string_view type : catalogueTypes()) {
    const catalogueEntry* e = findCatalogueEntry(type);
    ASSERT_NE(e, nullptr) << type;
    switch (e->Source) {
      case commandSource::basicInfo:
        EXPECT_TRUE(e->ReportName.empty()) << type;
        break;
      case commandSource::fixed:
        EXPECT_NE(e->Commands, nullptr) << type;
        break;
      case commandSource::script:
        EXPECT_FALSE(e->Script.empty()) << type;
        break;
      case commandSource::builder:
        EXPECT_NE(e->Build, nullptr) << type;
        break;
    }
  }
}

TEST(CatalogueTest, HoldsTheThirtySixTypesInOrder) {
  auto types = catalogueTypes();
  ASSERT_EQ(types.size(), std::size(kRows));
  for (size_t i = 0; i < types.size(); ++i) {
    const row& r = kRows[i];
    EXPECT_EQ(types[i], r.Type);
    const catalogueEntry* entry = findCatalogueEntry(r.Type);
    ASSERT_NE(entry, nullptr) << r.Type;
    EXPECT_EQ(entry->Label, r.Label) << r.Type;
    EXPECT_EQ(entry->ReportName, r.Report) << r.Type;

    // Parameters that every builder accepts; the other types ignore them.
    const nlohmann::json parameters = {{"target", "srv"},    {"service_name", "Spooler"}, {"adapter_name", "Ethernet"},
                                       {"app_name", "Word"}, {"printer_name", "HP"},      {"vendor", "allplan"},
                                       {"text", "hi"}};
    EXPECT_EQ(entry->Source == commandSource::builder, entry->Build != nullptr) << r.Type;
    auto specs = testing::commandSpecsFor(agentTask{"id", r.Type, "", 0, parameters});
    ASSERT_TRUE(specs) << r.Type << ": " << specs.error().Message;
    EXPECT_EQ(specs->size(), r.Specs) << r.Type;
  }
}

TEST(CatalogueTest, TypesMatchExactly) {
  for (const char* type : {"Diagnostic.dns_test", " diagnostic.dns_test", "diagnostic.dns_test ", "diagnostic.dns",
                           "DIAGNOSTIC.DNS_TEST", ""}) {
    EXPECT_EQ(findCatalogueEntry(type), nullptr) << "[" << type << "]";
    auto specs = testing::commandSpecsFor(agentTask{"id", type, "", 0, nullptr});
    ASSERT_FALSE(specs);
    EXPECT_EQ(specs.error().Message, "Task type is not supported by this agent");
  }
}

// A fixed task with the full commands it must give, in the order they run.
struct fixedRow {
  const char* Type;
  std::vector<commandSpec> Want;
};

commandSpec cmd(const char* name, std::string line) { return commandSpec{name, "cmd", {"/c", std::move(line)}}; }
commandSpec ps(const char* name, std::string text) {
  return commandSpec{
      name,
      "powershell",
      {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", std::string(kPowershellUtf8Output) + text}};
}

TEST(CatalogueTest, FixedTasksRunTheirExactCommands) {
  const fixedRow rows[] = {
      {"diagnostic.network_info", {cmd("ipconfig-all", "ipconfig /all"), cmd("route", "route print")}},
      {"diagnostic.dns_test",
       {cmd("nslookup-google", "nslookup " + std::string(kDnsTestHost)),
        cmd("ping-cloudflare-dns", "ping 1.1.1.1 -n 4")}},
      {"diagnostic.disk_status",
       {ps("disk",
           "@(Get-Volume | Select-Object DriveLetter,FileSystemLabel,FileSystemType,DriveType,HealthStatus,"
           "OperationalStatus,SizeRemaining,Size) | ConvertTo-Json -Compress -Depth 4")}},
      {"diagnostic.printer_status",
       {ps("printers",
           "@(Get-Printer | Select-Object Name,PrinterStatus,JobCount,PortName,DriverName) | ConvertTo-Json "
           "-Compress -Depth 4")}},
      {"diagnostic.service_status",
       {ps("services",
           "@(Get-Service | Where-Object {$_.Status -ne 'Running'} | Select-Object -First 80 "
           "Name,Status,DisplayName) | ConvertTo-Json -Compress -Depth 4")}},
      {"repair.flush_dns", {cmd("flush-dns", "ipconfig /flushdns")}},
      {"repair.sfc_scan", {cmd("sfc-scan", "sfc /scannow")}},
      {"repair.reset_winsock", {cmd("reset-winsock", "netsh winsock reset")}},
      {"repair.release_renew_ip", {cmd("release-renew-ip", "ipconfig /release && ipconfig /renew")}},
      {"repair.restart_spooler", {ps("restart-spooler", std::string(embeddedScript("restart_spooler.ps1")))}},
      {"repair.clear_print_queue", {ps("clear-print-queue", std::string(embeddedScript("clear_print_queue.ps1")))}},
  };
  for (const auto& r : rows) {
    auto specs = testing::commandSpecsFor(agentTask{"id", r.Type, "", 0, nullptr});
    ASSERT_TRUE(specs) << r.Type;
    ASSERT_EQ(specs->size(), r.Want.size()) << r.Type;
    for (size_t i = 0; i < r.Want.size(); ++i) {
      EXPECT_EQ((*specs)[i].Name, r.Want[i].Name) << r.Type;
      EXPECT_EQ((*specs)[i].Command, r.Want[i].Command) << r.Type;
      EXPECT_EQ((*specs)[i].Args, r.Want[i].Args) << r.Type;
    }
  }
}

TEST(CatalogueTest, ScriptTasksCarryTheirEmbeddedScripts) {
  struct {
    const char* Type;
    const char* Section;
    std::vector<std::string> Parts;
  } rows[] = {
      {"diagnostic.eventlog_errors",
       "system-errors",
       {"'Service Control Manager'", "'Microsoft-Windows-DistributedCOM'", "'Microsoft-Windows-Time-Service'",
        "'Microsoft-Windows-Dhcp-Client'", "'Microsoft-Windows-WLAN-AutoConfig'",
        "'Microsoft-Windows-Diagnostics-Performance'", "'Microsoft-Windows-Kernel-EventTracing'", "LogName = 'System'",
        "-ErrorAction SilentlyContinue", "-First 50", "ToString('o')", "300", "ConvertTo-Json -Compress -Depth 4"}},
      {"repair.restart_onedrive",
       "restart-onedrive",
       {"$ErrorActionPreference = 'SilentlyContinue'", "Stop-Process -Force", "Start-Sleep -Seconds 2",
        "$env:LOCALAPPDATA 'Microsoft\\OneDrive\\OneDrive.exe'", "$env:ProgramFiles 'Microsoft OneDrive\\OneDrive.exe'",
        "${env:ProgramFiles(x86)} 'Microsoft OneDrive\\OneDrive.exe'", "ConvertTo-Json -Compress -Depth 4"}},
  };
  for (const auto& r : rows) {
    auto specs = testing::commandSpecsFor(agentTask{"id", r.Type, "", 0, nullptr});
    ASSERT_TRUE(specs && specs->size() == 1) << r.Type;
    const commandSpec& spec = specs->front();
    EXPECT_EQ(spec.Name, r.Section);
    EXPECT_EQ(spec.Command, "powershell");
    ASSERT_EQ(spec.Args.size(), 5u);
    EXPECT_EQ(spec.Args[3], "-Command");
    for (const auto& part : r.Parts) EXPECT_NE(spec.Args[4].find(part), std::string::npos) << r.Type << ": " << part;
    EXPECT_EQ(spec.Args[4].find("$ErrorActionPreference") != std::string::npos,
              std::string_view(r.Type) == "repair.restart_onedrive")
        << r.Type;
  }
}

// The scripts run under PowerShell in the tests of tests/scripts; these
// checks hold without it.
TEST(CatalogueTest, ScriptRowsRunTheirScriptAsOnePowerShellCommand) {
  // CreateProcess takes at most 32767 characters, the program's full path
  // (up to MAX_PATH) included.
  constexpr size_t kCommandLineLimit = 32767 - 260;
  size_t scripts = 0;
  for (auto type : catalogueTypes()) {
    const catalogueEntry* entry = findCatalogueEntry(type);
    if (entry->Source != commandSource::script) continue;
    SCOPED_TRACE(type);
    ++scripts;
    // Each row runs its own script: bsod-triage runs bsod_triage.ps1.
    std::string file(entry->ReportName);
    std::replace(file.begin(), file.end(), '-', '_');
    EXPECT_EQ(entry->Script, file + ".ps1");
    auto specs = testing::commandSpecsFor(agentTask{"id", std::string(type), "", 0, nullptr});
    ASSERT_TRUE(specs);
    ASSERT_EQ(specs->size(), 1u);
    const commandSpec& spec = specs->front();
    EXPECT_EQ(spec.Name, entry->ReportName);
    EXPECT_EQ(spec.Command, "powershell");
    ASSERT_EQ(spec.Args.size(), 5u);
    EXPECT_EQ(spec.Args[0] + " " + spec.Args[1] + " " + spec.Args[2] + " " + spec.Args[3],
              "-NoProfile -ExecutionPolicy Bypass -Command");
    ASSERT_EQ(spec.Args[4].rfind(kPowershellUtf8Output, 0), 0u);
    const std::string script = spec.Args[4].substr(kPowershellUtf8Output.size());
    EXPECT_EQ(script, embeddedScript(entry->Script));
    EXPECT_EQ(script.rfind("$ErrorActionPreference = 'SilentlyContinue'\n", 0), 0u) << script.substr(0, 80);
    EXPECT_LT(platform::windowsCommandLine(spec.Command, spec.Args).size(), kCommandLineLimit);
    // Windows PowerShell 5.1 reads a .ps1 without a byte-order mark in the
    // ANSI code page, so the files stay ASCII to run by hand as they are.
    for (unsigned char ch : script) {
      ASSERT_TRUE(ch < 0x80 && (ch >= 0x20 || ch == '\n' || ch == '\r' || ch == '\t')) << "byte " << int(ch);
    }
  }
  EXPECT_EQ(scripts, 10u);
}

// Every command's processes end with it, except what the OneDrive restart
// starts on purpose.
TEST(CatalogueTest, OnlyTheOnedriveRestartLeavesAProgramRunning) {
  for (auto type : catalogueTypes()) {
    auto specs = testing::commandSpecsFor(agentTask{"id", std::string(type), "", 0, nullptr});
    if (!specs) continue;
    for (const auto& spec : *specs) EXPECT_EQ(spec.StartsLastingProgram, type == "repair.restart_onedrive") << type;
  }
}

TEST(CatalogueTest, EveryCommandLineFitsWindowsLimit) {
  for (auto type : catalogueTypes()) {
    auto specs = testing::commandSpecsFor(agentTask{"id", std::string(type), "", 0, nullptr});
    if (!specs) continue;
    for (const auto& spec : *specs) {
      // The full path that Windows would start, the longest it can be here.
      std::string program = R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)";
      EXPECT_LT(platform::windowsCommandLine(program, spec.Args).size(), 32767u) << type;
    }
  }
}

}  // namespace
}  // namespace orvik
