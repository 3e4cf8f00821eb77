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

/// Prepares the console for UTF-8 text (a no-op where it already is).
void prepareConsole();

}  // namespace orvik::platform
