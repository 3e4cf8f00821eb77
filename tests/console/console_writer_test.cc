#include "console/console_writer.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/console_io.h"

namespace orvik {
namespace {

using namespace std::chrono;

// A console that takes text, or holds every write (as a console does while
// the user selects text) until it is let go.
struct fakeConsole {
  std::mutex M;
  std::condition_variable Changed;
  bool Held = false;
  int Entered = 0;   // writes that reached it, held or not
  std::string Text;  // both streams in their order, stderr's pieces in brackets

  consoleSink sink() {
    return [this](consoleStream which, std::string_view text) {
      std::unique_lock lock(M);
      ++Entered;
      Changed.notify_all();
      Changed.wait(lock, [&] { return !Held; });
      Text += which == consoleStream::err ? "[" + std::string(text) + "]" : std::string(text);
    };
  }
  void hold() {
    std::lock_guard lock(M);
    Held = true;
  }
  void release() {
    {
      std::lock_guard lock(M);
      Held = false;
    }
    Changed.notify_all();
  }
  bool waitEntered(int n) {
    std::unique_lock lock(M);
    return Changed.wait_for(lock, seconds(30), [&] { return Entered >= n; });
  }
  std::string text() {
    std::lock_guard lock(M);
    return Text;
  }
};

TEST(ConsoleWriterTest, KeepsTheOrderOfBothStreamsAndOfEveryThread) {
  fakeConsole console;
  consoleWriter writer(console.sink());
  // The console holds the banner while the rest is written, so that the
  // pieces of one stream wait together and reach it as one write each,
  // whatever the writer thread's timing.
  console.hold();
  writer.out() << "banner\n" << std::flush;
  ASSERT_TRUE(console.waitEntered(1));
  writer.err() << "error " << 1 << "\n";
  writer.out() << "line " << 2 << "\n";
  // A second thread's lines arrive whole and in its own order.
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) writer.write(consoleStream::out, "other " + std::to_string(i) + "\n");
  });
  other.join();
  writer.err() << "last\n";
  console.release();
  ASSERT_TRUE(writer.flush(seconds(30)));

  std::string want = "banner\n[error 1\n]line 2\n";
  for (int i = 0; i < 50; ++i) want += "other " + std::to_string(i) + "\n";
  EXPECT_EQ(console.text(), want + "[last\n]");
}

// The console holds its first write: writing goes on at once, a flush gives
// up at its bound, and once the console lets go everything arrives in order.
TEST(ConsoleWriterTest, AHeldConsoleHoldsNoWriterAndAFlushOnlyForItsBound) {
  fakeConsole console;
  console.hold();
  consoleWriter writer(console.sink());
  writer.out() << "first\n";
  ASSERT_TRUE(console.waitEntered(1));
  for (int i = 0; i < 1000; ++i) writer.out() << "queued " << i << "\n" << std::flush;
  writer.err() << "error\n";
  EXPECT_FALSE(writer.flush(milliseconds(50)));

  console.release();
  ASSERT_TRUE(writer.flush(seconds(30)));
  std::string want = "first\n";
  for (int i = 0; i < 1000; ++i) want += "queued " + std::to_string(i) + "\n";
  EXPECT_EQ(console.text(), want + "[error\n]");
}

TEST(ConsoleWriterTest, AConsoleThatFailsLosesOnlyThatText) {
  std::vector<std::string> got;
  consoleWriter writer([&](consoleStream, std::string_view text) {
    if (text == "bad") throw std::runtime_error("console gone");
    got.emplace_back(text);
  });
  writer.write(consoleStream::out, "one");
  ASSERT_TRUE(writer.flush(seconds(30)));
  writer.write(consoleStream::err, "bad");
  ASSERT_TRUE(writer.flush(seconds(30)));
  writer.write(consoleStream::out, "two");
  ASSERT_TRUE(writer.flush(seconds(30)));
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
}

// The end of the program waits for a held console only for the bound, then
// leaves the writer's thread to the end of the process.
TEST(ConsoleWriterTest, EndingTheWriterIsNotHeldByTheConsole) {
  auto console = std::make_shared<fakeConsole>();
  console->hold();
  {
    consoleWriter writer([console](consoleStream which, std::string_view text) { console->sink()(which, text); });
    writer.write(consoleStream::out, "held\n");
    ASSERT_TRUE(console->waitEntered(1));
  }
  // Here only because the writer gave up waiting; its thread is still held.
  EXPECT_EQ(console->text(), "");
  console->release();
}

// Without a writer (tests that pass plain streams) text goes straight out.
TEST(ConsoleWriterTest, ConsoleIoWithoutAWriter) {
  std::istringstream in;
  std::ostringstream out, err;
  consoleIo io{in, out, err};
  showText(io, consoleStream::out, "a");
  showText(io, consoleStream::err, "b");
  EXPECT_TRUE(flushConsole(io));
  EXPECT_EQ(out.str(), "a");
  EXPECT_EQ(err.str(), "b");
}

}  // namespace
}  // namespace orvik
