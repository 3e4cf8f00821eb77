#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/agent_task.h"
#include "base/task_result.h"

namespace orvik {

// The overall time limit of each relay call of a running session.
inline constexpr std::chrono::milliseconds kSessionCallLimit{20000};
// Once the agent is being closed (the window, a log-off, a shutdown) Windows
// ends the process about 5 s after the event: the result of the task that
// was stopped and the close each get one attempt under these limits, so
// that both fit.
inline constexpr std::chrono::milliseconds kEndingSubmitLimit{1500};
inline constexpr std::chrono::milliseconds kEndingCloseLimit{3000};

// A task made ready to run from one look-up of its type: the label of its
// progress line and its run. When stop is requested the run ends the task's
// processes at once and returns the report so far, marked as stopped.
struct preparedTask {
  std::string_view Label;
  std::function<taskResult(std::stop_token stop)> Run;
};

// What the running session does to the outside world, one function each.
// The composition root (src/app) wires the relay client, the task dispatch and
// the clocks in; the loop's tests wire fakes.
struct sessionPorts {
  std::function<result<std::vector<agentTask>>()> Poll;
  // Prepares one task, whose run returns its result redacted and capped. The
  // task outlives its run.
  std::function<preparedTask(const agentTask&)> PrepareTask;
  // Submit and Close make one relay call under the given overall limit.
  std::function<status(const agentTask&, const taskResult&, std::chrono::milliseconds limit)> Submit;
  // Returns the new expiry text.
  std::function<result<std::string>()> Extend;
  std::function<status(std::chrono::milliseconds limit)> Close;
  // Waits for the poll interval; true when stop was requested first.
  std::function<bool(std::chrono::seconds, std::stop_token)> Wait;
  // The pause between two attempts of a relay call. A cancellation does not
  // cut it; the end of the agent (stop) does.
  std::function<void(std::chrono::seconds, std::stop_token stop)> Pause;
  std::function<std::chrono::system_clock::time_point()> Now;        // for the expiry
  std::function<std::chrono::steady_clock::time_point()> Monotonic;  // for the duration
};

// What the user is shown while the session runs. The loop calls every one of
// them; the composition root wires the console's lines in.
struct sessionView {
  std::function<void(const agentTask&, std::string_view label)> TaskStarted;
  std::function<void(const agentTask&, const taskResult&)> TaskDone;
  std::function<void(std::string_view name, int attempt, int attempts, std::chrono::seconds pause, const error&)> Retry;
  std::function<void(const std::string& signalName)> Signal;  // called by the signal watcher
  std::function<void(const std::string& expiresAt)> Extended;
  std::function<void(const error&)> CloseFailed;
  std::function<void(std::string_view sessionId, std::chrono::nanoseconds elapsed, int64_t executed, int64_t succeeded)>
      Summary;
};

// The started session as the loop needs it. The texts belong to the start
// reply, which outlives the loop.
struct sessionRun {
  std::string_view SessionID;
  std::string_view ExpiresAt;     // the start reply's expiry
  std::chrono::seconds Interval;  // between the end of a batch and the next poll
};

/// Polls, runs, submits and extends until stop is requested (no error) or a
/// poll or a submit gives up (its error). On every way out, also when a port
/// or the view throws, it then closes the session and shows the summary.
/// A task whose run throws gets an "error" result and the session goes on;
/// any other exception ends the loop with an "internal error: " error.
/// ending is requested, with stop, when the agent is being closed: the
/// running task is then stopped at once, its result gets one attempt under
/// kEndingSubmitLimit, nothing is retried or extended any more, and the
/// close runs under kEndingCloseLimit.
status runSessionLoop(const sessionRun& run, const sessionPorts& ports, const sessionView& view, std::stop_token stop,
                      std::stop_token ending = {});

/// Runs op up to attempts times. After each failure but the last it calls
/// onRetry with the attempt, the pause (backoffDelay) and the error, then
/// pause. Returns none at the first success, else the last error wrapped as
/// "%s odustaje nakon %d pokušaja: %w". Once giveUp is requested no further
/// attempt is made; the count in the error is that of the attempts made.
status retryTransient(
    std::string_view name, int attempts, const std::function<status()>& op,
    const std::function<void(std::string_view, int, int, std::chrono::seconds, const error&)>& onRetry,
    const std::function<void(std::chrono::seconds)>& pause, std::stop_token giveUp = {});

/// The pause after the i-th failed attempt (1-based): 1 s doubled i - 1
/// times, at most 16 s.
std::chrono::seconds backoffDelay(int attempt);

/// True when expiry (RFC 3339) is less than 30 minutes after now, or has
/// passed; false when it does not parse.
bool shouldExtendSession(const std::string& expiry, std::chrono::system_clock::time_point now);

}  // namespace orvik
