#include "platform/signals.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

using namespace std::chrono_literals;

void (*handlerOf(int sig))(int) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

// waitForSignal on a thread of its own, so that a wait that never ends fails
// the test instead of hanging it (the subscription is then left alive).
std::future<std::optional<std::string>> waitInBackground(signalSubscriptionPtr& sub, std::stop_token stop) {
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = promise->get_future();
  std::thread([promise, s = sub.get(), stop] { promise->set_value(waitForSignal(*s, stop)); }).detach();
  return future;
}

TEST(SignalsTest, HalfFailedSubscriptionLeavesNothingBehind) {
  // Room for exactly one of the two pipes: the first is made, the second
  // fails for want of descriptors.
  int probe[3];
  for (int& fd : probe) fd = dup(STDERR_FILENO);
  for (int fd : probe) close(fd);
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(probe[2]);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  signalSubscriptionPtr sub = subscribeTerminationSignals();
  setrlimit(RLIMIT_NOFILE, &old);

  // The signals keep their usual effect, and the watcher does not wait for
  // a signal that can never arrive.
  EXPECT_EQ(handlerOf(SIGINT), SIG_DFL);
  EXPECT_EQ(handlerOf(SIGHUP), SIG_DFL);
  std::stop_source never;
  auto waited = waitInBackground(sub, never.get_token());
  if (waited.wait_for(5s) != std::future_status::ready) {
    sub.release();
    FAIL() << "waitForSignal waits for a signal that cannot arrive";
  }
  EXPECT_EQ(waited.get(), std::nullopt);
}

TEST(SignalsTest, HangupIsTermination) {
  signalSubscriptionPtr sub = subscribeTerminationSignals();
  std::stop_source stop;
  auto waited = waitInBackground(sub, stop.get_token());
  kill(getpid(), SIGHUP);
  if (waited.wait_for(5s) != std::future_status::ready) {
    sub.release();
    FAIL() << "SIGHUP was not delivered";
  }
  EXPECT_EQ(waited.get(), std::optional<std::string>("terminated"));
  sub.reset();
  EXPECT_EQ(handlerOf(SIGHUP), SIG_DFL);
}

void ignoreSignal(int) {}

TEST(SignalsTest, LateHandlerNeverWritesIntoAReusedDescriptor) {
  // A handler running on another thread while the subscription ends must not
  // write into the pipe's old number, which the next pipe takes over.
  struct sigaction quiet {
  }, old{};
  quiet.sa_handler = ignoreSignal;
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(sigaction(SIGHUP, &quiet, &old), 0);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done.load()) pthread_kill(pthread_self(), SIGHUP);
  });
  int stray = 0;
  for (int i = 0; i < 3000 && stray == 0; ++i) {
    signalSubscriptionPtr sub = subscribeTerminationSignals();
    sub.reset();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    std::this_thread::yield();
    char b;
    if (read(fds[0], &b, 1) == 1) ++stray;
    close(fds[0]);
    close(fds[1]);
  }
  done = true;
  sender.join();
  sigaction(SIGHUP, &old, nullptr);
  EXPECT_EQ(stray, 0) << "a signal byte reached a pipe opened after the subscription ended";
}

}  // namespace
}  // namespace orvik::platform

#endif
