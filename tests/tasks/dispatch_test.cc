#include "tasks/dispatch.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "tasks/catalogue.h"
#include "tasks/fixed_tasks.h"
#include "testing/task_specs.h"

namespace orvik {
namespace {

// The same text that commandSpecsFor gives for an unknown type in the catalogue tests; here it
// must arrive unchanged in the result's Error.
constexpr const char* kUnsupported = "Task type is not supported by this agent";

TEST(DispatchTest, HumanLabel) {
  EXPECT_EQ(humanLabel("diagnostic.disk_status"), "Provjeravam diskove");
  EXPECT_EQ(humanLabel("action.show_message"), "Prikazujem poruku od ORVIK IT-a");
  // Types that miss the exact lookup get a general label instead of an empty one, so there is text
  // to show for them too.
  for (const char* type : {"Diagnostic.dns_test", " diagnostic.dns_test", "", "diagnostic.unknown"}) {
    EXPECT_EQ(humanLabel(type), "Izvršavam dijagnostiku") << "[" << type << "]";
  }
}

// The type decides before the parameters or the timeout matter: null, a list, a string, a nested
// object and a timeout of -1 all give the same answer. The type "\xFF\xFE" is not valid UTF-8 and
// must be turned down like the others.
TEST(DispatchTest, UnknownTypesAreUnsupportedWhateverTheirParameters) {
  for (const char* type : {"Diagnostic.dns_test", " diagnostic.dns_test", "", "repair.format_disk", "\xFF\xFE"}) {
    for (const auto& params : {nlohmann::json(), nlohmann::json::array({1, 2}), nlohmann::json("text"),
                               nlohmann::json{{"service_name", nlohmann::json::object()}}}) {
      auto r = executeAgentTask(agentTask{"t", type, "", -1, params}, false);
      EXPECT_EQ(r.Status, "unsupported") << "[" << type << "]";
      EXPECT_EQ(r.Output, "");
      EXPECT_EQ(r.Error, kUnsupported);
    }
  }
}

TEST(DispatchTest, RejectedParametersGiveAnErrorResult) {
  struct {
    const char* Type;
    nlohmann::json Parameters;
    const char* Error;
  } cases[] = {
      {"repair.reboot", {{"delay_seconds", "soon"}}, "delay_seconds must be an integer"},
      {"repair.close_app", nullptr, "repair.close_app: diagnostic.app_probe requires app_name"},
      {"repair.restart_adapter", {{"adapter_name", 7}}, "repair.restart_adapter: adapter_name is required"},
      {"repair.restart_service", nullptr, "repair.restart_service requires parameter service_name"},
      {"repair.restart_service", {{"service_name", "a b"}}, "repair.restart_service requires parameter service_name"},
      {"repair.set_default_printer",
       {{"printer_name", "x"}},
       "repair.set_default_printer: printer_name invalid (same rules as app_name): app_name must be 2-80 characters"},
      {"action.show_message", nlohmann::json::array({"text"}), "text parameter is required"},
      {"diagnostic.network_path", {{"target", "srv"}, {"ports", {{"a", 1}}}}, "ports parameter must be a list"},
      {"diagnostic.service_deep", {{"service_name", nlohmann::json::object()}}, "service_name parameter is required"},
      {"diagnostic.license_server", {{"vendor", "x"}}, "vendor must be one of allplan, radimpex, autocad"},
      {"repair.clean_temp_files", {{"max_age_hours", 1e308}}, "max_age_hours must be an integer"},
      {"diagnostic.app_status", {{"app_name", "a|b"}}, "app_name contains unsupported character '|'"},
      {"diagnostic.app_probe", "Word", "diagnostic.app_probe requires app_name"},
  };
  for (const auto& c : cases) {
    auto r = executeAgentTask(agentTask{"t", c.Type, "", 5, c.Parameters}, false);
    EXPECT_EQ(r.Status, "error") << c.Type;
    EXPECT_EQ(r.Output, "") << c.Type;
    EXPECT_EQ(r.Error, c.Error) << c.Type;
  }
}

TEST(DispatchTest, BasicInfoAnswersAtOnceWithoutReportHead) {
  setenv("USERPROFILE", R"(C:\Users\demo)", 1);
  // This task must not depend on its timeout: negative, zero and both extreme values give the same
  // quick "ok", as does a parameter list where an object would be usual.
  for (int64_t timeout : {int64_t{-7}, int64_t{0}, int64_t{1}, INT64_MAX, INT64_MIN}) {
    auto begin = std::chrono::steady_clock::now();
    auto r = executeAgentTask(agentTask{"t", "diagnostic.basic_info", "", timeout, nlohmann::json::array()}, false);
    // steady_clock doesn't jump when the system time is adjusted, so the measured time can't be
    // distorted by that.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    EXPECT_EQ(r.Status, "ok");
    EXPECT_EQ(r.Error, "");
    // The text starts directly with the app line, while tasks that run commands start with "# "
    // and their report name.
    EXPECT_EQ(r.Output.rfind("app=ORVIK Assistant\n", 0), 0u) << r.Output;
  }
  unsetenv("USERPROFILE");
}

TEST(DispatchTest, BasicInfoText) {
  // With the variable unset, the user_home line must still be there, with nothing after the equals
  // sign.
  unsetenv("USERPROFILE");
  std::string text = basicInfoText();
  std::regex shape(
      "app=ORVIK Assistant\n"
      "version=0\\.9\\.0\n"
      "hostname=[^\n]*\n"
      "runtime=[a-z]+/[a-z0-9]+\n"
      "user_home=\n"
      "time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})\n");
  // regex_match has to cover the whole text, so an extra line, a different order or a missing
  // final newline fails. The host name may be empty, since its value depends on the machine.
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
#if defined(__linux__) && defined(__x86_64__)
  // Fixes the spelling of the platform: x86-64 is reported as "amd64". "x86_64" would already fail
  // the pattern above, which allows no underscore.
  EXPECT_NE(text.find("\nruntime=linux/amd64\n"), std::string::npos);
#endif
  setenv("USERPROFILE", R"(D:\Profiles\demo)", 1);
  // The newlines on both sides tie the match to one complete line, and the backslashes of the path
  // must come out single, not escaped.
  EXPECT_NE(basicInfoText().find("\nuser_home=D:\\Profiles\\demo\n"), std::string::npos);
  unsetenv("USERPROFILE");
}

// A fixed task through a fake cmd on PATH, with bad input around it: a huge
// timeout and parameters of the wrong shape, which fixed tasks ignore.
class DispatchWithFakeToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char dirTemplate[] = "/tmp/orvik-dispatch-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir_ = dirTemplate;
    // Copied into a string before setenv changes the variable. A null from getenv must not reach
    // std::string, hence the fallback to "".
    oldPath_ = getenv("PATH") ? getenv("PATH") : "";
    // The temporary directory comes first so that its fake tools are found before others of the
    // same name. The system directories stay, because the fakes call programs such as sleep.
    setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  void writeCmd(const std::string& body) {
    // The stream is a temporary and is closed at the end of this statement. The script is thus
    // fully written before it is started, and Linux refuses to execute a file that is still open
    // for writing.
    std::ofstream(dir_ / "cmd") << "#!/bin/sh\n" << body;
    // A newly created file has no execute permission, and without it the fake could not be
    // started.
    std::filesystem::permissions(dir_ / "cmd", std::filesystem::perms::owner_all);
  }

