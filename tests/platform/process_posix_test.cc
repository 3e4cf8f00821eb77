#include "platform/process.h"

#if !defined(_WIN32)

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/signals.h"

namespace orvik::platform {
namespace {

using namespace std::chrono_literals;

processResult sh(const std::string& script, std::chrono::nanoseconds limit = 10s,
                 std::chrono::nanoseconds grace = kStreamGrace) {
  return runProcess("/bin/sh", {"-c", script}, limit, {.Grace = grace});
}

TEST(ProcessTest, CapturesBothStreamsAndExitCode) {
  auto run = sh("printf 'out\\n'; printf 'err' >&2; exit 3");
  EXPECT_TRUE(run.Started);
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 3u);
  EXPECT_EQ(run.Signal, 0);
  EXPECT_EQ(run.Stdout.view(), "out\n");
  EXPECT_EQ(run.Stderr.view(), "err");
  EXPECT_GT(run.Duration.count(), 0);
}

TEST(ProcessTest, FindsProgramsOnPath) {
  auto run = runProcess("sh", {"-c", "echo $0"}, 10s);
  EXPECT_TRUE(run.Started) << run.StartError;
  EXPECT_EQ(run.ExitCode, 0u);
}

TEST(ProcessTest, MissingProgramIsAStartFailure) {
  auto run = runProcess("orvik-no-such-program", {}, 10s);
  EXPECT_FALSE(run.Started);
  EXPECT_NE(run.StartError.find("orvik-no-such-program"), std::string::npos) << run.StartError;
  EXPECT_FALSE(run.TimedOut);
}

TEST(ProcessTest, NeverStartsAProgramFromTheCurrentDirectory) {
  char dirTemplate[] = "/tmp/orvik-process-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  std::filesystem::path dir = dirTemplate;
  {
    std::ofstream f(dir / "orvik-local-tool");
    f << "#!/bin/sh\necho started\n";
  }
  std::filesystem::permissions(dir / "orvik-local-tool", std::filesystem::perms::owner_all);
  auto oldCwd = std::filesystem::current_path();
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  std::filesystem::current_path(dir);
  setenv("PATH", ".:/usr/bin:/bin", 1);
  auto fromDot = runProcess("orvik-local-tool", {}, 10s);
  // An empty PATH entry, here the one before the colon, means the current directory just as "."
  // does.
  setenv("PATH", ":/usr/bin", 1);
  auto fromEmpty = runProcess("orvik-local-tool", {}, 10s);
  setenv("PATH", oldPath.c_str(), 1);
  std::filesystem::current_path(oldCwd);
  std::filesystem::remove_all(dir);

  for (const auto* run : {&fromDot, &fromEmpty}) {
    EXPECT_FALSE(run->Started);
    EXPECT_EQ(run->Stdout.view(), "");
    EXPECT_NE(run->StartError.find("relative to the current directory"), std::string::npos) << run->StartError;
  }
}

TEST(ProcessTest, StandardInputIsTheNullDevice) {
  // cat ends at once only if its input is at end of file; on an inherited terminal it would wait
  // until the limit.
  auto run = sh("cat; echo done", 5s);
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Stdout.view(), "done\n");
}

TEST(ProcessTest, WorksWhenTheAgentsStandardStreamsAreClosed) {
  // The kernel then hands out descriptors 0 and 1 for the first pipe, whose
  // write end would be the child's standard output already.
  std::fflush(stdout);
  int savedIn = dup(STDIN_FILENO), savedOut = dup(STDOUT_FILENO);
  close(STDIN_FILENO);
  close(STDOUT_FILENO);
  // Nothing is checked until the streams are back, because gtest prints its failures to standard
  // output.
  auto run = sh("cat; echo out; echo err >&2");
  dup2(savedIn, STDIN_FILENO);
  dup2(savedOut, STDOUT_FILENO);
  close(savedIn);
  close(savedOut);
  EXPECT_TRUE(run.Started) << run.StartError;
  EXPECT_EQ(run.Stdout.view(), "out\n");
  EXPECT_EQ(run.Stderr.view(), "err\n");
}

