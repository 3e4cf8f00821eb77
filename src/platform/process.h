#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvik::platform {

class heldFile;  // platform/files.h

/// How long a command's output streams are still read after its deadline,
/// when a process that it started keeps them open. Then reading stops and
/// what was captured is kept.
inline constexpr std::chrono::seconds kStreamGrace{3};

/// How much of each output stream of a command is kept. Far above the
/// 100000 bytes a result may carry, so nothing that could reach the relay is
/// lost; what a tool writes beyond it is read, counted and dropped, so a
/// tool that floods its output costs bounded memory and redaction time.
inline constexpr size_t kStreamKeep = size_t{8} << 20;

// The bytes a child wrote to one output stream, in one block, up to a limit;
// bytes past the limit are counted only. The block grows with realloc, which
// moves the pages of a large block instead of copying them, and nothing is
// zero-filled ahead of a read.
class capturedOutput {
 public:
  capturedOutput() = default;
  /// Keeps at most limit bytes.
  explicit capturedOutput(size_t limit) : limit_(limit) {}
  /// Keeps all of bytes, whatever their size, and dropped as the count of
  /// bytes left out before (a conversion of what was captured).
  explicit capturedOutput(std::string_view bytes, uint64_t dropped = 0)
      : limit_(std::max(bytes.size(), kStreamKeep)), dropped_(dropped) {
    if (bytes.empty()) return;
    if (char* room = tail(bytes.size())) {
      std::copy(bytes.begin(), bytes.end(), room);
      commit(bytes.size());
    }
  }
  ~capturedOutput() { std::free(data_); }
  capturedOutput(capturedOutput&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        limit_(other.limit_),
        dropped_(std::exchange(other.dropped_, 0)),
        discard_(std::move(other.discard_)),
        discardSize_(std::exchange(other.discardSize_, 0)),
        discarding_(std::exchange(other.discarding_, false)) {}
  capturedOutput& operator=(capturedOutput&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(limit_, other.limit_);
    std::swap(dropped_, other.dropped_);
    std::swap(discard_, other.discard_);
    std::swap(discardSize_, other.discardSize_);
    std::swap(discarding_, other.discarding_);
    return *this;
  }
  capturedOutput(const capturedOutput&) = delete;
  capturedOutput& operator=(const capturedOutput&) = delete;

  std::string_view view() const { return {data_ ? data_ : "", size_}; }
  size_t size() const { return size_; }
  /// The bytes written past the limit, which were not kept.
  uint64_t dropped() const { return dropped_; }

  /// Returns room for at least n (> 0) more bytes after the kept ones, or
  /// nullptr when memory runs out; commit(k) then keeps the first k of them,
  /// as far as the limit allows, and counts the rest. Once the limit is
  /// reached the room is a scratch buffer that is reused.
  char* tail(size_t n) {
    discarding_ = size_ >= limit_;
    if (discarding_) {
      if (discardSize_ < n) {
        discard_.reset(new (std::nothrow) char[n]);
        discardSize_ = discard_ ? n : 0;
      }
      return discard_.get();
    }
    if (capacity_ - size_ < n) {
      // Never grow far past the limit: the last read may cross it.
      size_t want = std::min(std::max(capacity_ * 2, size_ + n), std::max(limit_, size_ + n));
      void* grown = std::realloc(data_, want);
      if (grown == nullptr) return nullptr;
      data_ = static_cast<char*>(grown);
      capacity_ = want;
    }
    return data_ + size_;
  }
  void commit(size_t n) {
    size_t keep = discarding_ ? 0 : std::min(n, limit_ - size_);
    size_ += keep;
    dropped_ += n - keep;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t limit_ = kStreamKeep;
  uint64_t dropped_ = 0;
  std::unique_ptr<char[]> discard_;
  size_t discardSize_ = 0;
  bool discarding_ = false;
};

// What happened to one child process.
struct processResult {
  bool Started = false;
  std::string StartError;  // why the child could not be started, when !Started
  // The deadline had passed by the time the child had ended and both of its
  // streams were closed (or reading them was given up).
  bool TimedOut = false;
  // The child and every process it started were ended before the deadline
  // because stop was requested.
  bool Stopped = false;
  uint32_t ExitCode = 0;   // the exit code, read as an unsigned 32-bit number
  int Signal = 0;          // POSIX: the signal that ended the child; 0 when it exited
  std::string SignalName;  // "SIGSEGV" for Signal 11; empty when Signal is 0
  // Why the child's end could not be read (its status was collected
  // elsewhere); ExitCode and Signal then say nothing. Empty normally.
  std::string WaitError;
  capturedOutput Stdout;  // every byte the child wrote, unchanged
  capturedOutput Stderr;
  // From just before the start until the child had ended and both streams
  // were closed.
  std::chrono::nanoseconds Duration{0};
};

/// t + d, or the clock's last time point where that would overflow: a
/// limit of years stands for no limit. A d of zero or less gives t.
std::chrono::steady_clock::time_point saturatingAdd(std::chrono::steady_clock::time_point t,
                                                    std::chrono::nanoseconds d);

/// How long the streams are still read after a stop has ended the process
/// tree: what the killed processes had written is in the pipes already.
inline constexpr std::chrono::milliseconds kStopGrace{250};
/// How long to wait for the system to report the child's end after its tree
/// was killed and reading has ended.
inline constexpr std::chrono::seconds kReapWait{1};

// What one build does to a running child. The deadline policy
// (superviseChild) calls these; each build supplies them for its own
// processes, and the policy's tests supply fakes and a fake clock.
struct childMechanism {
  std::function<std::chrono::steady_clock::time_point()> Now;
  // Reads what the streams hold and waits for more output, the child's end
  // or a stop, at most until the given time. False when waiting itself
  // failed.
  std::function<bool(std::chrono::steady_clock::time_point until)> Wait;
  // The direct child has ended. Its status is kept for Reap, and its process
  // group (POSIX) stays reserved until then.
  std::function<bool()> ChildEnded;
  std::function<bool()> StreamsOpen;  // either output stream is still read
  // Kills the child and every process it started that is still in its tree
  // (POSIX: its process group; Windows: its job object). Called more than
  // once; harmless once they are gone.
  std::function<void()> EndTree;
  // Gives both streams up, keeping what was read.
  std::function<void()> StopReading;
  // Lets what is left of the tree run on after the command and the agent
  // (Windows: the job no longer kills on close).
  std::function<void()> LetGo;
  // Collects the child's end, waiting at most until the given time; false
  // when it was not seen by then.
  std::function<bool(std::chrono::steady_clock::time_point until)> Reap;
};

// How a supervised child ended.
struct childOutcome {
  bool TimedOut = false;                      // the deadline had passed by the end
  bool Stopped = false;                       // a stop ended the tree before the deadline did
  bool Reaped = false;                        // the child's end was collected
  std::chrono::steady_clock::time_point End;  // when the child had ended and reading was over
};

/// The deadline policy of every child, the same for every build: read until
/// the child has ended and both streams are closed. At start + limit, or at
/// once when stop is requested, the child's whole tree is killed; streams
/// still held open then (by a process that left the tree) are read for at
/// most grace more after the deadline, or kStopGrace after a stop. Whatever
/// is left of the tree is killed when the child has ended, so no process of
/// a command outlives it, unless leaveRunning is set and neither the
/// deadline nor a stop ended the tree: it is let go then. Then the child is
/// reaped, waiting at most kReapWait.
childOutcome superviseChild(const childMechanism& child, std::chrono::steady_clock::time_point start,
                            std::chrono::nanoseconds limit, std::chrono::nanoseconds grace, std::stop_token stop,
                            bool leaveRunning = false);

// How runProcess treats the child beyond its limit.
struct processOptions {
  // How long streams still held open after the deadline are read.
  std::chrono::nanoseconds Grace = kStreamGrace;
  // Ends the child's tree at once (the agent is being closed).
  std::stop_token Stop;
  // What the child started on purpose keeps running after a normal end (a
  // restarted OneDrive); at the deadline or a stop it is ended all the same.
  bool LeaveRunning = false;
};

/// Runs program with args and waits for it. program is a bare name looked up
/// on PATH (never in the current directory) or an absolute path. Standard
/// input is the null device; both output streams are read while the child
/// runs, each kept up to kStreamKeep bytes. The child has a process group
/// of its own (Windows: a job object and a hidden console of its own), so a
/// Ctrl+C at the console does not reach it, and the processes it starts
/// belong to its tree. The tree is ended as superviseChild says: at now +
/// limit, at once when a stop is requested, and when the child has ended.
/// On Windows the child starts in the system folder, and the command line
/// is written as the program reads it (windowsChildCommandLine).
/// Never fails: a start failure is described in the result.
processResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::nanoseconds limit, const processOptions& options = {});

/// Windows: sets NoDefaultCurrentDirectoryInExePath=1 in the agent's own
/// environment, which every child inherits, so that cmd never takes a tool
/// from its current folder. To be called at start, before any child runs.
/// Elsewhere it does nothing (children are never looked for there).
void keepChildrenFromCurrentFolder();

/// Starts the held build, at its path, in place of this process, with args
/// (without the program name), the same working directory, environment and
/// standard streams, and ends this run with the new build's exit code:
/// nothing a normal return would do runs. On POSIX the process image is
/// replaced (exec), so the console keeps one process in the foreground. On
/// Windows the build stays held until the new process exists, which starts
/// suspended and runs only when its image is the held file (the same volume
/// and file ID); this process then waits for it, ignoring Ctrl+C and
/// Ctrl+Break, which are the new build's to answer, and ends with its exit
/// code. Returns only when the start failed or the started image was not
/// the held file (that process is ended first).
status replaceProcess(heldFile& build, const std::vector<std::string>& args);

}  // namespace orvik::platform
