#pragma once

#include <chrono>
#include <string>

namespace orvik::platform {

/// The computer's host name, or empty when it cannot be read.
std::string hostName();

/// The value of an environment variable, or empty when unset.
std::string getEnv(const char* name);

/// The local wall-clock time as "HH:MM:SS".
std::string localTimeStamp();

/// The local time now in RFC 3339 with whole seconds and the zone offset
/// ("Z" when the offset is zero), such as 2025-03-04T09:15:02+01:00.
std::string localTimeRfc3339();

/// Prepares the console for UTF-8 text (a no-op where it already is). On
/// Windows it switches the console's code pages to UTF-8 and arranges for
/// restoreConsole to run when the process exits.
void prepareConsole();

/// Gives the console back the code pages it had before prepareConsole, so
/// the window that started the agent is not left in UTF-8. Runs at exit by
/// itself; to be called before anything ends the process without exit (the
/// relaunch after an update). Safe to call more than once.
void restoreConsole();

}  // namespace orvik::platform
