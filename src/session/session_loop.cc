#include "session/session_loop.h"

#include <exception>
#include <new>

#include "base/rfc3339.h"

namespace orvik {
namespace {

using namespace std::chrono;

constexpr int kAttempts = 5;
constexpr auto kExtendBelow = minutes(30);

// The text of an exception that reached the loop.
error internalError(std::exception_ptr caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const std::exception& e) {
    return error{std::string("internal error: ") + e.what()};
  } catch (...) {
    return error{"internal error: unknown exception"};
  }
}

// Calls a port; an exception becomes an error value like any other failure.
template <class F>
auto guarded(const F& call) -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    return fail(internalError(std::current_exception()));
  }
}

// A task never ends the session: whatever its preparation or its run throws
// (memory, a length limit, anything) becomes an "error" result for that task.
preparedTask prepareTaskGuarded(const sessionPorts& ports, const agentTask& task) {
  try {
    return ports.PrepareTask(task);
  } catch (...) {
    return preparedTask{{}, [message = internalError(std::current_exception()).Message](std::stop_token) {
                          return taskResult{"error", "", message};
                        }};
  }
}

taskResult runTaskGuarded(const preparedTask& task, std::stop_token ending) {
  try {
    return task.Run(std::move(ending));
  } catch (...) {
    return taskResult{"error", "", internalError(std::current_exception()).Message};
  }
}

struct tally {
  int64_t Executed = 0;
  int64_t Succeeded = 0;
};

status pollLoop(const sessionRun& run, const sessionPorts& ports, const sessionView& view, std::stop_token stop,
                std::stop_token ending, tally& counts) {
  std::string expiry(run.ExpiresAt);
  // Once the agent is being closed a retry pause ends at once and no
  // further attempt is made: Windows ends the process within seconds.
  auto pause = [&](seconds d) { ports.Pause(d, ending); };
  for (;;) {
    if (stop.stop_requested()) return {};
    std::vector<agentTask> tasks;
    status polled = retryTransient(
        "poll", kAttempts,
        [&]() -> status {
          auto r = guarded(ports.Poll);
          if (!r) return fail(r.error());
          tasks = std::move(*r);
          return {};
        },
        view.Retry, pause, ending);
    // The end of the agent cut the retries short: nothing to run then.
    if (!polled) return ending.stop_requested() ? status{} : polled;

    for (const agentTask& task : tasks) {
      if (stop.stop_requested()) return {};
      const preparedTask prepared = prepareTaskGuarded(ports, task);
      view.TaskStarted(task, prepared.Label);
      const taskResult result = runTaskGuarded(prepared, ending);
      // The result of a task that the end of the agent stopped still goes
      // out, marked as stopped, in one attempt that fits before the close.
      const bool last = ending.stop_requested();
      const int attempts = last ? 1 : kAttempts;
      const auto limit = last ? kEndingSubmitLimit : kSessionCallLimit;
      status submitted = retryTransient(
          "submit-result", attempts, [&] { return guarded([&] { return ports.Submit(task, result, limit); }); },
          view.Retry, pause, ending);
      if (!submitted) return submitted;
      view.TaskDone(task, result);
      ++counts.Executed;
      if (result.Status == "ok") ++counts.Succeeded;
      if (ending.stop_requested()) return {};
      // A failed extension says nothing and keeps the old expiry, so the
      // next task tries again.
      if (shouldExtendSession(expiry, ports.Now())) {
        auto extended = guarded(ports.Extend);
        if (extended) {
          expiry = std::move(*extended);
          view.Extended(expiry);
        }
      }
    }
    if (ports.Wait(run.Interval, stop)) return {};
  }
}

}  // namespace

seconds backoffDelay(int attempt) {
  seconds d(1);
  for (int i = 1; i < attempt && d < seconds(16); ++i) d *= 2;
  return std::min(d, seconds(16));
}

status retryTransient(std::string_view name, int attempts, const std::function<status()>& op,
                      const std::function<void(std::string_view, int, int, seconds, const error&)>& onRetry,
                      const std::function<void(seconds)>& pause, std::stop_token giveUp) {
  error last;
  int made = 0;
  for (int i = 1; i <= attempts; ++i) {
    status s = op();
    ++made;
    if (s) return {};
    last = s.error();
    if (i == attempts || giveUp.stop_requested()) break;
    seconds wait = backoffDelay(i);
    onRetry(name, i, attempts, wait, last);
    pause(wait);
    if (giveUp.stop_requested()) break;
  }
  return fail(wrapError(std::string(name) + " odustaje nakon " + std::to_string(made) + " pokušaja: ", last));
}

bool shouldExtendSession(const std::string& expiry, system_clock::time_point now) {
  system_clock::time_point at;
  if (!parseRfc3339(expiry, at)) return false;
  return at - now < kExtendBelow;
}

status runSessionLoop(const sessionRun& run, const sessionPorts& ports, const sessionView& view, std::stop_token stop,
                      std::stop_token ending) {
  const auto start = ports.Monotonic();
  tally counts;
  status outcome;
  try {
    outcome = pollLoop(run, ports, view, stop, ending, counts);
  } catch (...) {
    outcome = fail(internalError(std::current_exception()));
  }

  // The close step and the summary run on every way out. They read the
  // counters now, so they show the final values.
  try {
    const auto limit = ending.stop_requested() ? kEndingCloseLimit : kSessionCallLimit;
    status closed = guarded([&] { return ports.Close(limit); });
    if (!closed) view.CloseFailed(closed.error());
  } catch (...) {
    // Nothing is left to tell the user about a close that failed twice over.
  }
  try {
    view.Summary(run.SessionID, ports.Monotonic() - start, counts.Executed, counts.Succeeded);
  } catch (...) {
  }
  return outcome;
}

}  // namespace orvik
