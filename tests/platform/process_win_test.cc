#include "platform/process.h"

// Windows only: the Linux build leaves this file empty.
#if defined(_WIN32)

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/wide_text.h"

namespace orvik::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path testChild() { return fs::path(*executablePath()).parent_path() / ORVIK_TEST_CHILD; }

processResult child(std::vector<std::string> args, std::chrono::nanoseconds limit = 30s,
                    std::chrono::nanoseconds grace = kStreamGrace) {
  return runProcess(testChild().string(), args, limit, {.Grace = grace});
}

// Sets an environment variable for one test and puts the old value back.
class scopedEnv {
 public:
  scopedEnv(const char* name, const std::string& value) : name_(widen(name)) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name_.c_str(), buf, 32768);
    had_ = n > 0 && n < 32768;
    if (had_) old_.assign(buf, n);
    SetEnvironmentVariableW(name_.c_str(), widen(value).c_str());
  }
  ~scopedEnv() { SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr); }

 private:
  std::wstring name_, old_;
  bool had_ = false;
};

TEST(ProcessWinTest, ExitCodesAndBothStreamsThroughCmd) {
  auto run = runProcess("cmd", {"/c", "echo out& echo err>&2& exit 3"}, 30s);
  ASSERT_TRUE(run.Started) << run.StartError;
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 3u);
  EXPECT_EQ(run.Stdout.view(), "out\r\n");
  EXPECT_EQ(run.Stderr.view(), "err\r\n");

  EXPECT_EQ(runProcess("cmd", {"/c", "exit 0"}, 30s).ExitCode, 0u);
}

TEST(ProcessWinTest, ExitCodeIsUnsigned32Bit) {
  auto run = child({"exit", "0xC0000005"});
  ASSERT_TRUE(run.Started) << run.StartError;
  EXPECT_EQ(run.ExitCode, 0xC0000005u);
  EXPECT_EQ(child({"exit", "65536"}).ExitCode, 65536u);
}

TEST(ProcessWinTest, ArgumentsArriveExactly) {
  std::vector<std::string> args = {"args",     "",   "a b",        R"(say "hi")", R"(C:\Program Files\)",
                                   R"(a\\"b)", "\t", "Pisač čćšžđ"};
  auto run = child(args);
  ASSERT_TRUE(run.Started) << run.StartError;
  std::string want;
  // The child's C runtime reads its arguments in the ANSI code page; the
  // Croatian letters are checked through CommandLineToArgvW elsewhere.
  for (size_t i = 1; i + 1 < args.size(); ++i) want += args[i] + "\n";
  EXPECT_EQ(run.Stdout.view().substr(0, want.size()), want);
}

TEST(ProcessWinTest, DrainsBothFloodedStreams) {
  const size_t n = 8 * 1024 * 1024;
  auto run = child({"streams", std::to_string(n)});
  ASSERT_TRUE(run.Started) << run.StartError;
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_EQ(run.Stdout.size(), n);
  EXPECT_EQ(run.Stderr.size(), n);
  EXPECT_EQ(run.Stdout.view().find_first_not_of('o'), std::string_view::npos);
}

TEST(ProcessWinTest, StandardInputIsTheNullDevice) {
  auto run = child({"stdin"});
  ASSERT_TRUE(run.Started) << run.StartError;
  EXPECT_EQ(run.Stdout.view(), "0");
}

TEST(ProcessWinTest, DeadlineKillsTheChildAndKeepsItsOutput) {
  auto began = std::chrono::steady_clock::now();
  auto run = child({"sleep", "60000"}, 1s);
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(run.Started) << run.StartError;
  EXPECT_TRUE(run.TimedOut);
  EXPECT_EQ(run.Stdout.view(), "before");
  EXPECT_LT(took, 20s);
}

