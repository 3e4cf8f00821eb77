#pragma once

// The composition root: the one place that wires the relay client, the
// task dispatch, the redaction, the update step and the console's lines into
// a running session.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "app/command_line.h"
#include "base/error.h"
#include "base/json/agent_task.h"
#include "base/task_result.h"
#include "console/console_io.h"
#include "sanitize/sanitize.h"

namespace orvik {

/// Runs the whole session for the parsed options: update check (unless
/// NoUpdate), consent and symptom (unless Yes), start, the poll loop, close
/// and summary. Returns an error when the start fails or polling or
/// submitting gives up; none on declined consent or cancellation.
status runConnectedSession(const commandLineOptions& options, consoleIo io);

// The run step of a task: executeAgentTask, or a test's stand-in.
using taskRunner = std::function<taskResult(const agentTask&, bool showArguments, std::stop_token stop)>;

/// One task on its way to the relay: runs it, redacts the result
/// (sanitizeResult) and caps its output (truncateResult), in that order, so
/// the cap counts the redacted bytes and never cuts a secret in two before
/// redaction has seen it whole.
/// names are the people of this computer, taken out of every report.
taskResult runRedactAndCap(const agentTask& task, bool showArguments, std::stop_token stop, const taskRunner& run,
                           const knownNames& names = {});

/// The wait between polls for the relay's interval: 2 s below 1 s, and at
/// most a day (a larger value would overflow the clocks).
std::chrono::seconds pollInterval(int64_t relaySeconds);

/// Removes every trailing "/".
std::string stripTrailingSlashes(std::string url);

}  // namespace orvik
