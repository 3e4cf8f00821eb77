#include "platform/signals.h"
#include "platform/signals_win.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvik::platform {

// Windows delivers console events on a thread of its own that it starts for
// the handler; the handler queues the event for the watcher. The state is
// process-wide and never freed, so a handler still running when the
// subscription ends touches nothing that is gone.
struct signalSubscription {
  bool Active = false;  // the handler is in place
};

namespace {

struct signalState {
  std::mutex M;
  std::condition_variable_any Changed;
  bool Subscribed = false;
  std::optional<std::string> Queued;
};

signalState& state() {
  static signalState* s = new signalState;
  return *s;
}

// After the close, log-off and shutdown events Windows ends the process as
// soon as the handler returns, and in any case after a few seconds. Holding
// the handler until the subscription ends lets the session be closed on the
// relay first; this bound only keeps a stuck close from holding it forever.
constexpr std::chrono::seconds kHoldForClose{30};

BOOL WINAPI onConsoleEvent(DWORD event) { return handleConsoleEvent(event) ? TRUE : FALSE; }

}  // namespace

bool handleConsoleEvent(unsigned long event) {
  signalState& s = state();
  std::unique_lock lock(s.M);
  if (!s.Subscribed) return false;  // the usual effect: the process ends
  bool termination = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (!s.Queued) s.Queued = termination ? "terminated" : "interrupt";
  s.Changed.notify_all();
  if (termination) s.Changed.wait_for(lock, kHoldForClose, [&] { return !s.Subscribed; });
  return true;
}

void signalSubscriptionDeleter::operator()(signalSubscription* sub) const {
  signalState& s = state();
  {
    std::lock_guard lock(s.M);
    s.Subscribed = false;
    s.Queued.reset();
  }
  s.Changed.notify_all();
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  delete sub;
}

signalSubscriptionPtr subscribeTerminationSignals() {
  signalState& s = state();
  {
    std::lock_guard lock(s.M);
    s.Subscribed = true;
    s.Queued.reset();
  }
  signalSubscriptionPtr sub(new signalSubscription);
  // A process started with Ctrl+C ignored (as a new process group is) gets
  // it back while the subscription lasts.
  SetConsoleCtrlHandler(nullptr, FALSE);
  sub->Active = SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  if (!sub->Active) {
    // Without the handler the events keep their usual effect.
    std::lock_guard lock(s.M);
    s.Subscribed = false;
  }
  return sub;
}

std::optional<std::string> waitForSignal(signalSubscription& sub, std::stop_token stop) {
  if (!sub.Active) return std::nullopt;
  signalState& s = state();
  std::unique_lock lock(s.M);
  if (!s.Changed.wait(lock, stop, [&] { return s.Queued.has_value(); })) return std::nullopt;
  std::string name = *s.Queued;
  s.Queued.reset();
  return name;
}

// Windows has no child-ended signal to restore.
void restoreChildSignal() {}

}  // namespace orvik::platform
