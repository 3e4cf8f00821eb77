#include "tasks/report.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// Codes up to 65535 are written in decimal; from 65536 on they become lower-case hex without
// padding, so 65536 gives 0x10000.
TEST(ReportTest, ExitStatusText) {
  EXPECT_EQ(exitStatusText(1), "exit status 1");
  EXPECT_EQ(exitStatusText(65535), "exit status 65535");
  EXPECT_EQ(exitStatusText(65536), "exit status 0x10000");
  EXPECT_EQ(exitStatusText(0xC0000005u), "exit status 0xc0000005");
  EXPECT_EQ(exitStatusText(0xFFFFFFFFu), "exit status 0xffffffff");
}

TEST(ReportTest, StatusLinePrecedence) {
  struct row {
    const char* Name;
    bool Started;
    bool TimedOut;
    uint32_t ExitCode;
    int Signal;
    const char* Want;
    const char* WaitError = "";
    bool Stopped = false;
  } rows[] = {
      {"ok", true, false, 0, 0, "Status: ok\n"},
      {"exit code", true, false, 3, 0, "Status: error: exit status 3\n"},
      {"windows exit code", true, false, 0xC0000005u, 0, "Status: error: exit status 0xc0000005\n"},
      {"signal", true, false, 0, 11, "Status: error: terminated by signal 11 (SIGSEGV)\n"},
      {"start failure", false, false, 0, 0, "Status: error: cannot start\n"},
      {"timeout over exit code", true, true, 1, 0, "Status: timeout after 1m30s\n"},
      {"timeout over kill", true, true, 0, 9, "Status: timeout after 1m30s\n"},
      {"timeout over start failure", false, true, 0, 0, "Status: timeout after 1m30s\n"},
      {"timeout with exit 0", true, true, 0, 0, "Status: timeout after 1m30s\n"},
      {"lost status is no exit code 0", true, false, 0, 0, "Status: error: exit status lost: x\n",
       "exit status lost: x"},
      {"stopped over the kill's exit", true, false, 1, 9,
       "Status: stopped: the agent was closed on the user's computer\n", "", true},
  };
  for (const auto& r : rows) {
    platform::processResult run;
    run.Started = r.Started;
    run.StartError = r.Started ? "" : "cannot start";
    run.TimedOut = r.TimedOut;
    run.ExitCode = r.ExitCode;
    run.Signal = r.Signal;
    run.SignalName = r.Signal == 11 ? "SIGSEGV" : r.Signal == 9 ? "SIGKILL" : "";
    run.WaitError = r.WaitError;
    run.Stopped = r.Stopped;
    EXPECT_EQ(statusLine(run, 90s), r.Want) << r.Name;
  }
}

TEST(ReportTest, CommandLineShowsArgumentsOnlyInDebugMode) {
  std::vector<std::string> args = {"/c", "ipconfig /release && ipconfig /renew"};
  EXPECT_EQ(commandLine("cmd", "release-renew-ip", args, false), "Command: cmd release-renew-ip\n");
  EXPECT_EQ(commandLine("cmd", "release-renew-ip", args, true),
            "Command: cmd /c ipconfig /release && ipconfig /renew\n");
  // The space after the program stays even when no arguments follow it.
  EXPECT_EQ(commandLine("tool", "none", {}, true), "Command: tool \n");
}

TEST(ReportTest, OutputBlocksKeepTheBytesAsCaptured) {
  platform::processResult run;
  run.Started = true;
  run.Duration = 850ms;
  // This text has no final newline. The body adds one after STDOUT regardless, so output that
  // already ends in a newline is followed by an empty line, as in the second half.
  run.Stdout = platform::capturedOutput("abc");
  std::string body;
  appendRunBody(body, run, 30s);
  EXPECT_EQ(body, "Duration: 850ms\nStatus: ok\n\n--- STDOUT ---\nabc\n--- STDERR ---\n");

  // The sv suffix keeps the length of the literal; as a plain C string the text would end at its
  // zero byte.
  run.Stdout = platform::capturedOutput("line\r\n\xC8\x8A\x00z\n"sv);
  run.Stderr = platform::capturedOutput("  warn  ");
  // appendRunBody adds to what the string holds, so the first body has to go.
  body.clear();
  appendRunBody(body, run, 30s);
  EXPECT_EQ(body, "Duration: 850ms\nStatus: ok\n\n--- STDOUT ---\nline\r\n\xC8\x8A\x00z\n\n--- STDERR ---\n  warn  "sv);
}

TEST(ReportTest, ByteCountText) {
  struct {
    uint64_t In;
    const char* Want;
  } cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1 KiB (1024 bytes)"},
      {1535, "1 KiB (1535 bytes)"},
      {1536, "2 KiB (1536 bytes)"},
      {1048575, "1024 KiB (1048575 bytes)"},
      {1048576, "1 MiB (1048576 bytes)"},
      {58720256, "56 MiB (58720256 bytes)"},
      {uint64_t{1} << 40, "1048576 MiB (1099511627776 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(byteCountText(c.In), c.Want) << c.In;
}

TEST(ReportTest, OutputCutIsSaidBeforeTheOutputBlocks) {
  // A stream kept up to a small limit: 10 bytes kept, 2000 left out.
  platform::processResult run;
  run.Started = true;
  run.Duration = 1s;
  run.Stderr = platform::capturedOutput(10);
  char* room = run.Stderr.tail(2010);
  ASSERT_NE(room, nullptr);
  std::fill(room, room + 2010, 'e');
  run.Stderr.commit(2010);
  ASSERT_EQ(run.Stderr.size(), 10u);
  ASSERT_EQ(run.Stderr.dropped(), 2000u);
  std::string body;
  appendRunBody(body, run, 30s);
  EXPECT_EQ(body,
            "Duration: 1s\nStatus: ok\nOutput cut: 2 KiB (2000 bytes) of standard error left out after its first 10 "
            "bytes\n\n--- STDOUT ---\n\n--- STDERR ---\neeeeeeeeee");
  EXPECT_EQ(outputCutLines(platform::processResult{}), "");
}

}  // namespace
}  // namespace orvik
