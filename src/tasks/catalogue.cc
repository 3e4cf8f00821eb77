#include "tasks/catalogue.h"

#include <algorithm>
#include <array>
#include <utility>

#include "task_types/task_types.h"
#include "tasks/builders.h"
#include "tasks/embedded_scripts.h"
#include "tasks/fixed_tasks.h"

namespace orvik {
namespace {

// How one type runs; its name, label and report name come from the task
// type table (src/task_types).
struct sourceRow {
  std::string_view Type;
  commandSource Source;
  fixedCommands Commands = nullptr;
  std::string_view Script = {};
  commandBuilder Build = nullptr;
};

constexpr sourceRow fixed(std::string_view type, fixedCommands commands) {
  return {type, commandSource::fixed, commands, {}, nullptr};
}

constexpr sourceRow script(std::string_view type, std::string_view file) {
  return {type, commandSource::script, nullptr, file, nullptr};
}

constexpr sourceRow built(std::string_view type, commandBuilder build) {
  return {type, commandSource::builder, nullptr, {}, build};
}

constexpr std::array kSources = {
    sourceRow{"diagnostic.basic_info", commandSource::basicInfo},
    fixed("diagnostic.network_info", networkInfoCommands),
    fixed("diagnostic.dns_test", dnsTestCommands),
    fixed("diagnostic.disk_status", diskStatusCommands),
    fixed("diagnostic.printer_status", printerStatusCommands),
    fixed("diagnostic.service_status", serviceStatusCommands),
    fixed("diagnostic.eventlog_errors", eventlogErrorsCommands),
    fixed("repair.flush_dns", flushDnsCommands),
    fixed("repair.sfc_scan", sfcScanCommands),
    fixed("repair.reset_winsock", resetWinsockCommands),
    fixed("repair.release_renew_ip", releaseRenewIpCommands),
    fixed("repair.restart_spooler", restartSpoolerCommands),
    fixed("repair.clear_print_queue", clearPrintQueueCommands),
    fixed("repair.restart_onedrive", restartOnedriveCommands),
    script("diagnostic.bsod_triage", "bsod_triage.ps1"),
    script("diagnostic.storage_deep", "storage_deep.ps1"),
    script("diagnostic.process_snapshot", "process_snapshot.ps1"),
    script("diagnostic.windows_update", "windows_update.ps1"),
    script("diagnostic.smb_shares", "smb_shares.ps1"),
    script("diagnostic.printer_deep", "printer_deep.ps1"),
    script("diagnostic.onedrive_status", "onedrive_status.ps1"),
    script("diagnostic.office_install", "office_install.ps1"),
    script("diagnostic.postgres_discovery", "postgres_discovery.ps1"),
    script("diagnostic.allplan_deep", "allplan_deep.ps1"),
    built("diagnostic.network_path", buildNetworkPathCommands),
    built("diagnostic.service_deep", buildServiceDeepCommands),
    built("diagnostic.license_server", buildLicenseServerCommands),
    built("diagnostic.app_status", buildAppStatusCommands),
    built("diagnostic.app_probe", buildAppProbeCommands),
    built("repair.clean_temp_files", buildCleanTempFilesCommands),
    built("repair.reboot", buildRebootCommands),
    built("repair.close_app", buildCloseAppCommands),
    built("repair.restart_adapter", buildRestartAdapterCommands),
    built("repair.restart_service", buildRestartServiceCommands),
    built("repair.set_default_printer", buildSetDefaultPrinterCommands),
    built("action.show_message", buildShowMessageCommands),
};
static_assert(kSources.size() == 36);

// The catalogue: each source row joined with its task type, built once.
// A row without a task type is left out (catalogue_test checks there is
// none).
const std::vector<catalogueEntry>& catalogue() {
  static const std::vector<catalogueEntry> entries = [] {
    std::vector<catalogueEntry> out;
    out.reserve(kSources.size());
    for (const sourceRow& row : kSources) {
      const taskType* type = findTaskType(row.Type);
      if (type == nullptr) continue;
      out.push_back({type->Name, type->Label, type->ReportName, row.Source, row.Commands, row.Script, row.Build});
    }
    return out;
  }();
  return entries;
}

}  // namespace

const catalogueEntry* findCatalogueEntry(std::string_view type) {
  for (const auto& entry : catalogue()) {
    if (entry.Type == type) return &entry;
  }
  return nullptr;
}

std::vector<std::string_view> catalogueTypes() {
  std::vector<std::string_view> types;
  types.reserve(catalogue().size());
  for (const auto& entry : catalogue()) types.push_back(entry.Type);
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
      return std::vector<commandSpec>{powershellSpec(std::string(entry.ReportName), embeddedScript(entry.Script))};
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
