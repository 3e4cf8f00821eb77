#include "app/session_wiring.h"

#include <gtest/gtest.h>

#include "session/relay_client.h"

namespace orvik {
namespace {

using namespace std::chrono;

TEST(SessionWiringTest, PollInterval) {
  EXPECT_EQ(pollInterval(0), seconds(2));
  EXPECT_EQ(pollInterval(-7), seconds(2));
  EXPECT_EQ(pollInterval(1), seconds(1));
  EXPECT_EQ(pollInterval(30), seconds(30));
  // INT64_MAX seconds would overflow a 64-bit nanosecond count, so the ceiling matters.
  EXPECT_EQ(pollInterval(INT64_MAX), hours(24));
}

TEST(SessionWiringTest, StripTrailingSlashes) {
  EXPECT_EQ(stripTrailingSlashes("https://r.example//"), "https://r.example");
  EXPECT_EQ(stripTrailingSlashes("///"), "");
}

// Redaction comes before the cap: a secret across the cut is still replaced
// whole, and output that redaction brings under the limit is not cut.
TEST(SessionWiringTest, RunRedactAndCapRedactsBeforeCapping) {
  const std::string key = "AKIAIOSFODNN7EXAMPLE";  // 20 bytes, redacted to 18
  struct {
    const char* Name;
    std::string Output;
    bool Truncated;
  } cases[] = {
      {"a secret across the cut", std::string(kMaxOutputBytes - 5, 'a') + " " + key + " " + std::string(50, 'b'), true},
      {"redaction brings it under the limit", std::string(kMaxOutputBytes - 19, 'a') + " " + key, false},
  };
  for (const auto& c : cases) {
    ASSERT_GT(c.Output.size(), kMaxOutputBytes) << c.Name;
    taskResult got = runRedactAndCap(agentTask{"t1", "diagnostic.disk_status"}, false, {},
                                     [&](const agentTask&, bool, std::stop_token) {
                                       return taskResult{"ok", c.Output, "sent to ana@example.com"};
                                     });
    EXPECT_EQ(got.Status, "ok") << c.Name;
    EXPECT_EQ(got.Output.find("AKIA"), std::string::npos) << c.Name;
    EXPECT_EQ(got.Output.find("--- TRUNCATED") != std::string::npos, c.Truncated) << c.Name;
    EXPECT_EQ(got.Error.find("ana@example.com"), std::string::npos) << c.Name;
  }
}

// The run step gets the task, the argument setting and the stop as given.
TEST(SessionWiringTest, RunRedactAndCapPassesTheTaskOn) {
  std::stop_source stop;
  stop.request_stop();
  std::string seen;
  taskResult got = runRedactAndCap(agentTask{"t7", "repair.flush_dns"}, true, stop.get_token(),
                                   [&](const agentTask& t, bool showArguments, std::stop_token s) {
                                     seen = t.TaskID + " " + t.Type + (showArguments ? " args" : "") +
                                            (s.stop_requested() ? " stopped" : "");
                                     return taskResult{"error", "", "bad"};
                                   });
  EXPECT_EQ(seen, "t7 repair.flush_dns args stopped");
  EXPECT_EQ(got.Status, "error");
  EXPECT_EQ(got.Error, "bad");
}

}  // namespace
}  // namespace orvik
