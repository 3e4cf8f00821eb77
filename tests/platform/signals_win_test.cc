#include "platform/signals.h"

// Windows only: the Linux build leaves this file empty.
#if defined(_WIN32)

#include <windows.h>

#include <atomic>
#include <chrono>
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
