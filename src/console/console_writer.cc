#include "console/console_writer.h"

#include "console/console_io.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <streambuf>
#include <string>
#include <system_error>
#include <utility>

namespace orvik {

// Shared by the writer and its thread, so that a thread left behind in the
// sink at the end never touches a writer that is gone.
struct consoleWriter::state {
  explicit state(consoleSink sink) : Sink(std::move(sink)) {}

  consoleSink Sink;
  std::mutex M;
  std::condition_variable Work;      // text queued, or stop
  std::condition_variable Progress;  // a piece reached the sink
  // Pieces in their order; consecutive writes to one stream join the piece
  // at the back while it waits.
  std::deque<std::pair<consoleStream, std::string>> Queue;
  uint64_t Queued = 0;   // pieces ever queued
  uint64_t Written = 0;  // pieces handed to the sink
  bool Stop = false;
  bool Direct = false;  // no thread could be started: write() calls the sink
};

class consoleWriter::streamBuffer : public std::streambuf {
 public:
  streamBuffer(consoleWriter& writer, consoleStream which) : writer_(writer), which_(which) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    writer_.write(which_, std::string_view(&ch, 1));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    writer_.write(which_, std::string_view(s, static_cast<size_t>(n)));
    return n;
  }

 private:
  consoleWriter& writer_;
  consoleStream which_;
};

namespace {

void callSink(const consoleSink& sink, consoleStream which, std::string_view text) {
  try {
    sink(which, text);
  } catch (...) {
    // A console that cannot take the text loses it; the program goes on.
  }
}

}  // namespace

consoleWriter::consoleWriter(consoleSink sink)
    : state_(std::make_shared<state>(std::move(sink))),
      outBuffer_(std::make_unique<streamBuffer>(*this, consoleStream::out)),
      errBuffer_(std::make_unique<streamBuffer>(*this, consoleStream::err)),
      out_(std::make_unique<std::ostream>(outBuffer_.get())),
      err_(std::make_unique<std::ostream>(errBuffer_.get())) {
  try {
    thread_ = std::thread([s = state_] {
      std::unique_lock lock(s->M);
      for (;;) {
        s->Work.wait(lock, [&] { return s->Stop || !s->Queue.empty(); });
        if (s->Queue.empty()) return;  // stopped, and everything is out
        auto piece = std::move(s->Queue.front());
        s->Queue.pop_front();
        lock.unlock();
        callSink(s->Sink, piece.first, piece.second);
        lock.lock();
        ++s->Written;
        s->Progress.notify_all();
      }
    });
  } catch (const std::system_error&) {
    state_->Direct = true;
  }
}

consoleWriter::~consoleWriter() {
  bool out = flush(kConsoleFlushBound);
  {
    std::lock_guard lock(state_->M);
    state_->Stop = true;
  }
  state_->Work.notify_all();
  if (!thread_.joinable()) return;
  // A thread held by the sink past the bound would hold the program's end
  // with it; it ends with the process instead.
  if (out) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void consoleWriter::write(consoleStream which, std::string_view text) {
  if (text.empty()) return;
  state& s = *state_;
  if (s.Direct) {
    std::lock_guard lock(s.M);  // one writer at a time, as the thread would
    callSink(s.Sink, which, text);
    return;
  }
  {
    std::lock_guard lock(s.M);
    if (!s.Queue.empty() && s.Queue.back().first == which) {
      s.Queue.back().second.append(text);
    } else {
      s.Queue.emplace_back(which, std::string(text));
      ++s.Queued;
    }
  }
  s.Work.notify_one();
}

bool consoleWriter::flush(std::chrono::milliseconds bound) {
  state& s = *state_;
  std::unique_lock lock(s.M);
  if (s.Direct) return true;
  const uint64_t target = s.Queued;
  return s.Progress.wait_for(lock, bound, [&] { return s.Written >= target; });
}

std::ostream& consoleWriter::out() { return *out_; }
std::ostream& consoleWriter::err() { return *err_; }

void showText(const consoleIo& io, consoleStream which, std::string_view text) {
  if (io.Writer) {
    io.Writer->write(which, text);
    return;
  }
  std::ostream& s = which == consoleStream::out ? io.Out : io.Err;
  s << text << std::flush;
}

bool flushConsole(const consoleIo& io, std::chrono::milliseconds bound) {
  if (io.Writer) return io.Writer->flush(bound);
  io.Out.flush();
  io.Err.flush();
  return true;
}

}  // namespace orvik
