// The process tree of a task under Wine, through the .exe: the stand-in tool
// (tests/wine), as route.exe behind cmd and with ORVIK_HEARTBEAT set, starts a
// grandchild that holds its streams and beats into a file for as long as it
// runs. The grandchild must end at the task's deadline, and with the agent
// however the agent ends.

#include <signal.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_e2e.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ContainsRegex;

uintmax_t beats(const fs::path& file) {
  std::error_code ec;
  auto n = fs::file_size(file, ec);
  return ec ? 0 : n;
}

// Whether the heartbeat goes on: it grows within a second.
bool stillBeating(const fs::path& file) {
  auto before = beats(file);
  std::this_thread::sleep_for(1s);
  return beats(file) != before;
}

struct WineProcessTreeE2E : ::testing::Test {
  void SetUp() override {
    ORVIK_REQUIRE_WINE();
    fs::copy_file(wineToolPath(), tools_.path() / "route.exe");
    heartbeat_ = tools_.path() / "heartbeat";
  }
  agentOptions options(const devRelay& relay) {
    agentOptions o = wineAgent({"-server", relay.url(), "-no-update", "-yes"});
    o.Env = {{"WINEPATH", windowsPath(tools_.path())}, {"ORVIK_HEARTBEAT", windowsPath(heartbeat_)}};
    return o;
  }
  tempDir tools_;
  fs::path heartbeat_;
};

TEST_F(WineProcessTreeE2E, GrandchildEndsAtTheDeadline) {
  devRelay relay({json::parse(R"([{"task_id":"a","type":"diagnostic.network_info","timeout_seconds":3}])")});
  agentProcess agent(options(relay));
  auto results = relay.waitForResults(1, 90s);
  const bool beating = stillBeating(heartbeat_);
  agent.signal(SIGINT);
  agent.wait(60s);
  ASSERT_EQ(results.size(), 1u) << agent.stdoutSoFar();
  EXPECT_GT(beats(heartbeat_), 0u) << "the grandchild never ran";
  EXPECT_FALSE(beating) << "the grandchild outlived the deadline";
  EXPECT_THAT(results[0]["output"].get<std::string>(),
              ContainsRegex("\n## route\nCommand: cmd route\nDuration: [^\n]+\nStatus: timeout after 3s\n\n"
                            "--- STDOUT ---\nstarted\r\n\n--- STDERR ---\n\n\n$"));
}

TEST_F(WineProcessTreeE2E, GrandchildEndsWithAKilledAgent) {
  // No chance to clean up: the job's last handle closes with the process,
  // and the job kills what is in it.
  devRelay relay({json::parse(R"([{"task_id":"a","type":"diagnostic.network_info","timeout_seconds":100}])")});
  agentProcess agent(options(relay));
  for (int i = 0; i < 600 && beats(heartbeat_) < 3; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GE(beats(heartbeat_), 3u) << agent.stdoutSoFar();
  agent.signal(SIGKILL);
  agent.wait(30s);
  bool beating = true;
  for (int i = 0; i < 10 && beating; ++i) beating = stillBeating(heartbeat_);
  EXPECT_FALSE(beating) << "the grandchild outlived the agent";
}

}  // namespace
}  // namespace orvik::testing
