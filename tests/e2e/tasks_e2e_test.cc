// Tasks as the relay sees them: the real agent runs fixed tasks against fake
// `cmd` and `powershell` tools on its PATH and the relay receives the whole
// reports.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/e2e.h"

namespace orvik::testing {
namespace {

using nlohmann::json;

// Durations vary from run to run; the reports are compared without them.
std::string withoutDurations(const std::string& report) {
  // The pattern takes digits, dots and the letters h, m and s, so "Duration: 1m2.5s" and
  // "Duration: 12ms" both become "Duration: D". A duration holding any other character stays as it
  // was, and the comparison with the expected report then fails.
  return std::regex_replace(report, std::regex("Duration: [0-9hms.]+\n"), "Duration: D\n");
}

// What runTasks brings back. outputOf reads Results by task position, and the timeout tests hold
// Took against an upper bound.
struct taskRun {
  json Results;
  std::chrono::milliseconds Took{};  // from the agent's start to the last result
  agentOutcome Agent;
};

// Runs one session with the tools folder first on PATH, waits for one result
// per task, then interrupts the session.
taskRun runTasks(const json& tasks, const tempDir& tools, std::vector<std::string> moreArgs = {},
                 std::vector<std::pair<std::string, std::string>> moreEnv = {}) {
  devRelayOptions relayOptions;
  relayOptions.Tasks = tasks;
  // Declared before the agent process, which needs its URL. Locals are destroyed in reverse order,
  // so the relay outlives the agent object.
  devRelay relay(relayOptions);
  agentOptions options;
  options.Args = {"-server", relay.url(), "-yes", "-no-update"};
  options.Args.insert(options.Args.end(), moreArgs.begin(), moreArgs.end());
  // The tools folder comes first so that a fake tool there wins the lookup. The system folders
  // stay behind it because the scripts themselves call sleep, head and tr.
  options.Env = {{"PATH", tools.path().string() + ":/usr/bin:/bin"}};
  options.Env.insert(options.Env.end(), moreEnv.begin(), moreEnv.end());
  auto begin = std::chrono::steady_clock::now();
  agentProcess agent(options);
  taskRun run;
  run.Results = relay.waitForResults(tasks.size(), 120s);
  // Taken before the interrupt, so the agent's shutdown does not count towards the limits the
  // tests set on Took.
  run.Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  agent.signal(SIGINT);
  run.Agent = agent.wait();
  return run;
}

std::string outputOf(const taskRun& run, size_t i) {
  // A missing result gives a marker with the agent's stdout instead of an index past the end of
  // the array. The comparison in the test then fails with the agent's own account in the message.
  if (i >= run.Results.size()) return "<no result " + std::to_string(i) + ">\n" + run.Agent.Stdout;
  return run.Results[i].value("output", "");
}

TEST(TasksE2ETest, TwoSectionTaskAndBadInputAroundIt) {
  tempDir tools;
  // The tool prints a bar after each argument, which makes the argument boundaries visible:
  // "/c|ipconfig /all|" proves that the agent passed two arguments and did not split the command
  // at its space.
  tools.write("cmd", "#!/bin/sh\nprintf '%s|' \"$@\"\necho 'to stderr' >&2\n", true);
  // The first two tasks carry a negative timeout and the largest 64-bit one, and both must still
  // run to a normal report. A timeout turned into a deadline without a range check could expire at
  // once or overflow. The third differs from a known type only in its capital D.
  const json tasks = json::parse(R"([
      {"task_id":"a","type":"diagnostic.network_info","timeout_seconds":-5,"parameters":{"x":[1,{"y":null}]}},
      {"task_id":"b","type":"diagnostic.network_info","timeout_seconds":9223372036854775807},
      {"task_id":"c","type":"Diagnostic.network_info"},
      {"task_id":"d","type":"repair.reboot","parameters":{"delay_seconds":"soon"}}])");
  auto run = runTasks(tasks, tools);
  ASSERT_EQ(run.Results.size(), 4u) << run.Agent.Stdout;

