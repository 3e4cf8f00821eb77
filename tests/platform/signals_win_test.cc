#include "platform/signals.h"

#include "base/stoppable_wait.h"

// Windows only: the Linux build leaves this file empty.
#if defined(_WIN32)

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/signals_win.h"

namespace orvik::platform {
namespace {

using namespace std::chrono_literals;

// Closing the window, logging off and shutting down cannot be sent under
// Wine, so the handler is called here as Windows calls it: on a thread of
// its own. Windows ends the process once the handler returns, so for these
// events it must queue "terminated" and hold until the driver has closed
// the session and ended the subscription.
TEST(ConsoleEventTest, TerminationEventsHoldUntilTheSubscriptionEnds) {
  for (DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    auto sub = subscribeTerminationSignals();
    std::atomic<bool> returned{false};
    bool taken = false;
    std::thread windowsThread([&] {
      taken = handleConsoleEvent(event);
      returned = true;
    });
    std::stop_source stop;
    EXPECT_EQ(waitForSignal(*sub, stop.get_token()), "terminated");
    std::this_thread::sleep_for(300ms);  // the close call and the summary
    EXPECT_FALSE(returned) << "the process would end before the session is closed";
    sub.reset();
    windowsThread.join();
    EXPECT_TRUE(taken);
  }
}

TEST(ConsoleEventTest, InterruptsAreQueuedOnceAndReturnAtOnce) {
  for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    SCOPED_TRACE(event);
    auto sub = subscribeTerminationSignals();
    EXPECT_TRUE(handleConsoleEvent(event));
    EXPECT_TRUE(handleConsoleEvent(event));  // room for one: swallowed
    std::stop_source stop;
    EXPECT_EQ(waitForSignal(*sub, stop.get_token()), "interrupt");
    std::jthread stopper([&] {
      std::this_thread::sleep_for(200ms);
      stop.request_stop();
    });
    EXPECT_EQ(waitForSignal(*sub, stop.get_token()), std::nullopt);
  }
}

// A program that has loaded user32 hears of log-off and shutdown only as
// window messages to its top-level windows, which Wine cannot send; they are
// sent here to the hidden window as Windows sends them. The end may go ahead;
// a cancelled end does nothing; the end itself is the termination signal,
// answered only once the session is closed (the subscription has ended).
TEST(EndSessionWindowTest, LogOffAndShutdownAreTheTerminationSignal) {
  for (LPARAM reason : {LPARAM{ENDSESSION_LOGOFF}, LPARAM{0}}) {
    SCOPED_TRACE(reason);
    auto sub = subscribeTerminationSignals();
    HWND window = static_cast<HWND>(endSessionWindow(*sub));
    ASSERT_NE(window, nullptr);
    // Top-level (a message-only window hears no end of the session) and
    // never shown.
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
    EXPECT_FALSE(IsWindowVisible(window));

    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, reason), TRUE);
    EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, FALSE, reason), 0);
    std::stop_source nothing;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(200ms);
      nothing.request_stop();
    });
    EXPECT_EQ(waitForSignal(*sub, nothing.get_token()), std::nullopt) << "a cancelled end ended the session";

    std::atomic<bool> returned{false};
    LRESULT replied = 0;
    std::thread windowsThread([&] {
      DWORD_PTR answer = 0;
      replied = SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, reason, SMTO_NORMAL, 60000, &answer);
      returned = true;
    });
    std::stop_source stop;
    std::jthread bound([&](std::stop_token ended) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      waitUntilOrStopped(cv, lock, ended, std::chrono::steady_clock::now() + 30s, [] { return false; });
      if (!ended.stop_requested()) stop.request_stop();  // no signal came
    });
    EXPECT_EQ(waitForSignal(*sub, stop.get_token()), "terminated");
    bound.request_stop();
    std::this_thread::sleep_for(300ms);  // the close call and the summary
    EXPECT_FALSE(returned) << "Windows would end the process before the session is closed";
    sub.reset();
    windowsThread.join();
    EXPECT_NE(replied, 0) << "the end of the session was never answered";
    EXPECT_FALSE(IsWindow(window)) << "the window outlived the subscription";
  }
}

TEST(ConsoleEventTest, WithoutASubscriptionEventsKeepTheirUsualEffect) {
  EXPECT_FALSE(handleConsoleEvent(CTRL_C_EVENT));
  { auto sub = subscribeTerminationSignals(); }
  // Returns at once, so Windows ends the process as it normally does.
  EXPECT_FALSE(handleConsoleEvent(CTRL_CLOSE_EVENT));
  EXPECT_FALSE(handleConsoleEvent(CTRL_C_EVENT));
}

}  // namespace
}  // namespace orvik::platform

#endif  // _WIN32
