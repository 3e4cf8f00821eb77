// The Windows build under Wine against a relay that misbehaves, as the
// Linux build is tested: refusals, replies that never come, bodies that
// break off and bodies beyond any reply the agent reads.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_e2e.h"

namespace orvik::testing {
namespace {

using nlohmann::json;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(WineRelayFaultsE2E, RefusedPollsGiveUpAfterFiveAttempts) {
  ORVIK_REQUIRE_WINE();
  // Every poll is refused with 500 and 4096 bytes of text, then the body
  // stalls: each attempt fails at once with that text.
  devRelay relay({json::array(), {"--poll-status", "500", "--poll-stall-after", "4096"}});
  auto out = runAgent(wineAgent({"-server", relay.url(), "-no-update", "-yes"}), 90s);
  ASSERT_TRUE(out.Finished) << out.Stdout;
  EXPECT_EQ(out.ExitCode, 1);
  std::string text = "poll refused by the development relay";
  text.resize(4096, '.');
  // The console shows the error's first 480 characters, the last one "…"
  // (479 of them take 480 bytes where a "š" is among them).
  const std::string error = ("poll tasks failed: HTTP 500 " + text).substr(0, 479) + "…";
  int pause = 1;
  for (int attempt = 1; attempt <= 4; ++attempt, pause *= 2) {
    EXPECT_THAT(out.Stdout, HasSubstr("] poll greška (" + std::to_string(attempt) + "/5), pauza " +
                                      std::to_string(pause) + "s: " + error + "\n"));
  }
  EXPECT_THAT(out.Stdout, Not(HasSubstr("(5/5)")));
  EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 0\n"));
  EXPECT_EQ(
      out.Stderr,
      "\nGreška: " + ("poll odustaje nakon 5 pokušaja: poll tasks failed: HTTP 500 " + text).substr(0, 480) + "…\n");
}

TEST(WineRelayFaultsE2E, BrokenRepliesAreRetriedOrTakenAsTheyCount) {
  ORVIK_REQUIRE_WINE();
  // The first polls get a 100 MiB body, a body cut off and one that never
  // comes (the 20 s time limit); the fourth gets the task. The result and
  // the close are accepted with 200 and then break off: both have succeeded.
  devRelay relay(
      {json::parse(R"([{"task_id":"a","type":"diagnostic.basic_info"}])"),
       {"--poll-interval", "1", "--poll-body", "huge,cut,stall", "--submit-body", "cut", "--close-body", "stall"}});
  agentProcess agent(wineAgent({"-server", relay.url(), "-no-update", "-yes"}));
  ASSERT_TRUE(agent.waitForStdout("[OK] Gotovo.", 90s)) << agent.stdoutSoFar();
  agent.signal(SIGINT);
  auto out = agent.wait(60s);
  ASSERT_TRUE(out.Finished) << out.Stdout << out.Stderr << "\nrequests: " << relay.requests().dump();
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_EQ(out.Stderr, "");  // no close error
  EXPECT_THAT(out.Stdout, ContainsRegex("] poll greška \\(1/5\\), pauza 1s: [^\n]*larger than 16777216 bytes\n"));
  EXPECT_THAT(out.Stdout,
              ContainsRegex("] poll greška \\(2/5\\), pauza 2s: [^\n]*cut off after [0-9]+ of [0-9]+ bytes\n"));
  EXPECT_THAT(out.Stdout, ContainsRegex("] poll greška \\(3/5\\), pauza 4s: [^\n]*time limit[^\n]*\n"));
  EXPECT_THAT(out.Stdout, Not(HasSubstr("(4/5)")));
  EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 1\n  uspješno:       1\n"));
  EXPECT_EQ(relay.results().size(), 1u);
}

}  // namespace
}  // namespace orvik::testing
