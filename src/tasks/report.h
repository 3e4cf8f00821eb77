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

/// The status line of a command that was stopped before its deadline, and
/// of one that was never started, because the agent was closed on the
/// computer (the window, a log-off or a shutdown).
inline constexpr std::string_view kStoppedStatus = "Status: stopped: the agent was closed on the user's computer\n";
inline constexpr std::string_view kNotRunStatus = "Status: not run: the agent was closed on the user's computer\n";

/// Returns the one status line of a command that ran under limit: a stop
/// first, then the time out, then a start failure, an exit by a signal or a
/// non-zero exit code as "Status: error: ...", otherwise "Status: ok". Ends
/// with "\n".
std::string statusLine(const platform::processResult& run, std::chrono::nanoseconds limit);

/// A byte count for people: "100 bytes", "12 KiB", "57 MiB" (rounded to the
/// nearest unit), with the exact count in parentheses after KiB and MiB.
std::string byteCountText(uint64_t bytes);

/// The lines that say how much of each stream was left out past the limit
/// of what is kept, one per stream ("Output cut: 56 MiB (...) of standard
/// output left out after its first 8 MiB\n"); empty when nothing was.
std::string outputCutLines(const platform::processResult& run);

/// Returns the "Command:" line: command, then name, or with showArgs all of
/// args joined by blanks. Ends with "\n".
std::string commandLine(std::string_view command, std::string_view name, const std::vector<std::string>& args,
                        bool showArgs);

/// Appends to body what follows a section's command line: the "Duration:"
/// line, the status line, the lines of output cut (where a stream went past
/// its limit) and the two output blocks with the bytes exactly as captured.
void appendRunBody(std::string& body, const platform::processResult& run, std::chrono::nanoseconds limit);

}  // namespace orvik
