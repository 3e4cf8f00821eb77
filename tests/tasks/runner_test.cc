#include "tasks/runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "tasks/command_spec.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

// Durations vary from run to run; the tests compare everything else.
std::string withoutDurations(const std::string& report) {
  // The newline is part of the match and of the replacement, so the layout around the duration is
  // still compared.
  return std::regex_replace(report, std::regex("Duration: [0-9hms.]+\n"), "Duration: D\n");
}

// The script travels as an argument of sh, so a report without debug mode shows the spec's name in
// its place.
commandSpec shSpec(std::string name, std::string script) {
  return commandSpec{std::move(name), "/bin/sh", {"-c", std::move(script)}};
}

// Zero and negative values fall back to 30s, and values above 3153600000 are cut to it. The pairs
// 3153600000 and 3153600001 sit on both sides of that bound.
TEST(RunnerTest, CommandTimeLimit) {
  struct {
    int64_t In;
    std::chrono::seconds Want;
  } cases[] = {
      {0, 30s},
      {-5, 30s},
      {INT64_MIN, 30s},
      {1, 1s},
      {90, 90s},
      {3153600000, 3153600000s},
      {3153600001, 3153600000s},
      {INT64_MAX, 3153600000s},
  };
  for (const auto& c : cases) EXPECT_EQ(commandTimeLimit(c.In), c.Want) << c.In;
}

TEST(RunnerTest, ReportHasHeadAndOneSectionPerSpec) {
  auto result = runDiagnosticCommands("demo",
                                      {shSpec("first", "printf abc"), commandSpec{"empty", "", {"ignored"}},
                                       shSpec("second", "echo out; echo err >&2; exit 2"),
                                       commandSpec{"missing", "orvik-no-such-tool", {"x"}}, shSpec("silent", "true")},
                                      0, false);
  EXPECT_EQ(result.Status, "ok");
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(withoutDurations(result.Output),
            "# demo\n\n"
            "## first\nCommand: /bin/sh first\nDuration: D\nStatus: ok\n\n--- STDOUT ---\nabc\n--- STDERR ---\n\n\n"
            "## empty\nStatus: error: empty command\n\n\n"
            "## second\nCommand: /bin/sh second\nDuration: D\nStatus: error: exit status 2\n\n--- STDOUT ---\nout\n"
            "\n--- STDERR ---\nerr\n\n\n"
            "## missing\nCommand: orvik-no-such-tool missing\nDuration: D\nStatus: error: \"orvik-no-such-tool\": "
            "executable file not found in PATH\n\n--- STDOUT ---\n\n--- STDERR ---\n\n\n"
            "## silent\nCommand: /bin/sh silent\nDuration: D\nStatus: ok\n\n--- STDOUT ---\n\n--- STDERR ---\n\n\n");
  EXPECT_NE(result.Output.find("## missing\nCommand: orvik-no-such-tool missing\nDuration: 0s\n"), std::string::npos);
}

TEST(RunnerTest, NoSpecsGiveTheHeadAlone) {
  EXPECT_EQ(runDiagnosticCommands("empty", {}, 5, false).Output, "# empty\n\n");
}

TEST(RunnerTest, DebugModeShowsTheArguments) {
  auto result = runDiagnosticCommands("r", {shSpec("name", "printf 'a  b'")}, 10, true);
  EXPECT_EQ(withoutDurations(result.Output),
            "# r\n\n## name\n"
            "Command: /bin/sh -c printf 'a  b'\nDuration: D\nStatus: ok\n\n--- STDOUT ---\na  b\n--- STDERR ---\n\n\n");
}

TEST(RunnerTest, TimeoutLineNamesTheLimitAndKeepsTheOutput) {
  auto result = runDiagnosticCommands("r", {shSpec("slow", "echo partial; exec sleep 30")}, 1, false);
  EXPECT_EQ(withoutDurations(result.Output),
            "# r\n\n## slow\n"
            "Command: /bin/sh slow\nDuration: D\nStatus: timeout after 1s\n\n--- STDOUT ---\npartial\n"
            "\n--- STDERR ---\n\n\n");
}

TEST(RunnerTest, StopEndsTheRunningCommandAndStartsNoOther) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto result = runDiagnosticCommands(
      "cut", {shSpec("first", "echo done"), shSpec("long", "echo partial; sleep 60"), shSpec("after", "echo never")},
      120, false, stop.get_token());
  stopper.join();
  EXPECT_EQ(result.Status, "ok");
  EXPECT_EQ(
      withoutDurations(result.Output),
      "# cut\n\n"
      "## first\nCommand: /bin/sh first\nDuration: D\nStatus: ok\n\n--- STDOUT ---\ndone\n\n--- STDERR ---\n\n\n"
      "## long\nCommand: /bin/sh long\nDuration: D\nStatus: stopped: the agent was closed on the user's computer\n"
      "\n--- STDOUT ---\npartial\n\n--- STDERR ---\n\n\n"
      "## after\nStatus: not run: the agent was closed on the user's computer\n\n\n");
}

// A PowerShell that exits 0 without a byte of output never ran a script
// whose first line prints a section head, and one that printed only the
// heads reached nothing; a text without heads may print nothing (an empty
// list), and one that wrote data or an error ran.
TEST(RunnerTest, SilentPowerShellIsAnErrorForScriptsWithSections) {
  char dir[] = "/tmp/orvik-runner-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fake = std::string(dir) + "/powershell";
  {
    std::ofstream out(fake);
    out << "#!/bin/sh\ncase \"$5\" in\n*say*) echo said;;\n*heads*) printf '## a\\r\\n\\r\\n## b\\r\\n';;\n"
           "*warn*) printf '## a\\n\\n'; echo denied >&2;;\nesac\nexit 0\n";
  }
  ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  setenv("PATH", (std::string(dir) + ":" + savedPath).c_str(), 1);
  auto statusOf = [](const std::string& script) {
    std::string body =
        runDiagnosticCommands("r", {commandSpec{"s", "powershell", powershellArgs(script)}}, 10, false).Output;
    std::smatch m;
    return std::regex_search(body, m, std::regex("Status: [^\n]*")) ? m.str() : body;
  };
  EXPECT_EQ(statusOf("'## first'\n@(Get-Thing) | ConvertTo-Json"),
            "Status: error: powershell printed nothing: the script did not run");
  EXPECT_EQ(statusOf("Section 'first' { 1 }"), "Status: error: powershell printed nothing: the script did not run");
  EXPECT_EQ(statusOf("@(Get-Printer) | ConvertTo-Json"), "Status: ok");
  EXPECT_EQ(statusOf("'## say'"), "Status: ok");
  const std::string noData = "Status: error: powershell printed only the section heads: the script produced no data";
  EXPECT_EQ(statusOf("Section 'heads' { }"), noData);
  EXPECT_EQ(statusOf("'## heads'"), noData);
  EXPECT_EQ(statusOf("'## warn'"), "Status: ok");
  EXPECT_EQ(statusOf("@(Get-Printer) | ConvertTo-Json # heads"), "Status: ok");
  setenv("PATH", savedPath.c_str(), 1);
  std::remove(fake.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace orvik