TEST(ProcessTest, ChildHasItsOwnProcessGroupAndCleanSignals) {
  // Whatever the agent blocks or ignores does not reach the child.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {
  }, oldUsr2{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &oldUsr2);

  // grep reads its own status: the shell's, read from outside, changes while
  // it waits for a command.
  auto run = sh("echo $$ $(cut -d' ' -f5 /proc/$$/stat); exec grep -E '^Sig(Blk|Ign)' /proc/self/status");

  sigaction(SIGUSR2, &oldUsr2, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  std::string out(run.Stdout.view());
  std::string firstLine = out.substr(0, out.find('\n'));
  auto blank = firstLine.find(' ');
  ASSERT_NE(blank, std::string::npos) << out;
  EXPECT_EQ(firstLine.substr(0, blank), firstLine.substr(blank + 1)) << "process group differs: " << out;
  EXPECT_NE(getpgrp(), std::stoi(firstLine.substr(0, blank)));
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  // Signals 32 and 33 belong to the C library, which leaves them ignored in
  // a spawned child; every other signal has its default disposition.
  auto ign = out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << out;
  EXPECT_EQ(std::stoull(out.substr(ign + 8, 16), nullptr, 16) & ~0x180000000ull, 0u) << out;
}

TEST(ProcessTest, KillsTheChildAtTheDeadlineAndKeepsItsOutput) {
  auto begin = std::chrono::steady_clock::now();
  auto run = sh("echo before; echo warn >&2; sleep 30; echo after", 300ms);
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(run.TimedOut);
  EXPECT_EQ(run.Signal, SIGKILL);
  EXPECT_EQ(run.Stdout.view(), "before\n");
  EXPECT_EQ(run.Stderr.view(), "warn\n");
  EXPECT_GE(run.Duration, 300ms);
  // The sleep lasts 30 seconds, so ending within 10 shows that the child was killed and not waited
  // for.
  EXPECT_LT(took, 10s);
}

TEST(ProcessTest, ChildThatClosesItsStreamsIsStillKilledAtTheDeadline) {
  auto begin = std::chrono::steady_clock::now();
  // The grace of 20 seconds is longer than the bound of 10 below, so a run that waited it out
  // would fail the test.
  auto run = sh("echo early; exec >&- 2>&-; sleep 30", 300ms, 20s);
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(run.TimedOut);
  EXPECT_EQ(run.Stdout.view(), "early\n");
  EXPECT_LT(took, 10s) << "waited for the grace although the streams were closed";
}

// Whether pid names a process that has not ended (a zombie has ended). A
// killed process leaves the table a moment after its streams close, so this
// waits a little for it to go.
bool stillRunning(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    char state = text[close + 2];
    if (state == 'Z' || state == 'X') return false;
    usleep(10000);
  }
  return true;
}

// The process ID that the command printed on its first line.
pid_t firstLinePid(const processResult& run) {
  std::string out(run.Stdout.view());
  return static_cast<pid_t>(std::atoi(out.substr(0, out.find('\n')).c_str()));
}

TEST(ProcessTest, TheWholeTreeEndsAtTheDeadline) {
  // The grandchild holds both streams and would run for minutes.
  auto begin = std::chrono::steady_clock::now();
  auto run = sh("sleep 120 & echo $!; wait", 300ms, 20s);
  auto took = std::chrono::steady_clock::now() - begin;
  pid_t grandchild = firstLinePid(run);
  ASSERT_GT(grandchild, 0) << run.Stdout.view();
  EXPECT_TRUE(run.TimedOut);
  EXPECT_FALSE(run.Stopped);
  EXPECT_EQ(run.Signal, SIGKILL);
  EXPECT_FALSE(stillRunning(grandchild));
  EXPECT_LT(took, 10s) << "waited for the grace although the tree was killed";
}

TEST(ProcessTest, WhatTheChildLeftRunningEndsWithIt) {
  // The grandchild let go of the streams: the command ends at once, and so
  // does the grandchild.
  auto run = sh("sleep 120 >/dev/null 2>&1 & echo $!", 10s);
  pid_t grandchild = firstLinePid(run);
  ASSERT_GT(grandchild, 0) << run.Stdout.view();
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_LT(run.Duration, 5s);
  EXPECT_FALSE(stillRunning(grandchild));
}

