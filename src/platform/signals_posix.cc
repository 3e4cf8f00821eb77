#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace orvik::platform {

// The handler only writes the signal number into a pipe (async-signal-safe);
// the watcher reads it. A second pipe wakes the watcher when stop is asked.
struct signalSubscription {
  int SignalPipe[2] = {-1, -1};
  int StopPipe[2] = {-1, -1};
  struct sigaction OldInt {};
  struct sigaction OldTerm {};
};

namespace {
std::atomic<int> gSignalWriteFd{-1};

void onSignal(int sig) {
  int saved = errno;
  int fd = gSignalWriteFd.load();
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    // The pipe is non-blocking: once one signal is queued, later ones that
    // do not fit are swallowed.
    [[maybe_unused]] ssize_t n = write(fd, &b, 1);
  }
  errno = saved;
}

void closePair(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}
}  // namespace

void signalSubscriptionDeleter::operator()(signalSubscription* s) const {
  sigaction(SIGINT, &s->OldInt, nullptr);
  sigaction(SIGTERM, &s->OldTerm, nullptr);
  gSignalWriteFd.store(-1);
  closePair(s->SignalPipe);
  closePair(s->StopPipe);
  delete s;
}

signalSubscriptionPtr subscribeTerminationSignals() {
  signalSubscriptionPtr s(new signalSubscription);
  if (pipe2(s->SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(s->StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return s;  // without pipes the signals keep their usual effect
  }
  gSignalWriteFd.store(s->SignalPipe[1]);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &s->OldInt);
  sigaction(SIGTERM, &sa, &s->OldTerm);
  return s;
}

std::optional<std::string> waitForSignal(signalSubscription& s, std::stop_token stop) {
  if (s.SignalPipe[0] < 0) return std::nullopt;
  int stopWrite = s.StopPipe[1];
  std::stop_callback wake(stop, [stopWrite] {
    unsigned char b = 0;
    [[maybe_unused]] ssize_t n = write(stopWrite, &b, 1);
  });
  for (;;) {
    if (stop.stop_requested()) return std::nullopt;
    pollfd fds[2] = {{s.SignalPipe[0], POLLIN, 0}, {s.StopPipe[0], POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (fds[1].revents != 0) return std::nullopt;
    if (fds[0].revents & POLLIN) {
      unsigned char b = 0;
      if (read(s.SignalPipe[0], &b, 1) == 1) {
        return b == SIGTERM ? std::string("terminated") : std::string("interrupt");
      }
    }
  }
}

}  // namespace orvik::platform
