#include "base/stoppable_wait.h"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace orvik {
namespace {

using namespace std::chrono_literals;

TEST(StoppableWaitTest, EndsOnThePredicateTheStopOrTheDeadline) {
  std::mutex m;
  std::condition_variable_any cv;
  bool ready = false;
  std::stop_source stop;

  {
    // The deadline.
    std::unique_lock lock(m);
    auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitUntilOrStopped(cv, lock, stop.get_token(), began + 120ms, [&] { return ready; }));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 120ms);
  }
  {
    // A stop from another thread, with no callback on the token.
    std::thread stopper([&] {
      std::this_thread::sleep_for(50ms);
      stop.request_stop();
    });
    std::unique_lock lock(m);
    EXPECT_FALSE(waitUntilOrStopped(cv, lock, stop.get_token(), std::chrono::steady_clock::time_point::max(),
                                    [&] { return ready; }));
    lock.unlock();
    stopper.join();
  }
  {
    // The predicate, told through the condition variable.
    std::stop_source fresh;
    std::thread setter([&] {
      std::this_thread::sleep_for(30ms);
      std::lock_guard l(m);
      ready = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    EXPECT_TRUE(waitUntilOrStopped(cv, lock, fresh.get_token(), std::chrono::steady_clock::time_point::max(),
                                   [&] { return ready; }));
    lock.unlock();
    setter.join();
  }
}

}  // namespace
}  // namespace orvik