// Whether the process of that ID has ended (or is gone), waiting a little.
bool processEnded(unsigned long pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return true;
  bool ended = WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

unsigned long firstLinePid(const processResult& run) {
  return std::strtoul(std::string(run.Stdout.view().substr(0, run.Stdout.view().find('\n'))).c_str(), nullptr, 10);
}

TEST(ProcessWinTest, TheWholeTreeEndsAtTheDeadline) {
  // The grandchild holds both streams and would sleep for a minute; the
  // child waits for it. The job object ends both at the deadline.
  auto began = std::chrono::steady_clock::now();
  // A limit of seconds: a loaded machine may take one to start the two.
  auto run = child({"tree", "60000"}, 5s, 30s);
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(run.Started) << run.StartError;
  unsigned long grandchild = firstLinePid(run);
  ASSERT_GT(grandchild, 0u) << run.Stdout.view();
  EXPECT_TRUE(run.TimedOut);
  EXPECT_FALSE(run.Stopped);
  EXPECT_TRUE(processEnded(grandchild));
  EXPECT_LT(took, 20s) << "waited for the grace although the tree was ended";
}

TEST(ProcessWinTest, DescendantHoldingTheStreamsEndsAtTheDeadline) {
  // The child ends at once; what it started holds the streams.
  auto began = std::chrono::steady_clock::now();
  // A limit of seconds: a loaded machine may take one to start the child.
  auto run = child({"hold", "60000"}, 5s, 30s);
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(run.Started) << run.StartError;
  EXPECT_TRUE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_EQ(run.Stdout.view(), "before");
  EXPECT_LT(took, 20s);
}

TEST(ProcessWinTest, WhatTheChildLeftRunningEndsWithIt) {
  auto run = child({"leave", "60000"}, 30s);
  ASSERT_TRUE(run.Started) << run.StartError;
  unsigned long grandchild = firstLinePid(run);
  ASSERT_GT(grandchild, 0u) << run.Stdout.view();
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_TRUE(processEnded(grandchild));
}

TEST(ProcessWinTest, LastingProgramIsLetGo) {
  // As a restarted OneDrive: the job lets it go after the command's normal
  // end, and nothing kills it when the job's last handle closes.
  auto run = runProcess(testChild().string(), {"leave", "60000"}, 30s, {.LeaveRunning = true});
  ASSERT_TRUE(run.Started) << run.StartError;
  unsigned long lasting = firstLinePid(run);
  ASSERT_GT(lasting, 0u) << run.Stdout.view();
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, lasting);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the lasting program was ended";
  TerminateProcess(h, 0);
  CloseHandle(h);
}

TEST(ProcessWinTest, StopEndsTheTreeAtOnce) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(1s);
    stop.request_stop();
  });
  auto run = runProcess(testChild().string(), {"tree", "60000"}, 60s, {.Stop = stop.get_token()});
  stopper.join();
  ASSERT_TRUE(run.Started) << run.StartError;
  unsigned long grandchild = firstLinePid(run);
  ASSERT_GT(grandchild, 0u) << run.Stdout.view();
  EXPECT_TRUE(run.Stopped);
  EXPECT_FALSE(run.TimedOut);
  EXPECT_LT(run.Duration, 30s);
  EXPECT_TRUE(processEnded(grandchild));
}

// The update's relaunch: the new process gets the same arguments (Croatian
// letters included, from the wide command line) and the same standard
// handles, and the old one ends with exit code 0.
TEST(ProcessWinTest, ReplaceProcessRelaunchesWithTheSameArguments) {
  // A copy of its own: the relaunch holds the program file with others
  // sharing it for reading only, and the other tests copy the shared one.
  fs::path dir =
      fs::temp_directory_path() / ("orvik-replace-" + std::to_string(GetCurrentProcessId()) + "-" +
                                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  fs::copy_file(testChild(), dir / testChild().filename());
  auto run = runProcess((dir / testChild().filename()).string(), {"replace", "a b", "Pisač", R"(C:\x\)"}, 30s);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  ASSERT_TRUE(run.Started) << run.StartError;
  EXPECT_EQ(run.ExitCode, 0u) << run.Stderr.view();
  EXPECT_EQ(run.Stdout.view().substr(0, 4), "a b\n");
  EXPECT_NE(run.Stdout.view().find("C:\\x\\\n"), std::string_view::npos) << run.Stdout.view();
}

TEST(ProcessWinTest, MissingProgramIsAStartFailure) {
  auto run = runProcess("orvik-no-such-program", {}, 10s);
  EXPECT_FALSE(run.Started);
  EXPECT_NE(run.StartError.find("orvik-no-such-program"), std::string::npos) << run.StartError;
}

// PATH, PATHEXT and the current directory, with copies of the test child in
// folders of their own.
class ProgramSearchWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = fs::current_path();
    // A folder no other test process can share: Wine gives a process ID again
    // soon after its process ended, and a copy that an earlier process still
    // runs cannot be written over.
    root_ = fs::temp_directory_path() / ("orvik-search-" + std::to_string(GetCurrentProcessId()) + "-" +
                                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "onpath");
    fs::create_directories(root_ / "elsewhere");
    fs::copy_file(testChild(), root_ / "onpath" / "orvikprobe.exe");
    fs::copy_file(testChild(), root_ / "elsewhere" / "orvikprobe.exe");
  }
  void TearDown() override {
    std::error_code ignored;
    if (!oldCwd_.empty()) fs::current_path(oldCwd_, ignored);
    fs::remove_all(root_, ignored);
  }
  std::string pathWith(const fs::path& dir) { return dir.string() + ";" + getEnv("SystemRoot") + "\\system32"; }

  fs::path root_, oldCwd_;
};