  std::filesystem::path dir_;
  std::string oldPath_;
};

TEST_F(DispatchWithFakeToolsTest, FixedTaskRunsItsSectionsInOrder) {
  writeCmd("printf '%s|' \"$@\"\n");
  auto r =
      executeAgentTask(agentTask{"t", "diagnostic.network_info", "", INT64_MAX, nlohmann::json::array({1})}, false);
  EXPECT_EQ(r.Status, "ok");
  EXPECT_EQ(std::regex_replace(r.Output, std::regex("Duration: [0-9hms.]+\n"), "Duration: D\n"),
            "# network\n\n"
            "## ipconfig-all\nCommand: cmd ipconfig-all\nDuration: D\nStatus: ok\n\n--- STDOUT ---\n/c|ipconfig /all|"
            "\n--- STDERR ---\n\n\n"
            "## route\nCommand: cmd route\nDuration: D\nStatus: ok\n\n--- STDOUT ---\n/c|route print|"
            "\n--- STDERR ---\n\n\n");
}

TEST_F(DispatchWithFakeToolsTest, TaskWhoseCommandsAllTimeOutIsStillOk) {
  // exec lets sleep take over the shell's process, so ending that one process also ends the sleep.
  // The line echoed first shows that output written before the timeout is kept.
  writeCmd("echo waiting; exec sleep 30\n");
  auto r = executeAgentTask(agentTask{"t", "diagnostic.dns_test", "", 1, nullptr}, false);
  // "ok" says that the report was made, not that its commands succeeded; each section carries its
  // own status. The limit of 1 second applies to each command, so both sections show "timeout
  // after 1s".
  EXPECT_EQ(r.Status, "ok");
  EXPECT_EQ(r.Error, "");
  for (const char* section : {"## nslookup-google\n", "## ping-cloudflare-dns\n"}) {
    auto at = r.Output.find(section);
    ASSERT_NE(at, std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("Status: timeout after 1s\n\n--- STDOUT ---\nwaiting\n", at), std::string::npos)
        << r.Output;
  }
}

// Each parameterised type through the dispatcher: accepted parameters run
// exactly the builder's command, under the task's report name; rejected ones
// run nothing at all.
TEST_F(DispatchWithFakeToolsTest, ParameterisedTasksRunTheirCommandOrNothing) {
  const std::string ranFile = (dir_ / "ran").string();
  for (const char* tool : {"cmd", "powershell"}) {
    std::ofstream(dir_ / tool) << "#!/bin/sh\necho x >> '" << ranFile << "'\nprintf '[%s]' \"$@\"\n";
    std::filesystem::permissions(dir_ / tool, std::filesystem::perms::owner_all);
  }
  struct {
    const char* Type;
    nlohmann::json Parameters;
    const char* Report;  // empty when rejected
    const char* Section;
    const char* Program;
  } cases[] = {
      {"repair.reboot", {{"delay_seconds", 45}}, "reboot", "reboot", "cmd"},
      {"repair.reboot", {{"delay_seconds", 45.5}}, ""},
      {"repair.close_app", {{"app_name", "My App"}}, "close-app", "close-app-My-App", "powershell"},
      {"repair.close_app", {{"app_name", "My&App"}}, ""},
      {"repair.restart_adapter", {{"adapter_name", "Wi-Fi"}}, "restart-adapter", "restart-adapter", "powershell"},
      {"repair.restart_adapter", {{"adapter_name", "Wi-Fi\""}}, ""},
      {"repair.restart_service",
       {{"service_name", "Spooler"}},
       "restart-service",
       "restart-service-Spooler",
       "powershell"},
      {"repair.restart_service", {{"service_name", "Spooler;calc"}}, ""},
      {"repair.set_default_printer",
       {{"printer_name", "HP 1"}},
       "set-default-printer",
       "set-default-printer",
       "powershell"},
      {"repair.set_default_printer", {{"printer_name", "HP\n1"}}, ""},
      {"action.show_message", {{"text", "Pozdrav 'x' \"y\""}}, "show-message", "show-message", "powershell"},
      {"action.show_message", {{"text", "x"}, {"icon", "stop"}}, ""},
      {"diagnostic.network_path",
       {{"target", "srv"}, {"ports", nlohmann::json::array({443})}},
       "network-path",
       "network-path-srv",
       "powershell"},
      {"diagnostic.network_path", {{"target", "srv&calc"}}, ""},
      {"diagnostic.service_deep", {{"service_name", "Spooler"}}, "service-deep", "service-deep-Spooler", "powershell"},
      {"diagnostic.service_deep", {{"service_name", "Spooler'"}}, ""},
      {"diagnostic.license_server",
       {{"vendor", "radimpex"}},
       "license-server",
       "license-server-radimpex",
       "powershell"},
      {"diagnostic.license_server", {{"vendor", "radimpex"}, {"target", "$(calc)"}}, ""},
      {"repair.clean_temp_files", nullptr, "clean-temp-files", "clean-temp-files", "powershell"},
      {"repair.clean_temp_files", {{"dry_run", "no"}}, ""},
      {"diagnostic.app_status", {{"app_name", "Word"}}, "app-status", "app-status-Word", "powershell"},
      {"diagnostic.app_status", {{"app_name", "W"}}, ""},
      {"diagnostic.app_probe", {{"app_name", "Word"}}, "app-probe", "app-probe-Word", "powershell"},
      {"diagnostic.app_probe", {{"app_name", "Wo\trd"}}, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(ranFile);
    const agentTask task{"t", c.Type, "", 5, c.Parameters};
    auto r = executeAgentTask(task, false);
    if (std::string_view(c.Report).empty()) {
      EXPECT_EQ(r.Status, "error") << c.Type << " " << c.Parameters.dump();
      EXPECT_NE(r.Error, "") << c.Type;
      EXPECT_EQ(r.Output, "") << c.Type;
      EXPECT_FALSE(std::filesystem::exists(ranFile)) << c.Type << ": a command ran";
      continue;
    }
    auto specs = testing::commandSpecsFor(task);
    ASSERT_TRUE(specs && specs->size() == 1) << c.Type;
    std::string args;
    for (const auto& arg : specs->front().Args) args += "[" + arg + "]";
    EXPECT_EQ(r.Status, "ok") << c.Type;
    EXPECT_EQ(r.Error, "") << c.Type;
    EXPECT_EQ(std::regex_replace(r.Output, std::regex("Duration: [0-9hms.]+\n"), "Duration: D\n"),
              "# " + std::string(c.Report) + "\n\n## " + c.Section + "\nCommand: " + c.Program + " " + c.Section +
                  "\nDuration: D\nStatus: ok\n\n--- STDOUT ---\n" + args + "\n--- STDERR ---\n\n\n")
        << c.Type;
  }
}

}  // namespace
}  // namespace orvik
