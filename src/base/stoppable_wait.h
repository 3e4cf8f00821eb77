#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stop_token>

namespace orvik {

// How often a wait looks at its stop token. The waits of this program
// register no std::stop_callback on their stop token: in the C++ library of
// the Windows build (GCC 12's libstdc++ on a platform without futexes) the
// removal of a callback that another thread is running waits on a wake-up
// that can be lost, and a wait that a stop ended then never returned (seen
// under Wine: about one end-session test in ten hung). Looking at the token
// every 50 ms costs nothing worth measuring.
inline constexpr std::chrono::milliseconds kStopPoll{50};

/// Waits on cv, with lock held, until pred holds, stop is requested or the
/// deadline passes, whichever comes first; returns pred() at the end.
template <class Lock, class Predicate>
bool waitUntilOrStopped(std::condition_variable_any& cv, Lock& lock, const std::stop_token& stop,
                        std::chrono::steady_clock::time_point deadline, Predicate pred) {
  while (!pred()) {
    if (stop.stop_requested()) return pred();
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return pred();
    cv.wait_until(lock, deadline - now > kStopPoll ? now + kStopPoll : deadline);
  }
  return true;
}

}  // namespace orvik