  // The tool ends stdout without a line break, so only the separator's own break precedes the
  // STDERR heading. The stderr text brings one break from echo, and each section closes with two
  // more.
  const std::string want =
      "# network\n\n"
      "## ipconfig-all\nCommand: cmd ipconfig-all\nDuration: D\nStatus: ok\n\n"
      "--- STDOUT ---\n/c|ipconfig /all|\n--- STDERR ---\nto stderr\n\n\n"
      "## route\nCommand: cmd route\nDuration: D\nStatus: ok\n\n"
      "--- STDOUT ---\n/c|route print|\n--- STDERR ---\nto stderr\n\n\n";
  for (size_t i : {0, 1}) {
    EXPECT_EQ(run.Results[i]["status"], "ok");
    EXPECT_EQ(withoutDurations(outputOf(run, i)), want);
  }
  EXPECT_EQ(run.Results[2]["status"], "unsupported");
  EXPECT_EQ(run.Results[2].value("error", ""), "Task type is not supported by this agent");
  // A parameterised type with a bad parameter runs nothing and says why.
  EXPECT_EQ(run.Results[3]["status"], "error");
  EXPECT_EQ(run.Results[3].value("error", ""), "delay_seconds must be an integer");
  EXPECT_EQ(outputOf(run, 3), "");
}

// A command that fails, or cannot be started at all, still gives a task result of "ok". The
// failure shows only in the section's Status line inside the report, so both levels are checked.
TEST(TasksE2ETest, FailingCommandAndMissingProgram) {
  tempDir tools;
  tools.write("cmd", "#!/bin/sh\necho 'Access is denied.'\nexit 3\n", true);
  // No powershell anywhere on PATH.
  const json tasks = json::parse(R"([
      {"task_id":"a","type":"repair.flush_dns"},
      {"task_id":"b","type":"diagnostic.disk_status"}])");
  auto run = runTasks(tasks, tools);
  ASSERT_EQ(run.Results.size(), 2u);
  EXPECT_EQ(run.Results[0]["status"], "ok");
  EXPECT_EQ(withoutDurations(outputOf(run, 0)),
            "# flush-dns\n\n## flush-dns\nCommand: cmd flush-dns\nDuration: D\nStatus: error: exit status 3\n\n"
            "--- STDOUT ---\nAccess is denied.\n\n--- STDERR ---\n\n\n");
  EXPECT_EQ(run.Results[1]["status"], "ok");
  EXPECT_EQ(withoutDurations(outputOf(run, 1)),
            "# disk\n\n## disk\nCommand: powershell disk\nDuration: D\n"
            "Status: error: \"powershell\": executable file not found in PATH\n\n"
            "--- STDOUT ---\n\n--- STDERR ---\n\n\n");
}

TEST(TasksE2ETest, DebugModeShowsTheWholeCommand) {
  tempDir tools;
  tools.write("cmd", "#!/bin/sh\n", true);
  tools.write("powershell", "#!/bin/sh\n", true);
  const json tasks = json::parse(R"([
      {"task_id":"a","type":"repair.release_renew_ip"},
      {"task_id":"b","type":"repair.restart_spooler"}])");
  auto run = runTasks(tasks, tools, {"-debug-commands"});
  ASSERT_EQ(run.Results.size(), 2u);
  EXPECT_NE(outputOf(run, 0).find("\nCommand: cmd /c ipconfig /release && ipconfig /renew\n"), std::string::npos)
      << outputOf(run, 0);
  EXPECT_NE(outputOf(run, 1).find("\nCommand: powershell -NoProfile -ExecutionPolicy Bypass -Command try { "
                                  "[Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false) } catch { }\n"
                                  "# Restarts the print spooler"),
            std::string::npos)
      << outputOf(run, 1);
  EXPECT_NE(outputOf(run, 1).find("\nGet-Service -Name Spooler | Format-List Name,Status\n\nDuration: "),
            std::string::npos)
      << outputOf(run, 1);
}

TEST(TasksE2ETest, CommandThatOutlivesItsTimeoutKeepsItsOutput) {
  tempDir tools;
  // exec replaces the shell with sleep, so the process the agent started is itself the one that
  // holds the streams. Both lines are written before the sleep and must survive the timeout.
  tools.write("powershell", "#!/bin/sh\necho 'partial result'\necho 'working' >&2\nexec sleep 60\n", true);
  const json tasks = json::parse(R"([{"task_id":"a","type":"diagnostic.printer_status","timeout_seconds":1}])");
  auto run = runTasks(tasks, tools);
  ASSERT_EQ(run.Results.size(), 1u);
  EXPECT_EQ(run.Results[0]["status"], "ok");
  EXPECT_EQ(withoutDurations(outputOf(run, 0)),
            "# printers\n\n## printers\nCommand: powershell printers\nDuration: D\nStatus: timeout after 1s\n\n"
            "--- STDOUT ---\npartial result\n\n--- STDERR ---\nworking\n\n\n");
  // The bound lies well below the 60 seconds of the sleep, so it fails if the agent waits for the
  // command instead of ending it. It leaves room for a slow start of the agent.
  EXPECT_LT(run.Took, 30s);
}

// Whether pid names a process that has not ended, waiting a little for a
// killed one to leave the table (a zombie has ended).
bool stillRunning(int pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    if (text[close + 2] == 'Z' || text[close + 2] == 'X') return false;
    usleep(10000);
  }
  return true;
}

