/*
 * Gives each of ten read-only diagnostic scripts a function that returns its single PowerShell
 * command. All of them go through one helper, which looks up the embedded text by file name and
 * wraps it under the section name. The catalogue's script rows hold the same pairs of name and
 * file, so renaming a script means changing both places.
 */
#include "tasks/diagnostic_scripts.h"

#include <string>

#include "tasks/embedded_scripts.h"

namespace orvik {
namespace {

// The scripts are read-only and fixed: the text is sent as it stands in the
// .ps1 file, with nothing filled in.
std::vector<commandSpec> scriptCommands(const char* section, const char* file) {
  // The temporary string lives until the end of this statement, and powershellArgs copies the text
  // into its own string before then.
  return {powershellSpec(section, std::string(embeddedScript(file)))};
}

}  // namespace

std::vector<commandSpec> bsodTriageCommands() { return scriptCommands("bsod-triage", "bsod_triage.ps1"); }
std::vector<commandSpec> storageDeepCommands() { return scriptCommands("storage-deep", "storage_deep.ps1"); }
std::vector<commandSpec> processSnapshotCommands() {
  return scriptCommands("process-snapshot", "process_snapshot.ps1");
}
std::vector<commandSpec> windowsUpdateCommands() { return scriptCommands("windows-update", "windows_update.ps1"); }
std::vector<commandSpec> smbSharesCommands() { return scriptCommands("smb-shares", "smb_shares.ps1"); }
std::vector<commandSpec> printerDeepCommands() { return scriptCommands("printer-deep", "printer_deep.ps1"); }
std::vector<commandSpec> onedriveStatusCommands() { return scriptCommands("onedrive-status", "onedrive_status.ps1"); }
std::vector<commandSpec> officeInstallCommands() { return scriptCommands("office-install", "office_install.ps1"); }
std::vector<commandSpec> postgresDiscoveryCommands() {
  return scriptCommands("postgres-discovery", "postgres_discovery.ps1");
}
std::vector<commandSpec> allplanDeepCommands() { return scriptCommands("allplan-deep", "allplan_deep.ps1"); }

}  // namespace orvik
