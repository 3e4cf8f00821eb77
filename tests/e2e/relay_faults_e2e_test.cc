// What the agent does with a relay that misbehaves on the wire: reply bodies
// that break off, and identifiers that a URL cannot carry as they are.

#include <signal.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/e2e.h"

namespace orvik::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The agent's relay calls have a 20 s time limit; an agent that waited for
// missing bytes would take at least that long.
constexpr auto kWellBelowTimeLimit = 12s;

TEST(RelayFaultsE2E, ResultAndCloseBodiesThatBreakOff) {
  // The relay accepts the result and the close with 200 and then cuts,
  // resets or stalls the body: both calls have succeeded.
  for (const char* fault : {"cut", "reset", "stall"}) {
    SCOPED_TRACE(fault);
    devRelay relay({json::parse(R"([{"task_id":"a","type":"diagnostic.basic_info"}])"),
                    {"--submit-body", fault, "--close-body", fault}});
    agentProcess agent({{"-server", relay.url(), "-no-update", "-yes"}});
    ASSERT_TRUE(agent.waitForStdout("[OK] Gotovo.", kWellBelowTimeLimit));
    auto interrupted = std::chrono::steady_clock::now();
    agent.signal(SIGINT);
    auto out = agent.wait(60s);
    ASSERT_TRUE(out.Finished);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, kWellBelowTimeLimit);
    EXPECT_EQ(out.ExitCode, 0);
    EXPECT_EQ(out.Stderr, "");  // no close error line
    EXPECT_THAT(out.Stdout, Not(HasSubstr("greška")));
    EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 1\n  uspješno:       1\n"));
    EXPECT_EQ(relay.results().size(), 1u);
  }
}

TEST(RelayFaultsE2E, PollFailureBodyThatStallsAfter4096Bytes) {
  // Every poll is refused with 500 and 4096 bytes of text, and then the body
  // stalls: each attempt fails at once with that text, five times over, shown
  // cut to a few lines.
  devRelay relay({json::array(), {"--poll-status", "500", "--poll-stall-after", "4096"}});
  agentProcess agent({{"-server", relay.url(), "-no-update", "-yes"}});
  ASSERT_TRUE(agent.waitForStdout("poll greška (1/5)", kWellBelowTimeLimit));
  auto out = agent.wait(90s);
  ASSERT_TRUE(out.Finished);
  EXPECT_EQ(out.ExitCode, 1);
  std::string text = "poll refused by the development relay";
  text.resize(4096, '.');
  // The console shows the error's first 480 characters, the last one "…"
  // (479 of them take 480 bytes where a "š" is among them).
  const std::string shown = ("poll tasks failed: HTTP 500 " + text).substr(0, 479) + "…";
  EXPECT_THAT(out.Stdout, HasSubstr("] poll greška (1/5), pauza 1s: " + shown + "\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("] poll greška (4/5), pauza 8s: " + shown + "\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("SESIJA ZAVRŠENA"));
  EXPECT_EQ(
      out.Stderr,
      "\nGreška: " + ("poll odustaje nakon 5 pokušaja: poll tasks failed: HTTP 500 " + text).substr(0, 480) + "…\n");
}

TEST(RelayFaultsE2E, IdentifiersThatAUrlCannotCarryAsTheyAre) {
  // A session and a task whose identifiers hold a space, a control byte and
  // letters beyond ASCII: every call still reaches them.
  const std::string sessionId = "sesija 7 \xC5\xBE";
  devRelay relay(
      {json::parse(R"([{"task_id":"zadatak 1\u0001","type":"diagnostic.basic_info"}])"), {"--session-id", sessionId}});
  agentProcess agent({{"-server", relay.url(), "-no-update", "-yes"}});
  auto results = relay.waitForResults(1, 30s);
  ASSERT_TRUE(agent.waitForStdout("[OK] Gotovo."));
  agent.signal(SIGINT);
  auto out = agent.wait(60s);
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_EQ(out.Stderr, "");  // the close reached the session too
  EXPECT_THAT(out.Stdout, HasSubstr("Session ID: " + sessionId + "\n"));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["session_id"], sessionId);
  EXPECT_EQ(results[0]["task_id"], "zadatak 1\x01");
  EXPECT_EQ(results[0]["status"], "ok");
}

}  // namespace
}  // namespace orvik::testing
