#include "tasks/dispatch.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "tasks/catalogue.h"
#include "tasks/fixed_tasks.h"

namespace orvik {
namespace {

constexpr const char* kUnsupported = "Task type is not supported by this agent";

TEST(DispatchTest, HumanLabel) {
  EXPECT_EQ(humanLabel("diagnostic.disk_status"), "Provjeravam diskove");
  EXPECT_EQ(humanLabel("action.show_message"), "Prikazujem poruku od ORVIK IT-a");
  for (const char* type : {"Diagnostic.dns_test", " diagnostic.dns_test", "", "diagnostic.unknown"}) {
    EXPECT_EQ(humanLabel(type), "Izvršavam dijagnostiku") << "[" << type << "]";
  }
}

TEST(DispatchTest, UnknownTypesAreUnsupportedWhateverTheirParameters) {
  for (const char* type : {"Diagnostic.dns_test", " diagnostic.dns_test", "", "repair.format_disk", "\xFF\xFE"}) {
    for (const auto& params : {nlohmann::json(), nlohmann::json::array({1, 2}), nlohmann::json("text"),
                               nlohmann::json{{"service_name", nlohmann::json::object()}}}) {
      auto r = executeAgentTask(agentTask{"t", type, "", -1, params});
      EXPECT_EQ(r.Status, "unsupported") << "[" << type << "]";
      EXPECT_EQ(r.Output, "");
      EXPECT_EQ(r.Error, kUnsupported);
    }
  }
}

TEST(DispatchTest, ParameterisedTypesWithoutTheirBuilderAreUnsupported) {
  for (auto type : catalogueTypes()) {
    const catalogueEntry* entry = findCatalogueEntry(type);
    if (entry->Source != commandSource::builder || entry->Build != nullptr) continue;
    auto r = executeAgentTask(agentTask{"t", std::string(type), "", 5, nlohmann::json{{"x", 1}}});
    EXPECT_EQ(r.Status, "unsupported") << type;
    EXPECT_EQ(r.Output, "");
    EXPECT_EQ(r.Error, kUnsupported);
  }
}

TEST(DispatchTest, BasicInfoAnswersAtOnceWithoutReportHead) {
  setenv("USERPROFILE", R"(C:\Users\demo)", 1);
  for (int64_t timeout : {int64_t{-7}, int64_t{0}, int64_t{1}, INT64_MAX, INT64_MIN}) {
    auto begin = std::chrono::steady_clock::now();
    auto r = executeAgentTask(agentTask{"t", "diagnostic.basic_info", "", timeout, nlohmann::json::array()});
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    EXPECT_EQ(r.Status, "ok");
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Output.rfind("app=ORVIK Assistant\n", 0), 0u) << r.Output;
  }
  unsetenv("USERPROFILE");
}

TEST(DispatchTest, BasicInfoText) {
  unsetenv("USERPROFILE");
  std::string text = basicInfoText();
  std::regex shape(
      "app=ORVIK Assistant\n"
      "version=0\\.9\\.0\n"
      "hostname=[^\n]*\n"
      "runtime=[a-z]+/[a-z0-9]+\n"
      "user_home=\n"
      "time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})\n");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_NE(text.find("\nruntime=linux/amd64\n"), std::string::npos);
#endif
  setenv("USERPROFILE", R"(D:\Profiles\demo)", 1);
  EXPECT_NE(basicInfoText().find("\nuser_home=D:\\Profiles\\demo\n"), std::string::npos);
  unsetenv("USERPROFILE");
}

// A fixed task through a fake cmd on PATH, with bad input around it: a huge
// timeout and parameters of the wrong shape, which fixed tasks ignore.
class DispatchWithFakeToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/orvik-dispatch-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir_ = dirTemplate;
    oldPath_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  void writeCmd(const std::string& body) {
    std::ofstream(dir_ / "cmd") << "#!/bin/sh\n" << body;
    std::filesystem::permissions(dir_ / "cmd", std::filesystem::perms::owner_all);
  }

  std::filesystem::path dir_;
  std::string oldPath_;
};

TEST_F(DispatchWithFakeToolsTest, FixedTaskRunsItsSectionsInOrder) {
  writeCmd("printf '%s|' \"$@\"\n");
  auto r = executeAgentTask(agentTask{"t", "diagnostic.network_info", "", INT64_MAX, nlohmann::json::array({1})});
  EXPECT_EQ(r.Status, "ok");
  EXPECT_EQ(std::regex_replace(r.Output, std::regex("Duration: [0-9hms.]+\n"), "Duration: D\n"),
            "# network\n\n"
            "## ipconfig-all\nCommand: cmd ipconfig-all\nDuration: D\nStatus: ok\n\n--- STDOUT ---\n/c|ipconfig /all|"
            "\n--- STDERR ---\n\n\n"
            "## route\nCommand: cmd route\nDuration: D\nStatus: ok\n\n--- STDOUT ---\n/c|route print|"
            "\n--- STDERR ---\n\n\n");
}

TEST_F(DispatchWithFakeToolsTest, TaskWhoseCommandsAllTimeOutIsStillOk) {
  writeCmd("echo waiting; exec sleep 30\n");
  auto r = executeAgentTask(agentTask{"t", "diagnostic.dns_test", "", 1, nullptr});
  EXPECT_EQ(r.Status, "ok");
  EXPECT_EQ(r.Error, "");
  for (const char* section : {"## nslookup-google\n", "## ping-cloudflare-dns\n"}) {
    auto at = r.Output.find(section);
    ASSERT_NE(at, std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("Status: timeout after 1s\n\n--- STDOUT ---\nwaiting\n", at), std::string::npos)
        << r.Output;
  }
}

TEST(DispatchTest, TruncateResult) {
  const std::string notice = "\n\n--- TRUNCATED: output was 100001 bytes, kept first 100000 (relay limit) ---\n";
  struct {
    const char* Name;
    taskResult In;
    taskResult Want;
  } cases[] = {
      {"short", {"ok", "abc", ""}, {"ok", "abc", ""}},
      {"exactly at the limit", {"ok", std::string(100000, 'a'), ""}, {"ok", std::string(100000, 'a'), ""}},
      {"one byte over", {"ok", std::string(100001, 'b'), ""}, {"ok", std::string(100000, 'b') + notice, ""}},
      {"much longer",
       {"ok", std::string(250000, 'c'), "kept"},
       {"ok", std::string(100000, 'c') +
                  "\n\n--- TRUNCATED: output was 250000 bytes, kept first 100000 (relay limit) ---\n",
        "kept"}},
      {"long error untouched", {"error", "", std::string(200000, 'e')}, {"error", "", std::string(200000, 'e')}},
      {"unsupported", {"unsupported", "", kUnsupported}, {"unsupported", "", kUnsupported}},
      // The cut falls inside the two bytes of "č", which is split.
      {"cut inside a character",
       {"ok", std::string(99999, 'd') + "\xC4\x8D", ""},
       {"ok", std::string(99999, 'd') + "\xC4" + notice, ""}},
  };
  for (const auto& c : cases) {
    taskResult got = truncateResult(c.In);
    EXPECT_EQ(got.Status, c.Want.Status) << c.Name;
    EXPECT_EQ(got.Output, c.Want.Output) << c.Name;
    EXPECT_EQ(got.Error, c.Want.Error) << c.Name;
  }
}

}  // namespace
}  // namespace orvik
