#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/program_search.h"

extern char** environ;

namespace orvik::platform {
namespace {

using steadyClock = std::chrono::steady_clock;

// Bytes read per read call, and at most per stream per turn of the poll
// loop, so that a stream that never runs dry cannot keep the loop from its
// deadline.
constexpr size_t kReadSize = 256 * 1024;
constexpr size_t kMaxPerTurn = 4 * 1024 * 1024;
// Pipes this large need fewer wake-ups for a chatty child; the kernel caps
// the size for unprivileged users (1 MiB by default), and failure is harmless.
constexpr int kPipeSize = 1024 * 1024;
// Without a process descriptor the loop looks for the child's end this often.
constexpr std::chrono::milliseconds kExitPollInterval{10};

class uniqueFd {
 public:
  uniqueFd() = default;
  explicit uniqueFd(int fd) : fd_(fd) {}
  ~uniqueFd() { reset(); }
  uniqueFd(const uniqueFd&) = delete;
  uniqueFd& operator=(const uniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string errnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

std::string signalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// Reads what the pipe holds now, at most kMaxPerTurn bytes. Returns false at
// end of file, on a read error, or when memory for the bytes runs out: the
// stream is finished then.
bool drain(int fd, capturedOutput& out) {
  size_t total = 0;
  while (total < kMaxPerTurn) {
    char* tail = out.tail(kReadSize);
    if (tail == nullptr) return false;
    ssize_t n = read(fd, tail, kReadSize);
    if (n > 0) {
      out.commit(static_cast<size_t>(n));
      total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

// Milliseconds for poll until `until`, rounded up so that the loop does not
// wake just before the deadline, and capped to what poll accepts.
int pollTimeout(steadyClock::duration left) {
  if (left <= steadyClock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Whether the child has ended, without collecting it: while it is a zombie
// its process ID, and so its process group's, cannot be given to another
// process, which keeps killing the group safe after the child's end. When
// its status cannot be read (ECHILD: the kernel or someone else collected
// it), lostErrno is set: the child has ended, but how is unknown, and that
// is never taken for exit code 0.
bool hasEnded(pid_t pid, int& lostErrno) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
    if (errno == EINTR) continue;
    lostErrno = errno;
    return true;
  }
}

// Collects the child's end without blocking; true once it has ended.
bool reap(pid_t pid, int& waitStatus, int& lostErrno) {
  for (;;) {
    pid_t r = waitpid(pid, &waitStatus, WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno == EINTR) continue;
    lostErrno = errno;
    return true;
  }
}

bool makePipe(uniqueFd& readEnd, uniqueFd& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

struct spawnAttributes {
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attr;
  spawnAttributes() {
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attr);
  }
  ~spawnAttributes() {
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attr);
  }
  spawnAttributes(const spawnAttributes&) = delete;
  spawnAttributes& operator=(const spawnAttributes&) = delete;
};

// Starts path with the null device as standard input and the two pipes'
// write ends as standard output and error, in a process group of its own,
// with the default signal dispositions and an empty signal mask. Returns 0
// or an errno value.
int spawnChild(const std::string& path, const std::vector<std::string>& args, int outWrite, int errWrite, pid_t& pid) {
  spawnAttributes s;
  int rc = posix_spawn_file_actions_addopen(&s.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.Actions, outWrite, STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.Actions, errWrite, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors the agent opened without close-on-exec (a library's socket)
  // do not reach the tools.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.Actions, STDERR_FILENO + 1);
#endif
  if (rc != 0) return rc;

  sigset_t empty;
  sigemptyset(&empty);
  sigset_t all;
  sigfillset(&all);
  rc = posix_spawnattr_setflags(&s.Attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&s.Attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.Attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.Attr, &all);
  if (rc != 0) return rc;

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return posix_spawn(&pid, path.c_str(), &s.Actions, &s.Attr, argv.data(), environ);
}

}  // namespace

processResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::nanoseconds limit, const processOptions& options) {
  processResult out;
  const std::stop_token& stop = options.Stop;
  const char* pathEnv = std::getenv("PATH");
  auto found = findProgram(program, pathEnv ? pathEnv : "", programSearchRules{}, isExecutableFile);
  if (!found) {
    out.StartError = found.error().Message;
    return out;
  }
  const std::string& path = *found;

  uniqueFd outRead, outWrite, errRead, errWrite;
  if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) {
    out.StartError = "start " + path + ": pipe: " + errnoText(errno);
    return out;
  }
  for (int fd : {outRead.get(), errRead.get()}) {
    fcntl(fd, F_SETPIPE_SZ, kPipeSize);
    // Only the agent's ends are non-blocking; the child's stay as a child
    // expects them.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  // A stop wakes the wait through this pipe.
  uniqueFd stopRead, stopWrite;
  if (stop.stop_possible() && makePipe(stopRead, stopWrite)) {
    fcntl(stopWrite.get(), F_SETFL, fcntl(stopWrite.get(), F_GETFL) | O_NONBLOCK);
  }

  const auto start = steadyClock::now();
  pid_t pid = -1;
  int rc = spawnChild(path, args, outWrite.get(), errWrite.get(), pid);
  if (rc != 0) {
    out.Duration = steadyClock::now() - start;
    out.TimedOut = out.Duration >= limit;
    out.StartError = "start " + path + ": " + errnoText(rc);
    return out;
  }
  out.Started = true;
  outWrite.reset();
  errWrite.reset();

  uniqueFd pidfd(openPidfd(pid));
  bool ended = false;
  int waitStatus = 0;
  int lostErrno = 0;
  std::stop_callback wake(stop, [fd = stopWrite.get()] {
    if (fd < 0) return;
    unsigned char b = 0;
    [[maybe_unused]] ssize_t n = write(fd, &b, 1);
  });

  childMechanism m;
  m.Now = [] { return steadyClock::now(); };
  m.ChildEnded = [&] { return ended || (ended = hasEnded(pid, lostErrno)); };
  m.StreamsOpen = [&] { return outRead.valid() || errRead.valid(); };
  // The child leads its own process group (POSIX_SPAWN_SETPGROUP with 0), and
  // what it starts belongs to that group unless it leaves it (setsid).
  m.EndTree = [&] {
    if (lostErrno == 0) kill(-pid, SIGKILL);
  };
  m.StopReading = [&] {
    outRead.reset();
    errRead.reset();
  };
  // The group is simply not killed.
  m.LetGo = [] {};
  m.Wait = [&](steadyClock::time_point until) {
    pollfd fds[4];
    nfds_t n = 0;
    int outIndex = -1, errIndex = -1, pidIndex = -1;
    if (outRead.valid()) {
      outIndex = static_cast<int>(n);
      fds[n++] = pollfd{outRead.get(), POLLIN, 0};
    }
    if (errRead.valid()) {
      errIndex = static_cast<int>(n);
      fds[n++] = pollfd{errRead.get(), POLLIN, 0};
    }
    if (!ended && pidfd.valid()) {
      pidIndex = static_cast<int>(n);
      fds[n++] = pollfd{pidfd.get(), POLLIN, 0};
    }
    // Once the stop has been seen the pipe stays readable: leave it out.
    if (stopRead.valid() && !stop.stop_requested()) fds[n++] = pollfd{stopRead.get(), POLLIN, 0};
    int timeout = pollTimeout(until - steadyClock::now());
    if (!ended && !pidfd.valid()) timeout = std::min(timeout, static_cast<int>(kExitPollInterval.count()));
    int ready = poll(fds, n, timeout);
    if (ready < 0) return errno == EINTR;
    if (outIndex >= 0 && fds[outIndex].revents != 0 && !drain(outRead.get(), out.Stdout)) outRead.reset();
    if (errIndex >= 0 && fds[errIndex].revents != 0 && !drain(errRead.get(), out.Stderr)) errRead.reset();
    if (pidIndex >= 0 && fds[pidIndex].revents != 0) m.ChildEnded();
    return true;
  };
  m.Reap = [&](steadyClock::time_point until) {
    if (lostErrno != 0) return true;
    bool reaped = false;
    while (!(reaped = reap(pid, waitStatus, lostErrno)) && steadyClock::now() < until) {
      if (pidfd.valid()) {
        pollfd p{pidfd.get(), POLLIN, 0};
        poll(&p, 1, pollTimeout(until - steadyClock::now()));
      } else {
        usleep(static_cast<useconds_t>(std::chrono::microseconds(kExitPollInterval).count()));
      }
    }
    return reaped;
  };

  childOutcome outcome = superviseChild(m, start, limit, options.Grace, stop, options.LeaveRunning);
  out.Duration = outcome.End - start;
  out.TimedOut = outcome.TimedOut;
  out.Stopped = outcome.Stopped;
  if (outcome.Reaped && lostErrno != 0) {
    out.WaitError = "exit status lost: " + errnoText(lostErrno);
  } else if (outcome.Reaped && WIFSIGNALED(waitStatus)) {
    out.Signal = WTERMSIG(waitStatus);
    out.SignalName = signalName(out.Signal);
  } else if (outcome.Reaped && WIFEXITED(waitStatus)) {
    out.ExitCode = static_cast<uint32_t>(WEXITSTATUS(waitStatus));
  }
  return out;
}

void keepChildrenFromCurrentFolder() {}

}  // namespace orvik::platform
