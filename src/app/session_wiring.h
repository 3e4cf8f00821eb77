#pragma once

// The composition root: the one place that wires the relay client, the
// task dispatch, the redaction, the update step and the console's lines into
// a running session.

#include <chrono>
#include <cstdint>
#include <string>

#include "app/command_line.h"
#include "base/error.h"
#include "console/console_io.h"

namespace orvik {

/// Runs the whole session for the parsed options: update check (unless
/// NoUpdate), consent and symptom (unless Yes), start, the poll loop, close
/// and summary. Returns an error when the start fails or polling or
/// submitting gives up; none on declined consent or cancellation.
status runConnectedSession(const commandLineOptions& options, consoleIo io);

/// The wait between polls for the relay's interval: 2 s below 1 s, and at
/// most a day (a larger value would overflow the clocks).
std::chrono::seconds pollInterval(int64_t relaySeconds);

/// Removes every trailing "/".
std::string stripTrailingSlashes(std::string url);

}  // namespace orvik