TEST(ProcessTest, LastingProgramIsLetGoOnlyAfterANormalEnd) {
  // A command that starts a lasting program on purpose: after its normal end
  // the program runs on; at the deadline it is ended all the same.
  auto ended = runProcess("/bin/sh", {"-c", "sleep 120 >/dev/null 2>&1 & echo $!"}, 10s, {.LeaveRunning = true});
  pid_t lasting = firstLinePid(ended);
  ASSERT_GT(lasting, 0) << ended.Stdout.view();
  EXPECT_FALSE(ended.TimedOut);
  const bool running = stillRunning(lasting);
  kill(lasting, SIGKILL);
  EXPECT_TRUE(running);

  auto timedOut =
      runProcess("/bin/sh", {"-c", "sleep 120 >/dev/null 2>&1 & echo $!; sleep 60"}, 300ms, {.LeaveRunning = true});
  pid_t late = firstLinePid(timedOut);
  ASSERT_GT(late, 0) << timedOut.Stdout.view();
  EXPECT_TRUE(timedOut.TimedOut);
  EXPECT_FALSE(stillRunning(late));
}

TEST(ProcessTest, ProcessThatLeftTheTreeIsAbandonedAfterTheGrace) {
  // setsid puts the grandchild into a session of its own, out of reach of
  // the group's kill; it holds both streams far beyond the deadline.
  auto begin = std::chrono::steady_clock::now();
  auto run = sh("setsid sleep 4 & echo early; exit 0", 300ms, 500ms);
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_EQ(run.Stdout.view(), "early\n");
  EXPECT_GE(took, 800ms);
  EXPECT_LT(took, 3500ms);
}

TEST(ProcessTest, StopEndsTheTreeAtOnceAndKeepsTheOutput) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto run = runProcess("/bin/sh", {"-c", "sleep 120 & echo $!; echo warn >&2; wait"}, 60s, {.Stop = stop.get_token()});
  stopper.join();
  pid_t grandchild = firstLinePid(run);
  ASSERT_GT(grandchild, 0) << run.Stdout.view();
  EXPECT_TRUE(run.Stopped);
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Stderr.view(), "warn\n");
  EXPECT_LT(run.Duration, 30s);
  EXPECT_FALSE(stillRunning(grandchild));
}

TEST(ProcessTest, DrainsBothStreamsWithoutStallingAndKeepsEachUpToItsLimit) {
  // Standard error first: a reader that waited for standard output to end
  // would stall the child on a full pipe. 100 bytes of standard error go
  // past the limit and are counted only.
  static_assert(kStreamKeep == 8 << 20);
  auto run = sh("head -c 8388608 /dev/zero >&2; head -c 8388608 /dev/zero; head -c 100 /dev/zero >&2", 60s);
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_EQ(run.Stdout.size(), kStreamKeep);
  EXPECT_EQ(run.Stdout.dropped(), 0u);
  EXPECT_EQ(run.Stderr.size(), kStreamKeep);
  EXPECT_EQ(run.Stderr.dropped(), 100u);
}

TEST(ProcessTest, EndlessOutputStillMeetsTheDeadline) {
  auto begin = std::chrono::steady_clock::now();
  // exec puts yes in the shell's place, so the process that is killed is the one writing.
  auto run = sh("exec yes", 300ms);
  EXPECT_TRUE(run.TimedOut);
  EXPECT_GT(run.Stdout.size(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
}

TEST(ProcessTest, SignalOtherThanTheDeadlineIsReported) {
  auto run = sh("kill -TERM $$", 10s);
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Signal, SIGTERM);
  EXPECT_EQ(run.SignalName, "SIGTERM");
}

TEST(ProcessTest, LostExitStatusIsNeverExitCodeZero) {
  // A parent may start the agent with SIGCHLD ignored; the kernel then
  // collects every child itself and the status cannot be read.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &old);
  auto lost = sh("exit 3");
  restoreChildSignal();
  auto restored = sh("exit 3");
  sigaction(SIGCHLD, &old, nullptr);

  EXPECT_TRUE(lost.Started);
  EXPECT_FALSE(lost.TimedOut);
  EXPECT_EQ(lost.WaitError, "exit status lost: No child processes");
  EXPECT_EQ(restored.WaitError, "");
  EXPECT_EQ(restored.ExitCode, 3u);
}

TEST(ProcessTest, ArgumentsArriveUnchanged) {
  // After -c and the script, sh takes the next argument as $0, so "sh" is not printed. The five
  // that follow become "$@", and printf repeats its format for each, the empty one included.
  const std::vector<std::string> args = {"-c", "printf '[%s]' \"$@\"", "sh", "", "a b", "\"q\"", "back\\slash", "čć"};
  auto run = runProcess("/bin/sh", args, 10s);
  EXPECT_EQ(run.Stdout.view(), "[][a b][\"q\"][back\\slash][čć]");
}

}  // namespace
}  // namespace orvik::platform

#endif
