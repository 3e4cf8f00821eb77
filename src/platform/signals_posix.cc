#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace orvik::platform {

namespace {
// Closing the terminal sends SIGHUP, the POSIX form of closing the console
// window: it is a termination signal like SIGTERM.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
}  // namespace

// The handler only writes the signal number into a pipe (async-signal-safe);
// the watcher reads it. A second pipe wakes the watcher when stop is asked.
struct signalSubscription {
  int SignalPipe[2] = {-1, -1};
  int StopPipe[2] = {-1, -1};
  bool Installed = false;  // the handler is in place for every signal below
  struct sigaction Old[std::size(kSignals)]{};
};

namespace {
std::atomic<int> gSignalWriteFd{-1};
// Handlers between reading gSignalWriteFd and their write. The pipe is
// closed only when none is, so a late handler can never write into a
// descriptor that has been closed and reused for something else.
std::atomic<int> gHandlersRunning{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

void onSignal(int sig) {
  int saved = errno;
  gHandlersRunning.fetch_add(1);
  int fd = gSignalWriteFd.load();
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    // The pipe is non-blocking: once one signal is queued, later ones that
    // do not fit are swallowed.
    [[maybe_unused]] ssize_t n = write(fd, &b, 1);
  }
  gHandlersRunning.fetch_sub(1);
  errno = saved;
}

void closePair(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Puts back the handlers of the first count signals and forgets the pipes.
void restoreHandlers(signalSubscription& s, size_t count) {
  for (size_t i = 0; i < count; ++i) sigaction(kSignals[i], &s.Old[i], nullptr);
  gSignalWriteFd.store(-1);
  // A handler still running on another thread may hold the old number; it
  // ends with one non-blocking write.
  while (gHandlersRunning.load() != 0) sched_yield();
}
}  // namespace

void signalSubscriptionDeleter::operator()(signalSubscription* s) const {
  if (s->Installed) restoreHandlers(*s, std::size(kSignals));
  closePair(s->SignalPipe);
  closePair(s->StopPipe);
  delete s;
}

signalSubscriptionPtr subscribeTerminationSignals() {
  signalSubscriptionPtr s(new signalSubscription);
  // A subscription that cannot be set up whole leaves nothing behind: the
  // signals keep their usual effect, and waitForSignal, finding no pipes,
  // returns at once instead of waiting for a signal that never comes.
  auto giveUp = [&s](size_t installed) {
    restoreHandlers(*s, installed);
    closePair(s->SignalPipe);
    closePair(s->StopPipe);
    return std::move(s);
  };
  if (pipe2(s->SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(s->StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return giveUp(0);
  }
  gSignalWriteFd.store(s->SignalPipe[1]);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (sigaction(kSignals[i], &sa, &s->Old[i]) != 0) return giveUp(i);
  }
  s->Installed = true;
  return s;
}

void restoreChildSignal() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, nullptr);
}

std::optional<std::string> waitForSignal(signalSubscription& s, std::stop_token stop) {
  if (s.SignalPipe[0] < 0 || s.StopPipe[0] < 0) return std::nullopt;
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
        return b == SIGINT ? std::string("interrupt") : std::string("terminated");
      }
    }
  }
}

}  // namespace orvik::platform
