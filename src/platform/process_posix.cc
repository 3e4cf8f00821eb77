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
// Without a process descriptor the loop looks for the child's end this often
// once the streams are closed.
constexpr std::chrono::milliseconds kExitPollInterval{10};
// After the child was killed and the grace has run out, how long to wait for
// the kernel to report its end.
constexpr std::chrono::seconds kReapWait{1};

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

// Collects the child's end without blocking; true once it has ended. When
// its status cannot be read (ECHILD: the kernel or someone else collected
// it), lostErrno is set: the child has ended, but how is unknown, and that
// is never taken for exit code 0.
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
int spawnChild(const std::string& path, const std::vector<std::string>& args, int outWrite, int errWrite,
               pid_t& pid) {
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
                         std::chrono::nanoseconds limit, std::chrono::nanoseconds grace) {
  processResult out;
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

  const auto deadline = saturatingAdd(start, limit);
  const auto giveUp = saturatingAdd(deadline, grace);
  uniqueFd pidfd(openPidfd(pid));
  bool exited = false, killed = false;
  int waitStatus = 0;
  int lostErrno = 0;
  auto end = start;

  for (;;) {
    auto now = steadyClock::now();
    bool streamsOpen = outRead.valid() || errRead.valid();
    if (exited && !streamsOpen) {
      end = now;
      break;
    }
    if (!exited && !killed && now >= deadline) {
      // Only the child: what it started itself keeps running.
      kill(pid, SIGKILL);
      killed = true;
    }
    if (now >= giveUp) {
      end = now;
      break;
    }

    pollfd fds[3];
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
    if (!exited && pidfd.valid()) {
      pidIndex = static_cast<int>(n);
      fds[n++] = pollfd{pidfd.get(), POLLIN, 0};
    }
    int timeout = pollTimeout((now < deadline ? deadline : giveUp) - now);
    bool pollForExit = !exited && !pidfd.valid() && (killed || !streamsOpen);
    if (pollForExit) timeout = std::min(timeout, static_cast<int>(kExitPollInterval.count()));

    int ready = poll(fds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // poll itself failed: stop the child rather than spin.
      if (!exited && !killed) kill(pid, SIGKILL);
      killed = true;
      end = steadyClock::now();
      break;
    }
    if (outIndex >= 0 && fds[outIndex].revents != 0 && !drain(outRead.get(), out.Stdout)) outRead.reset();
    if (errIndex >= 0 && fds[errIndex].revents != 0 && !drain(errRead.get(), out.Stderr)) errRead.reset();
    if (!exited && ((pidIndex >= 0 && fds[pidIndex].revents != 0) || pollForExit)) {
      exited = reap(pid, waitStatus, lostErrno);
    }
  }

  if (!exited) {
    // Reading was given up with the child still unreaped (killed at the
    // deadline, or poll failed). Its end follows the kill at once unless
    // the kernel holds it; never wait for that without a bound.
    if (!killed) kill(pid, SIGKILL);
    auto reapBy = steadyClock::now() + kReapWait;
    while (!(exited = reap(pid, waitStatus, lostErrno)) && steadyClock::now() < reapBy) {
      if (pidfd.valid()) {
        pollfd p{pidfd.get(), POLLIN, 0};
        poll(&p, 1, pollTimeout(reapBy - steadyClock::now()));
      } else {
        usleep(static_cast<useconds_t>(std::chrono::microseconds(kExitPollInterval).count()));
      }
    }
  }

  out.Duration = end - start;
  out.TimedOut = end >= deadline;
  if (exited && lostErrno != 0) {
    out.WaitError = "exit status lost: " + errnoText(lostErrno);
  } else if (exited && WIFSIGNALED(waitStatus)) {
    out.Signal = WTERMSIG(waitStatus);
    out.SignalName = signalName(out.Signal);
  } else if (exited && WIFEXITED(waitStatus)) {
    out.ExitCode = static_cast<uint32_t>(WEXITSTATUS(waitStatus));
  }
  return out;
}

void keepChildrenFromCurrentFolder() {}

}  // namespace orvik::platform
