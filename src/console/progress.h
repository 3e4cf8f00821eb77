#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

namespace orvik {

// The session's console lines while it runs. stamp is the local time as
// "HH:MM:SS", shown in square brackets at the start of a progress line.

/// The session's start: its identifier, its expiry as the relay sent it and
/// the instructions for the user.
void printSessionStarted(std::ostream& out, std::string_view sessionId, std::string_view expiresAt);

/// The user declined consent; no session was started.
void printSessionDeclined(std::ostream& out);

/// "[stamp] label..." before a task runs.
void printTaskStarted(std::ostream& out, std::string_view stamp, std::string_view label);

/// "[stamp]   " and the outcome text of a result status (statusGloss).
void printTaskOutcome(std::ostream& out, std::string_view stamp, std::string_view status);

/// The outcome text of a result status; every status but "ok" and
/// "unsupported" reads as an error.
std::string_view statusGloss(std::string_view status);

/// One failed attempt of a retried relay call, before its pause.
void printRetry(std::ostream& out, std::string_view stamp, std::string_view name, int attempt, int attempts,
                std::chrono::seconds pause, std::string_view message);

/// The signal watcher's line; name is "interrupt" or "terminated".
void printSignal(std::ostream& out, std::string_view stamp, std::string_view name);

/// A successful extension, with the new expiry as the relay sent it.
void printExtended(std::ostream& out, std::string_view stamp, std::string_view expiresAt);

/// The close call failed (on standard error); the summary still follows.
void printCloseFailure(std::ostream& err, std::string_view message);

}  // namespace orvik
