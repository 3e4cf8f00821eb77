#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tasks/command_spec.h"

namespace orvik {

/// The public host name that the DNS test looks up through the system's
/// configured DNS server.
inline constexpr std::string_view kDnsTestHost = "google.com";

// The commands of the tasks that take no parameters and always run the same
// specs, in report order.
std::vector<commandSpec> networkInfoCommands();
std::vector<commandSpec> dnsTestCommands();
std::vector<commandSpec> diskStatusCommands();
std::vector<commandSpec> printerStatusCommands();
std::vector<commandSpec> serviceStatusCommands();
std::vector<commandSpec> eventlogErrorsCommands();
std::vector<commandSpec> flushDnsCommands();
std::vector<commandSpec> sfcScanCommands();
std::vector<commandSpec> resetWinsockCommands();
std::vector<commandSpec> releaseRenewIpCommands();
std::vector<commandSpec> restartSpoolerCommands();
std::vector<commandSpec> clearPrintQueueCommands();
std::vector<commandSpec> restartOnedriveCommands();

/// The target the agent was built for, as "os/arch" ("windows/amd64").
std::string_view buildTarget();

/// The six "key=value\n" lines of the basic information: app, version,
/// hostname, runtime, user_home (from USERPROFILE) and the local time in RFC
/// 3339. A value that cannot be read is empty.
std::string basicInfoText();

}  // namespace orvik
