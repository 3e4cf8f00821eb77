#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>
#include <thread>

namespace orvik {

enum class consoleStream { out, err };

// Where a console writer's thread puts the text: the real console, or a
// test's sink. It may block for as long as it likes: a console whose text
// the user is selecting holds every write until the selection ends.
using consoleSink = std::function<void(consoleStream, std::string_view text)>;

// The longest a flush of the console waits: before the exit pause, before a
// relaunch and at the end of the program.
inline constexpr std::chrono::milliseconds kConsoleFlushBound{2000};

// Console output through a queue and a thread of its own, so that whoever
// writes never waits on the console. The text of both streams keeps the order
// in which it was written.
class consoleWriter {
 public:
  explicit consoleWriter(consoleSink sink);
  /// Flushes with kConsoleFlushBound, then ends the thread; a thread still
  /// held by the sink is left to the end of the process.
  ~consoleWriter();
  consoleWriter(const consoleWriter&) = delete;
  consoleWriter& operator=(const consoleWriter&) = delete;

  /// Queues text; safe from any thread, never waits on the sink.
  void write(consoleStream which, std::string_view text);

  /// Waits until everything queued so far has reached the sink, at most
  /// bound. True when it has.
  bool flush(std::chrono::milliseconds bound);

  /// Streams that queue every write at once (flushing them never waits).
  /// Each is for one thread at a time; other threads use write().
  std::ostream& out();
  std::ostream& err();

 private:
  struct state;
  class streamBuffer;
  std::shared_ptr<state> state_;
  std::unique_ptr<streamBuffer> outBuffer_, errBuffer_;
  std::unique_ptr<std::ostream> out_, err_;
  std::thread thread_;
};

}  // namespace orvik