TEST(TasksE2ETest, GrandchildEndsWithTheToolAtTheDeadline) {
  tempDir tools;
  // The tool starts a process that holds both streams and would run for
  // minutes (as a "ping -t" behind cmd does), and waits for it.
  std::string pidFile = (tools.path() / "grandchild.pid").string();
  tools.write("cmd", "#!/bin/sh\nsleep 120 &\necho $! > '" + pidFile + "'\necho started\nwait\n", true);
  const json tasks = json::parse(R"([{"task_id":"a","type":"repair.reset_winsock","timeout_seconds":1}])");
  auto run = runTasks(tasks, tools);
  int pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  const bool left = stillRunning(pid);
  if (left) kill(pid, SIGKILL);
  EXPECT_FALSE(left) << "the grandchild outlived the deadline";
  ASSERT_EQ(run.Results.size(), 1u);
  EXPECT_EQ(withoutDurations(outputOf(run, 0)),
            "# reset-winsock\n\n## reset-winsock\nCommand: cmd reset-winsock\nDuration: D\n"
            "Status: timeout after 1s\n\n--- STDOUT ---\nstarted\n\n--- STDERR ---\n\n\n");
  // One second to the deadline; the grace is not waited for, as the kill
  // closed the streams.
  EXPECT_LT(run.Took, 20s);
}

TEST(TasksE2ETest, SixtyFourMegabytesOnEachStreamAreCutAndCounted) {
  tempDir tools;
  tools.write("cmd",
              "#!/bin/sh\n"
              "head -c 67108864 /dev/zero | tr '\\000' 'e' >&2\n"
              "head -c 67108864 /dev/zero | tr '\\000' 'o'\n",
              true);
  const json tasks = json::parse(R"([{"task_id":"a","type":"repair.sfc_scan","timeout_seconds":120}])");
  auto run = runTasks(tasks, tools);
  ASSERT_EQ(run.Results.size(), 1u);
  const std::string output = outputOf(run, 0);

  // The report as the agent wrote it, before the relay cap; its duration is
  // read from the part that survived the cap. The cut is said in the head,
  // where the relay sees it.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(output, m, std::regex("Duration: ([0-9hms.]+)\n"))) << output.substr(0, 300);
  const std::string head = "# sfc-scan\n\n## sfc-scan\nCommand: cmd sfc-scan\nDuration: " + m[1].str() +
                           "\nStatus: ok\n"
                           "Output cut: 56 MiB (58720256 bytes) of standard output left out after its first 8 MiB "
                           "(8388608 bytes)\n"
                           "Output cut: 56 MiB (58720256 bytes) of standard error left out after its first 8 MiB "
                           "(8388608 bytes)\n"
                           "\n--- STDOUT ---\n";
  const size_t total = head.size() + 8388608 + std::string("\n--- STDERR ---\n").size() + 8388608 + 2;
  const std::string want = head + std::string(100000 - head.size(), 'o') + "\n\n--- TRUNCATED: output was " +
                           std::to_string(total) + " bytes, kept first 100000 (relay limit) ---\n";
  EXPECT_EQ(output.size(), want.size());
  EXPECT_TRUE(output == want) << output.substr(0, 500) << "..." << output.substr(output.size() - 200);
}

TEST(TasksE2ETest, OutputOneByteOverTheLimitIsTruncated) {
  tempDir tools;
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  // The basic information, padded through the profile folder to exactly
  // 100001 bytes; the time is in UTC, "2025-03-04T09:15:02Z".
  const size_t fixed = std::string(
                           "app=ORVIK Assistant\nversion=0.9.0\nhostname=\nruntime=linux/amd64\nuser_home=\n"
                           "time=\n")
                           .size() +
                       std::string(host).size() + 20;
  const std::string home = "D:\\Data\\" + std::string(100001 - fixed - 8, 'p');
  const json tasks = json::parse(R"([{"task_id":"a","type":"diagnostic.basic_info"}])");
  auto run = runTasks(tasks, tools, {}, {{"USERPROFILE", home}, {"TZ", "UTC"}});
  ASSERT_EQ(run.Results.size(), 1u);
  const std::string output = outputOf(run, 0);
  const std::string notice = "\n\n--- TRUNCATED: output was 100001 bytes, kept first 100000 (relay limit) ---\n";
  ASSERT_EQ(output.size(), 100000 + notice.size()) << output.substr(0, 200);
  EXPECT_EQ(output.substr(100000), notice);
  // Only the closing line break of the time line was cut.
  const std::string kept = output.substr(0, 100000);
  EXPECT_NE(kept.find("\nuser_home=" + home + "\ntime="), std::string::npos);
  EXPECT_EQ(kept.back(), 'Z');
}

}  // namespace
}  // namespace orvik::testing
