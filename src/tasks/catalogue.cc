#include "tasks/catalogue.h"

#include <algorithm>
#include <array>
#include <utility>

#include "tasks/builders.h"
#include "tasks/embedded_scripts.h"
#include "tasks/fixed_tasks.h"

namespace orvik {
namespace {

constexpr catalogueEntry fixed(std::string_view type, std::string_view label, std::string_view report,
                               fixedCommands commands) {
  return {type, label, report, commandSource::fixed, commands, {}, nullptr};
}

constexpr catalogueEntry script(std::string_view type, std::string_view label, std::string_view report,
                                std::string_view file) {
  return {type, label, report, commandSource::script, nullptr, file, nullptr};
}

constexpr catalogueEntry built(std::string_view type, std::string_view label, std::string_view report,
                               commandBuilder build) {
  return {type, label, report, commandSource::builder, nullptr, {}, build};
}

constexpr std::array kCatalogue = {
    catalogueEntry{"diagnostic.basic_info", "Prikupljam osnovne podatke o računalu", "", commandSource::basicInfo},
    fixed("diagnostic.network_info", "Provjeravam mrežne postavke", "network", networkInfoCommands),
    fixed("diagnostic.dns_test", "Testiram DNS", "dns", dnsTestCommands),
    fixed("diagnostic.disk_status", "Provjeravam diskove", "disk", diskStatusCommands),
    fixed("diagnostic.printer_status", "Provjeravam stanje printera", "printers", printerStatusCommands),
    fixed("diagnostic.service_status", "Provjeravam Windows servise", "services", serviceStatusCommands),
    fixed("diagnostic.eventlog_errors", "Čitam zadnje greške iz Event Loga", "eventlog", eventlogErrorsCommands),
    fixed("repair.flush_dns", "Brišem DNS cache", "flush-dns", flushDnsCommands),
    fixed("repair.sfc_scan", "Provjeravam integritet sistemskih datoteka (može potrajati)", "sfc-scan",
          sfcScanCommands),
    fixed("repair.reset_winsock", "Resetiram Winsock mrežni stack (traži restart)", "reset-winsock",
          resetWinsockCommands),
    fixed("repair.release_renew_ip", "Obnavljam IP adresu (mreža će nakratko nestati)", "release-renew-ip",
          releaseRenewIpCommands),
    fixed("repair.restart_spooler", "Restartam print spooler", "restart-spooler", restartSpoolerCommands),
    fixed("repair.clear_print_queue", "Praznim print queue", "clear-print-queue", clearPrintQueueCommands),
    fixed("repair.restart_onedrive", "Restartam OneDrive sync", "restart-onedrive", restartOnedriveCommands),
    script("diagnostic.bsod_triage", "Tražim BSOD i freeze dokaze (može potrajati)", "bsod-triage",
           "bsod_triage.ps1"),
    script("diagnostic.storage_deep", "Detaljno provjeravam diskove, NVMe i storage evente", "storage-deep",
           "storage_deep.ps1"),
    script("diagnostic.process_snapshot", "Provjeravam trenutno opterećenje računala", "process-snapshot",
           "process_snapshot.ps1"),
    script("diagnostic.windows_update", "Čitam Windows Update stanje i povijest", "windows-update",
           "windows_update.ps1"),
    script("diagnostic.smb_shares", "Provjeravam SMB share-ove i mapirane diskove", "smb-shares",
           "smb_shares.ps1"),
    script("diagnostic.printer_deep", "Detaljno provjeravam printere i print queue", "printer-deep",
           "printer_deep.ps1"),
    script("diagnostic.onedrive_status", "Provjeravam stanje OneDrive sync-a", "onedrive-status",
           "onedrive_status.ps1"),
    script("diagnostic.office_install", "Provjeravam Office instalaciju i nedavne rušenja", "office-install",
           "office_install.ps1"),
    script("diagnostic.postgres_discovery", "Tražim PostgreSQL instalacije i status", "postgres-discovery",
           "postgres_discovery.ps1"),
    script("diagnostic.allplan_deep", "Provjeravam Allplan instalaciju, licence i projekte", "allplan-deep",
           "allplan_deep.ps1"),
    built("diagnostic.network_path", "Testiram mrežnu putanju do servera", "network-path",
          buildNetworkPathCommands),
    built("diagnostic.service_deep", "Detaljno provjeravam Windows servis", "service-deep",
          buildServiceDeepCommands),
    built("diagnostic.license_server", "Provjeravam CAD license server", "license-server",
          buildLicenseServerCommands),
    built("diagnostic.app_status", "Provjeravam status aplikacije i nedavne rušenja", "app-status",
          buildAppStatusCommands),
    built("diagnostic.app_probe", "Tražim instalaciju, konfiguraciju i licence aplikacije", "app-probe",
          buildAppProbeCommands),
    built("repair.clean_temp_files", "Čistim privremene (temp) datoteke", "clean-temp-files",
          buildCleanTempFilesCommands),
    built("repair.reboot", "Zakazujem restart računala", "reboot", buildRebootCommands),
    built("repair.close_app", "Zatvaram aplikaciju (spremite rad ako je otvoren)", "close-app",
          buildCloseAppCommands),
    built("repair.restart_adapter", "Restartam mrežni adapter (mreža će nakratko nestati)", "restart-adapter",
          buildRestartAdapterCommands),
    built("repair.restart_service", "Restartam Windows servis", "restart-service",
          buildRestartServiceCommands),
    built("repair.set_default_printer", "Postavljam zadani printer", "set-default-printer",
          buildSetDefaultPrinterCommands),
    built("action.show_message", "Prikazujem poruku od ORVIK IT-a", "show-message",
          buildShowMessageCommands),
};
static_assert(kCatalogue.size() == 36);

}  // namespace

const catalogueEntry* findCatalogueEntry(std::string_view type) {
  for (const auto& entry : kCatalogue) {
    if (entry.Type == type) return &entry;
  }
  return nullptr;
}

std::vector<std::string_view> catalogueTypes() {
  std::vector<std::string_view> types;
  types.reserve(kCatalogue.size());
  for (const auto& entry : kCatalogue) types.push_back(entry.Type);
  return types;
}

result<std::vector<commandSpec>> entryCommandSpecs(const catalogueEntry& entry, const nlohmann::json& parameters) {
  switch (entry.Source) {
    case commandSource::basicInfo:
      return std::vector<commandSpec>{};
    case commandSource::fixed:
      return entry.Commands();
    case commandSource::script:
      // The scripts are read-only and fixed: the text is sent as it stands
      // in the .ps1 file, with nothing filled in; it prints its own "## "
      // sections.
      return std::vector<commandSpec>{
          powershellSpec(std::string(entry.ReportName), embeddedScript(entry.Script))};
    case commandSource::builder:
      try {
        return entry.Build(parameters);
      } catch (const nlohmann::json::exception& e) {
        // A builder reads the parameters defensively; should one slip,
        // the task is rejected rather than the agent stopped.
        return fail(std::string("invalid parameters: ") + e.what());
      }
  }
  return fail(std::string(kUnsupportedTask));
}

}  // namespace orvik
