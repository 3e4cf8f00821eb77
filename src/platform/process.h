#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::platform {

/// How long a command's output streams are still read after its deadline,
/// when a process that it started keeps them open. Then reading stops and
/// what was captured is kept.
inline constexpr std::chrono::seconds kStreamGrace{3};

// The bytes a child wrote to one output stream, in one block. The block
// grows with realloc, which moves the pages of a large block instead of
// copying them, and nothing is zero-filled ahead of a read: keeping hundreds
// of megabytes costs little more than the memory itself.
class capturedOutput {
 public:
  capturedOutput() = default;
  explicit capturedOutput(std::string_view bytes) {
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
        capacity_(std::exchange(other.capacity_, 0)) {}
  capturedOutput& operator=(capturedOutput&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  capturedOutput(const capturedOutput&) = delete;
  capturedOutput& operator=(const capturedOutput&) = delete;

  std::string_view view() const { return {data_ ? data_ : "", size_}; }
  size_t size() const { return size_; }

  /// Returns room for at least n (> 0) more bytes after the kept ones, or
  /// nullptr when memory runs out; commit(k) then keeps the first k of them.
  char* tail(size_t n) {
    if (capacity_ - size_ < n) {
      size_t want = std::max(capacity_ * 2, size_ + n);
      void* grown = std::realloc(data_, want);
      if (grown == nullptr) return nullptr;
      data_ = static_cast<char*>(grown);
      capacity_ = want;
    }
    return data_ + size_;
  }
  void commit(size_t n) { size_ += n; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// What happened to one child process.
struct processResult {
  bool Started = false;
  std::string StartError;  // why the child could not be started, when !Started
  // The deadline had passed by the time the child had ended and both of its
  // streams were closed (or reading them was given up).
  bool TimedOut = false;
  uint32_t ExitCode = 0;   // the exit code, read as an unsigned 32-bit number
  int Signal = 0;          // POSIX: the signal that ended the child; 0 when it exited
  std::string SignalName;  // "SIGSEGV" for Signal 11; empty when Signal is 0
  // Why the child's end could not be read (its status was collected
  // elsewhere); ExitCode and Signal then say nothing. Empty normally.
  std::string WaitError;
  capturedOutput Stdout;   // every byte the child wrote, unchanged
  capturedOutput Stderr;
  // From just before the start until the child had ended and both streams
  // were closed.
  std::chrono::nanoseconds Duration{0};
};

/// t + d, or the clock's last time point where that would overflow: a
/// limit of years stands for no limit. A d of zero or less gives t.
std::chrono::steady_clock::time_point saturatingAdd(std::chrono::steady_clock::time_point t, std::chrono::nanoseconds d);

/// Runs program with args and waits for it. program is a bare name looked up
/// on PATH (never in the current directory) or an absolute path. Standard
/// input is the null device; both output streams are read whole while the
/// child runs; the child has a process group of its own, so a Ctrl+C at the
/// console does not reach it. At now + limit the child (not its own children)
/// is killed; streams still held open by its children are read for at most
/// grace more. On Windows the child starts in the system folder, and the
/// command line is written as the program reads it (windowsChildCommandLine).
/// Never fails: a start failure is described in the result.
processResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::nanoseconds limit, std::chrono::nanoseconds grace = kStreamGrace);

/// Windows: sets NoDefaultCurrentDirectoryInExePath=1 in the agent's own
/// environment, which every child inherits, so that cmd never takes a tool
/// from its current folder. To be called at start, before any child runs.
/// Elsewhere it does nothing (children are never looked for there).
void keepChildrenFromCurrentFolder();

}  // namespace orvik::platform
