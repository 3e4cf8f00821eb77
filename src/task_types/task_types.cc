#include "task_types/task_types.h"

#include <array>

namespace orvik {
namespace {

using enum parameterKind;

constexpr std::string_view kVendors[] = {"allplan", "radimpex", "autocad"};
constexpr std::string_view kIcons[] = {"info", "warning", "error", "question"};

constexpr parameterSpec kNetworkPath[] = {
    {.Name = "target", .Kind = target, .Required = true, .MaxBytes = 253},
    {.Name = "ports", .Kind = ports, .Min = 1, .Max = 65535, .DefaultText = "[445]"},
};
constexpr parameterSpec kServiceName[] = {
    {.Name = "service_name", .Kind = serviceName, .Required = true, .MaxBytes = 128}};
constexpr parameterSpec kLicenseServer[] = {
    {.Name = "vendor", .Kind = word, .Required = true, .Words = kVendors},
    {.Name = "target", .Kind = target, .MaxBytes = 253},
};
constexpr parameterSpec kAppName[] = {{.Name = "app_name", .Kind = appName, .Required = true, .MaxBytes = 80}};
constexpr parameterSpec kCleanTempFiles[] = {
    {.Name = "dry_run", .Kind = flag, .DefaultFlag = true, .DefaultText = "true"},
    {.Name = "max_age_hours", .Kind = wholeNumber, .Min = 1, .Max = 8760, .Default = 24, .DefaultText = "24"},
};
constexpr parameterSpec kReboot[] = {
    {.Name = "delay_seconds", .Kind = wholeNumber, .Min = 10, .Max = 600, .Default = 60, .DefaultText = "60"}};
constexpr parameterSpec kAdapterName[] = {
    {.Name = "adapter_name", .Kind = adapterName, .Required = true, .MaxBytes = 64}};
constexpr parameterSpec kPrinterName[] = {{.Name = "printer_name", .Kind = appName, .Required = true, .MaxBytes = 80}};
constexpr parameterSpec kShowMessage[] = {
    {.Name = "text", .Kind = text, .Required = true, .MaxBytes = 1000},
    {.Name = "title", .Kind = text, .MaxBytes = 100, .DefaultText = "ORVIK IT podrška"},
    {.Name = "icon", .Kind = word, .Words = kIcons, .DefaultText = "info"},
    {.Name = "popup_timeout_seconds",
     .Kind = truncatedNumber,
     .Min = 5,
     .Max = 300,
     .Default = 60,
     .DefaultText = "60"},
};

constexpr taskType diagnostic(std::string_view name, std::string_view label, std::string_view report,
                              std::span<const parameterSpec> parameters = {}) {
  return {name, label, report, taskKind::diagnostic, parameters};
}
constexpr taskType repair(std::string_view name, std::string_view label, std::string_view report,
                          std::span<const parameterSpec> parameters = {}) {
  return {name, label, report, taskKind::repair, parameters};
}

constexpr std::array kTaskTypes = {
    diagnostic("diagnostic.basic_info", "Prikupljam osnovne podatke o računalu", ""),
    diagnostic("diagnostic.network_info", "Provjeravam mrežne postavke", "network"),
    diagnostic("diagnostic.dns_test", "Testiram DNS", "dns"),
    diagnostic("diagnostic.disk_status", "Provjeravam diskove", "disk"),
    diagnostic("diagnostic.printer_status", "Provjeravam stanje printera", "printers"),
    diagnostic("diagnostic.service_status", "Provjeravam Windows servise", "services"),
    diagnostic("diagnostic.eventlog_errors", "Čitam zadnje greške iz Event Loga", "eventlog"),
    repair("repair.flush_dns", "Brišem DNS cache", "flush-dns"),
    repair("repair.sfc_scan", "Provjeravam integritet sistemskih datoteka (može potrajati)", "sfc-scan"),
    repair("repair.reset_winsock", "Resetiram Winsock mrežni stack (traži restart)", "reset-winsock"),
    repair("repair.release_renew_ip", "Obnavljam IP adresu (mreža će nakratko nestati)", "release-renew-ip"),
    repair("repair.restart_spooler", "Restartam print spooler", "restart-spooler"),
    repair("repair.clear_print_queue", "Praznim print queue", "clear-print-queue"),
    repair("repair.restart_onedrive", "Restartam OneDrive sync", "restart-onedrive"),
    diagnostic("diagnostic.bsod_triage", "Tražim BSOD i freeze dokaze (može potrajati)", "bsod-triage"),
    diagnostic("diagnostic.storage_deep", "Detaljno provjeravam diskove, NVMe i storage evente", "storage-deep"),
    diagnostic("diagnostic.process_snapshot", "Provjeravam trenutno opterećenje računala", "process-snapshot"),
    diagnostic("diagnostic.windows_update", "Čitam Windows Update stanje i povijest", "windows-update"),
    diagnostic("diagnostic.smb_shares", "Provjeravam SMB share-ove i mapirane diskove", "smb-shares"),
    diagnostic("diagnostic.printer_deep", "Detaljno provjeravam printere i print queue", "printer-deep"),
    diagnostic("diagnostic.onedrive_status", "Provjeravam stanje OneDrive sync-a", "onedrive-status"),
    diagnostic("diagnostic.office_install", "Provjeravam Office instalaciju i nedavne rušenja", "office-install"),
    diagnostic("diagnostic.postgres_discovery", "Tražim PostgreSQL instalacije i status", "postgres-discovery"),
    diagnostic("diagnostic.allplan_deep", "Provjeravam Allplan instalaciju, licence i projekte", "allplan-deep"),
    diagnostic("diagnostic.network_path", "Testiram mrežnu putanju do servera", "network-path", kNetworkPath),
    diagnostic("diagnostic.service_deep", "Detaljno provjeravam Windows servis", "service-deep", kServiceName),
    diagnostic("diagnostic.license_server", "Provjeravam CAD license server", "license-server", kLicenseServer),
    diagnostic("diagnostic.app_status", "Provjeravam status aplikacije i nedavne rušenja", "app-status", kAppName),
    diagnostic("diagnostic.app_probe", "Tražim instalaciju, konfiguraciju i licence aplikacije", "app-probe", kAppName),
    repair("repair.clean_temp_files", "Čistim privremene (temp) datoteke", "clean-temp-files", kCleanTempFiles),
    repair("repair.reboot", "Zakazujem restart računala", "reboot", kReboot),
    repair("repair.close_app", "Zatvaram aplikaciju (spremite rad ako je otvoren)", "close-app", kAppName),
    repair("repair.restart_adapter", "Restartam mrežni adapter (mreža će nakratko nestati)", "restart-adapter",
           kAdapterName),
    repair("repair.restart_service", "Restartam Windows servis", "restart-service", kServiceName),
    repair("repair.set_default_printer", "Postavljam zadani printer", "set-default-printer", kPrinterName),
    taskType{"action.show_message", "Prikazujem poruku od ORVIK IT-a", "show-message", taskKind::action, kShowMessage},
};
static_assert(kTaskTypes.size() == 36);

}  // namespace

std::string_view taskKindName(taskKind kind) {
  switch (kind) {
    case taskKind::diagnostic:
      return "diagnostic";
    case taskKind::repair:
      return "repair";
    case taskKind::action:
      return "action";
  }
  return "diagnostic";
}

std::string_view parameterKindName(parameterKind kind) {
  switch (kind) {
    case wholeNumber:
      return "whole_number";
    case truncatedNumber:
      return "truncated_number";
    case flag:
      return "flag";
    case text:
      return "text";
    case word:
      return "word";
    case target:
      return "target";
    case serviceName:
      return "service_name";
    case adapterName:
      return "adapter_name";
    case appName:
      return "app_name";
    case ports:
      return "ports";
  }
  return "text";
}

std::span<const taskType> taskTypes() { return kTaskTypes; }

const taskType* findTaskType(std::string_view name) {
  for (const taskType& t : kTaskTypes) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}

}  // namespace orvik
