#pragma once

#include <vector>

#include "tasks/command_spec.h"

namespace orvik {

// The built-in diagnostic scripts, each one PowerShell-form spec whose text
// is an embedded .ps1 file of src/tasks/scripts.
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
