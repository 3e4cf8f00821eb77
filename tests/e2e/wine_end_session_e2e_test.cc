// A log-off while the .exe runs a session under Wine. Wine cannot log off,
// so orvik_wine_end_session.exe (tests/wine/end_session.cc) does what
// Windows does: it asks the agent's hidden end-session window
// WM_QUERYENDSESSION and sends WM_ENDSESSION, then waits for the answer.

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_e2e.h"

namespace orvik::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

size_t callsTo(const devRelay& relay, const std::string& pathPart) {
  size_t n = 0;
  for (const auto& r : relay.requests()) {
    if (r["path"].get<std::string>().find(pathPart) != std::string::npos) ++n;
  }
  return n;
}

// The end of the Windows session closes the support session: the signal
// line, the close on the relay and the summary, all before the window
// answers (Windows may end the process as soon as it has).
TEST(WineEndSessionE2E, LogOffClosesTheSessionBeforeTheWindowAnswers) {
  ORVIK_REQUIRE_WINE();
  devRelay relay({json::parse(R"([{"task_id":"basic","type":"diagnostic.basic_info"}])"), {"--poll-interval", "1"}});
  agentProcess agent(wineAgent({"-server", relay.url(), "-no-update", "-yes"}));
  ASSERT_EQ(relay.waitForResults(1, 90s).size(), 1u) << agent.stdoutSoFar();

  agentOptions logOff = wineAgent({});
  logOff.Executable = (wineBuildDir() / "orvik_wine_end_session.exe").string();
  auto answered = runAgent(logOff, 120s);
  ASSERT_TRUE(answered.Finished);
  EXPECT_EQ(answered.ExitCode, 0) << "2: no window, 3: the query refused, 4: the end not answered";
  EXPECT_EQ(callsTo(relay, "/close"), 1u) << "the window answered before the session was closed";
  EXPECT_THAT(agent.stdoutSoFar(), HasSubstr("SESIJA ZAVRŠENA"));

  auto out = agent.wait(60s);
  ASSERT_TRUE(out.Finished) << out.Stdout;
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout, HasSubstr("] Primljen signal terminated, gasim sesiju...\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 1\n  uspješno:       1\n"));
  EXPECT_EQ(callsTo(relay, "/close"), 1u);
}

}  // namespace
}  // namespace orvik::testing
