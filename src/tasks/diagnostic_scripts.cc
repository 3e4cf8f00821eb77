#include "tasks/diagnostic_scripts.h"

#include "tasks/embedded_scripts.h"

// Stand-in until the scripts land: each spec carries the embedded text,
// empty while the file does not exist.
namespace orvik {
namespace {
std::vector<commandSpec> script(const char* section, const char* file) {
  return {powershellSpec(section, std::string(embeddedScript(file)))};
}
}  // namespace

std::vector<commandSpec> bsodTriageCommands() { return script("bsod-triage", "bsod_triage.ps1"); }
std::vector<commandSpec> storageDeepCommands() { return script("storage-deep", "storage_deep.ps1"); }
std::vector<commandSpec> processSnapshotCommands() { return script("process-snapshot", "process_snapshot.ps1"); }
std::vector<commandSpec> windowsUpdateCommands() { return script("windows-update", "windows_update.ps1"); }
std::vector<commandSpec> smbSharesCommands() { return script("smb-shares", "smb_shares.ps1"); }
std::vector<commandSpec> printerDeepCommands() { return script("printer-deep", "printer_deep.ps1"); }
std::vector<commandSpec> onedriveStatusCommands() { return script("onedrive-status", "onedrive_status.ps1"); }
std::vector<commandSpec> officeInstallCommands() { return script("office-install", "office_install.ps1"); }
std::vector<commandSpec> postgresDiscoveryCommands() { return script("postgres-discovery", "postgres_discovery.ps1"); }
std::vector<commandSpec> allplanDeepCommands() { return script("allplan-deep", "allplan_deep.ps1"); }

}  // namespace orvik
