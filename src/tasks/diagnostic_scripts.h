#pragma once

#include <vector>

#include "tasks/command_spec.h"

namespace orvik {

// The built-in diagnostic scripts. Each returns the task's one command
// of the PowerShell form; its section name is the report name
// ("bsod-triage") and its text the embedded script of src/tasks/scripts
// (bsod_triage.ps1), which prints its own "## " sections.
std::vector<commandSpec> bsodTriageCommands();
std::vector<commandSpec> storageDeepCommands();
std::vector<commandSpec> processSnapshotCommands();
std::vector<commandSpec> windowsUpdateCommands();
std::vector<commandSpec> smbSharesCommands();
std::vector<commandSpec> printerDeepCommands();
std::vector<commandSpec> onedriveStatusCommands();
std::vector<commandSpec> officeInstallCommands();
std::vector<commandSpec> postgresDiscoveryCommands();
std::vector<commandSpec> allplanDeepCommands();

}  // namespace orvik
