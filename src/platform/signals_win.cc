#include "platform/signals.h"
#include "platform/signals_win.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/stoppable_wait.h"

namespace orvik::platform {

// Windows delivers console events on a thread of its own that it starts for
// the handler; the handler queues the event for the watcher. The state is
// process-wide and never freed, so a handler still running when the
// subscription ends touches nothing that is gone.
struct signalSubscription {
  bool Active = false;  // the handler is in place
  // The hidden window that hears of log-off and shutdown, on its own thread;
  // null when it could not be made.
  HWND EndSessionWindow = nullptr;
  std::thread WindowThread;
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

// Log-off and shutdown. A console program that has loaded user32 (the agent
// has: shell32 loads it) counts as a windowed program, and Windows no longer
// calls its console handler for CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT;
// it sends WM_QUERYENDSESSION and WM_ENDSESSION to its top-level windows
// instead. So a hidden one answers them: the session may end, and when it
// does, the same termination as closing the console, held in the same way
// until the session is closed, since Windows may end the process as soon as
// WM_ENDSESSION returns.
constexpr wchar_t kEndSessionWindowClass[] = L"OrvikAssistantEndSession";

LRESULT CALLBACK endSessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) handleConsoleEvent((lParam & ENDSESSION_LOGOFF) ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Makes the window on a thread of its own and runs its messages until it is
// closed. Hands the window, or null (no desktop, as for a service), to made.
void runEndSessionWindow(std::promise<HWND>& made) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = endSessionWindowProc;
  cls.hInstance = module;
  cls.lpszClassName = kEndSessionWindowClass;
  // A second subscription finds the class registered already.
  if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    made.set_value(nullptr);
    return;
  }
  // Top-level (no parent, not a message-only window, which hears no
  // broadcasts) and never shown.
  HWND window = CreateWindowExW(0, kEndSessionWindowClass, L"ORVIK Assistant", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                nullptr, module, nullptr);
  made.set_value(window);
  if (!window) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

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
  // A WM_ENDSESSION being answered has just been let go; then the window goes.
  if (sub->EndSessionWindow) PostMessageW(sub->EndSessionWindow, WM_CLOSE, 0, 0);
  if (sub->WindowThread.joinable()) sub->WindowThread.join();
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
    return sub;
  }
  try {
    std::promise<HWND> made;
    auto window = made.get_future();
    // The thread owns the promise: it may still be inside set_value when
    // this one has its answer.
    sub->WindowThread = std::thread([made = std::move(made)]() mutable { runEndSessionWindow(made); });
    sub->EndSessionWindow = window.get();
  } catch (...) {
    // Without the window, closing the console still ends the session.
  }
  return sub;
}

void* endSessionWindow(const signalSubscription& subscription) { return subscription.EndSessionWindow; }

std::optional<std::string> waitForSignal(signalSubscription& sub, std::stop_token stop) {
  if (!sub.Active) return std::nullopt;
  signalState& s = state();
  std::unique_lock lock(s.M);
  if (!waitUntilOrStopped(s.Changed, lock, stop, std::chrono::steady_clock::time_point::max(),
                          [&] { return s.Queued.has_value(); })) {
    return std::nullopt;
  }
  std::string name = *s.Queued;
  s.Queued.reset();
  return name;
}

// Windows has no child-ended signal to restore.
void restoreChildSignal() {}

}  // namespace orvik::platform
