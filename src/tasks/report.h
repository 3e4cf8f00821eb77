#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace orvik {

/// Returns "exit status " and the code: decimal below 65536, otherwise
/// lower-case hexadecimal after "0x" ("exit status 0xc0000005").
std::string exitStatusText(uint32_t code);

/// Returns the one status line of a command that ran under limit: the time
/// out first, then a start failure, an exit by a signal or a non-zero exit
/// code as "Status: error: ...", otherwise "Status: ok". Ends with "\n".
std::string statusLine(const platform::processResult& run, std::chrono::nanoseconds limit);

/// Returns the "Command:" line: command, then name, or with showArgs all of
/// args joined by blanks. Ends with "\n".
std::string commandLine(std::string_view command, std::string_view name, const std::vector<std::string>& args,
                        bool showArgs);

/// Appends to body what follows a section's command line: the "Duration:"
/// line, the status line and the two output blocks with the bytes exactly as
/// captured.
void appendRunBody(std::string& body, const platform::processResult& run, std::chrono::nanoseconds limit);

}  // namespace orvik