TEST_F(ProgramSearchWinTest, FindsAProgramOnPathThroughPathext) {
  scopedEnv path("PATH", pathWith(root_ / "onpath"));
  scopedEnv pathext("PATHEXT", ".COM;.EXE;.BAT");
  auto run = runProcess("orvikprobe", {"exit", "7"}, 30s);
  ASSERT_TRUE(run.Started) << run.StartError;
  EXPECT_EQ(run.ExitCode, 7u);

  scopedEnv onlyCom("PATHEXT", ".COM");
  EXPECT_FALSE(runProcess("orvikprobe", {"exit", "7"}, 30s).Started);
}

TEST_F(ProgramSearchWinTest, CurrentDirectoryRule) {
  scopedEnv path("PATH", pathWith(root_ / "onpath"));
  // Another file of the same name in the current directory fails the start.
  fs::current_path(root_ / "elsewhere");
  auto refused = runProcess("orvikprobe", {"exit", "0"}, 30s);
  EXPECT_FALSE(refused.Started);
  EXPECT_NE(refused.StartError.find("current directory"), std::string::npos) << refused.StartError;

  // The same file, seen from its own folder, is started.
  fs::current_path(root_ / "onpath");
  EXPECT_TRUE(runProcess("orvikprobe", {"exit", "0"}, 30s).Started);

  // A program only in the current directory is never started.
  scopedEnv systemOnly("PATH", pathWith(root_ / "none"));
  fs::current_path(root_ / "elsewhere");
  auto missing = runProcess("orvikprobe", {"exit", "0"}, 30s);
  EXPECT_FALSE(missing.Started);
  EXPECT_NE(missing.StartError.find("not found"), std::string::npos) << missing.StartError;
}

TEST(OutputCodePageTest, ConvertsOnlyWhatIsNotUtf8) {
  // č ć š ž đ in code page 852.
  EXPECT_EQ(utf8FromCodePage("Pisa\x9F \x9F\x86\xE7\xA7\xD0", 852), "Pisač čćšžđ");
  EXPECT_EQ(utf8FromToolOutput("Pisač čćšžđ\r\n"), "Pisač čćšžđ\r\n");
  EXPECT_EQ(utf8FromToolOutput("plain\r\n"), "plain\r\n");
  std::string oem = utf8FromToolOutput("a\x9F");
  EXPECT_EQ(oem, utf8FromCodePage("a\x9F", GetOEMCP()));
  EXPECT_EQ(oem.size(), 1 + 2u) << "one OEM letter becomes one two-byte UTF-8 letter";
}

// Run by ctest with LC_ALL=hr_HR.UTF-8 too, where Wine's OEM code page is
// 852 as on a Croatian Windows.
TEST(OutputCodePageTest, ChildOutputInTheOemCodePageReachesTheReportAsUtf8) {
  if (getEnv("ORVIK_EXPECT_OEM_852") == "1") {
    ASSERT_EQ(GetOEMCP(), 852u);
  }
  if (GetOEMCP() != 852) GTEST_SKIP() << "OEM code page " << GetOEMCP() << ", not 852";
  auto run = child({"oem"});
  ASSERT_TRUE(run.Started) << run.StartError;
  EXPECT_EQ(run.Stdout.view(), "Pisač čćšžđ");
}

}  // namespace
}  // namespace orvik::platform

#endif  // _WIN32
