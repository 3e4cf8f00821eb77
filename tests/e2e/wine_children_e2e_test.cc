// How orvik-assistant.exe starts the tools behind cmd, under Wine against the
// development relay: never from the folder the agent was started in, with
// the interpreter's line as cmd reads it, UTF-16 output read as text, and
// the console's code page given back at exit.
//
// The tools are stand-ins (tests/wine, in a prefix without Wine's own
// ipconfig, ping, netsh and shutdown): each adds a record of its start to
// tools-ran.txt beside itself. Nothing is contacted but 127.0.0.1.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_e2e.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The tools that the fixed tasks and repair.reboot run behind cmd.
const char* const kTools[] = {"ipconfig", "route", "nslookup", "ping", "netsh", "sfc", "shutdown"};

// Every fixed task of the command-interpreter form, then the reboot, and the
// tools each runs, in order.
const json& interpreterTasks() {
  static const json tasks = json::parse(R"([
      {"task_id":"network","type":"diagnostic.network_info","timeout_seconds":30},
      {"task_id":"dns","type":"diagnostic.dns_test","timeout_seconds":30},
      {"task_id":"flush","type":"repair.flush_dns","timeout_seconds":30},
      {"task_id":"sfc","type":"repair.sfc_scan","timeout_seconds":30},
      {"task_id":"winsock","type":"repair.reset_winsock","timeout_seconds":30},
      {"task_id":"renew","type":"repair.release_renew_ip","timeout_seconds":30},
      {"task_id":"reboot","type":"repair.reboot","parameters":{"delay_seconds":600},"timeout_seconds":30}])");
  return tasks;
}
const std::vector<std::string> kToolsInOrder = {"ipconfig", "route", "nslookup", "ping",     "ipconfig",
                                                "sfc",      "netsh", "ipconfig", "ipconfig", "shutdown"};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One start of a stand-in, from tools-ran.txt.
struct toolRun {
  std::string Tool;
  std::string Cwd;
  std::string NoDefaultCurrentDirectoryInExePath;
  std::vector<std::string> Args;
};

std::vector<toolRun> toolRuns(const fs::path& file) {
  std::vector<toolRun> runs;
  std::istringstream in(readFile(file));
  toolRun run;
  for (std::string line; std::getline(in, line);) {
    auto value = [&](const char* key) { return line.substr(std::string(key).size()); };
    if (line.rfind("tool=", 0) == 0) run.Tool = value("tool=");
    if (line.rfind("cwd=", 0) == 0) run.Cwd = value("cwd=");
    if (line.rfind("NoDefaultCurrentDirectoryInExePath=", 0) == 0) {
      run.NoDefaultCurrentDirectoryInExePath = value("NoDefaultCurrentDirectoryInExePath=");
    }
    if (line.rfind("arg=", 0) == 0) run.Args.push_back(value("arg="));
    if (line == "end") {
      runs.push_back(run);
      run = {};
    }
  }
  return runs;
}

// One session: the tasks, then Ctrl+C; returns the results by task id.
std::map<std::string, json> runSession(const json& tasks, agentOptions options) {
  devRelay relay({tasks, {"--poll-interval", "1"}});
  options.Args = {"-server", relay.url(), "-no-update", "-yes"};
  agentProcess agent(options);
  auto got = relay.waitForResults(tasks.size(), 120s);
  agent.signal(SIGINT);
  auto out = agent.wait(60s);
  EXPECT_TRUE(out.Finished) << out.Stdout;
  std::map<std::string, json> byId;
  for (const auto& r : got) byId[r["task_id"]] = r;
  return byId;
}

// The sessions of every interpreter task, once with planted copies of each
// kind (.com, .exe, .bat, .cmd) of every tool in the agent's working folder,
// run side by side; the stand-ins on WINEPATH are what must run.
class WineChildrenE2E : public ::testing::Test {
 protected:
  struct session {
    std::string Extension;
    std::unique_ptr<tempDir> Planted;  // the agent's working folder
    std::unique_ptr<tempDir> Tools;    // on WINEPATH
    std::map<std::string, json> Results;
  };

  static void SetUpTestSuite() {
    if (wineAgentPath().empty()) return;
    auto env = toolFreeWineEnv();
    sessions_ = new std::vector<session>();
    std::vector<std::future<std::map<std::string, json>>> running;
    for (const char* extension : {".com", ".exe", ".bat", ".cmd"}) {
      session s{extension, std::make_unique<tempDir>(), std::make_unique<tempDir>(), {}};
      for (const char* tool : kTools) {
        fs::copy_file(wineToolPath(), s.Tools->path() / (std::string(tool) + ".exe"));
        const std::string name = std::string(tool) + extension;
        if (s.Extension == ".com" || s.Extension == ".exe") {
          fs::copy_file(wineToolPath(), s.Planted->path() / name);
        } else {
          s.Planted->write(name, "@echo PLANTED %~nx0 ran\r\n@echo planted> \"%~dp0planted-ran-%~nx0.txt\"\r\n");
        }
      }
      agentOptions options = wineAgent({});
      options.Env = env;
      options.Env.push_back({"WINEPATH", windowsPath(s.Tools->path())});
      options.WorkingDir = s.Planted->path();
      running.push_back(std::async(std::launch::async, runSession, interpreterTasks(), options));
      sessions_->push_back(std::move(s));
    }
    for (size_t i = 0; i < running.size(); ++i) (*sessions_)[i].Results = running[i].get();
  }
  static void TearDownTestSuite() {
    delete sessions_;
    sessions_ = nullptr;
  }
  void SetUp() override { ORVIK_REQUIRE_WINE(); }

  static std::vector<session>* sessions_;
};

std::vector<WineChildrenE2E::session>* WineChildrenE2E::sessions_ = nullptr;

// Started from Downloads, where a page may have left an ipconfig.bat: the
// tools behind cmd come from PATH, never from the agent's folder.
TEST_F(WineChildrenE2E, ToolsPlantedInTheWorkingFolderNeverRun) {
  for (const auto& s : *sessions_) {
    SCOPED_TRACE(s.Extension);
    ASSERT_EQ(s.Results.size(), interpreterTasks().size());
    for (const auto& [id, r] : s.Results) {
      SCOPED_TRACE(id);
      EXPECT_EQ(r["status"], "ok");
      const std::string output = r.value("output", "");
      EXPECT_THAT(output, Not(HasSubstr("PLANTED"))) << output;
      EXPECT_THAT(output, Not(HasSubstr("Status: error"))) << output;
      EXPECT_THAT(output, Not(HasSubstr("Status: timeout"))) << output;
    }
    // Each tool that ran was the stand-in on WINEPATH, each in its turn.
    std::vector<std::string> ran;
    for (const auto& run : toolRuns(s.Tools->path() / "tools-ran.txt")) ran.push_back(run.Tool);
    EXPECT_THAT(ran, ElementsAreArray(kToolsInOrder));
    // Nothing planted left a trace.
    for (const auto& entry : fs::directory_iterator(s.Planted->path())) {
      EXPECT_THAT(entry.path().filename().string(), Not(::testing::AnyOf(HasSubstr("planted-ran"), "tools-ran.txt")));
    }
  }
}

// What the tools see of their start: the system folder as their working
// folder, and the agent's NoDefaultCurrentDirectoryInExePath (Wine's cmd
// ignores it; on Windows it keeps cmd from its current folder).
TEST_F(WineChildrenE2E, ToolsStartInTheSystemFolderAndInheritTheSearchRule) {
  const auto runs = toolRuns((*sessions_)[0].Tools->path() / "tools-ran.txt");
  ASSERT_EQ(runs.size(), kToolsInOrder.size());
  for (const auto& run : runs) {
    SCOPED_TRACE(run.Tool);
    EXPECT_EQ(lower(run.Cwd), R"(c:\windows\system32)");
    EXPECT_EQ(run.NoDefaultCurrentDirectoryInExePath, "1");
  }
}

// The interpreter's line reaches it as written: the reboot notice is one
// argument of shutdown, and the release and renew both run.
TEST_F(WineChildrenE2E, InterpreterLineReachesTheToolsAsWritten) {
  for (const auto& s : *sessions_) {
    SCOPED_TRACE(s.Extension);
    const auto runs = toolRuns(s.Tools->path() / "tools-ran.txt");
    ASSERT_EQ(runs.size(), kToolsInOrder.size());
    const std::string notice = "ORVIK IT podrska: planirani restart racunala. Spremite otvorene dokumente.";
    EXPECT_THAT(runs[9].Args, ElementsAre("/r", "/t", "600", "/c", notice));
    EXPECT_THAT(runs[7].Args, ElementsAre("/release"));
    EXPECT_THAT(runs[8].Args, ElementsAre("/renew"));
    EXPECT_THAT(runs[0].Args, ElementsAre("/all"));
    EXPECT_THAT(runs[3].Args, ElementsAre("1.1.1.1", "-n", "4"));  // the stand-in: no echo request goes out
    const std::string renew = s.Results.at("renew").value("output", "");
    EXPECT_THAT(renew, HasSubstr("--- STDOUT ---\nstand-in ipconfig ran\r\nstand-in ipconfig ran\r\n\n")) << renew;
    const std::string reboot = s.Results.at("reboot").value("output", "");
    EXPECT_THAT(reboot, HasSubstr("## reboot\nCommand: cmd reboot\n")) << reboot;
  }
}

// A tool that writes UTF-16LE (as sfc does; here cmd /u, which writes it
// without a byte-order mark) reaches the report as text, and the text is
// redacted like any other: the planted user name never arrives.
TEST(WineToolOutputE2E, Utf16OutputArrivesAsRedactedText) {
  ORVIK_REQUIRE_WINE();
  tempDir tools;
  tools.write("sfc.bat",
              "@cmd /u /c echo Provjera: C:\\Users\\ivana.horvat\\AppData\\Local\\CBS.log gotova\r\n"
              "@echo obicni tekst 1>&2\r\n");
  agentOptions options = wineAgent({});
  options.Env = {{"WINEPATH", windowsPath(tools.path())}};
  auto results =
      runSession(json::parse(R"([{"task_id":"sfc","type":"repair.sfc_scan","timeout_seconds":30}])"), options);
  ASSERT_EQ(results.count("sfc"), 1u);
  const std::string output = results["sfc"].value("output", "");
  EXPECT_EQ(output.find('\0'), std::string::npos) << output;
  EXPECT_THAT(output, Not(HasSubstr("ivana.horvat"))) << output;
  // Each stream on its own: standard error stays what it was.
  EXPECT_THAT(output, HasSubstr("Status: ok\n\n--- STDOUT ---\nProvjera: C:\\Users\\<user>\\AppData\\Local\\CBS.log "
                                "gotova\r\n\n--- STDERR ---\nobicni tekst"))
      << output;
}

// A console under Wine: cmd on a pseudo-terminal, as a user's window.
class ptyConsole {
 public:
  ptyConsole() {
    // Raw from the start: before Wine's console has taken the terminal, the
    // line discipline would turn the Enter typed into a line feed.
    termios raw{};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B38400);
    winsize size{25, 120, 0, 0};
    pid_ = forkpty(&fd_, nullptr, &raw, &size);
    if (pid_ == 0) {
      execlp("wine", "wine", "cmd", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~ptyConsole() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  ptyConsole(const ptyConsole&) = delete;
  ptyConsole& operator=(const ptyConsole&) = delete;

  bool started() const { return pid_ > 0; }
  void type(const std::string& line) const {
    const std::string keys = line + "\r";
    [[maybe_unused]] ssize_t n = write(fd_, keys.data(), keys.size());
  }
  // Reads until the output holds count matches of pattern; returns them.
  std::vector<std::string> waitFor(const std::regex& pattern, size_t count, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + scaled(timeout);
    for (;;) {
      std::vector<std::string> found;
      for (std::sregex_iterator it(out_.begin(), out_.end(), pattern), last; it != last; ++it) {
        found.push_back(it->size() > 1 ? (*it)[1].str() : it->str());
      }
      if (found.size() >= count) return found;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return found;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return found;
      out_.append(buf, static_cast<size_t>(n));
    }
  }
  const std::string& output() const { return out_; }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
  std::string out_;
};

// The cmd window that started the agent keeps its code page: after help and
// after a session that ends with an error and the exit pause, chcp shows
// what it showed before, not 65001.
TEST(WineConsoleE2E, ConsoleCodePageIsGivenBackAtExit) {
  ORVIK_REQUIRE_WINE();
  devRelay refusing({json::array(), {"--start-status", "403"}});
  ptyConsole console;
  ASSERT_TRUE(console.started());
  const std::regex codePage(R"(Active code page: (\d+))");
  const std::string agent = windowsPath(wineAgentPath());

  ASSERT_EQ(console.waitFor(std::regex(R"([A-Z]:\\[^\r\n>]*>)"), 1, 60s).size(), 1u) << console.output();
  console.type("chcp");
  ASSERT_EQ(console.waitFor(codePage, 1, 60s).size(), 1u) << console.output();
  console.type(agent + " -h");
  ASSERT_EQ(console.waitFor(std::regex("Usage of connect:"), 1, 60s).size(), 1u) << console.output();
  console.type("chcp");
  ASSERT_EQ(console.waitFor(codePage, 2, 60s).size(), 2u) << console.output();
  console.type(agent + " -server " + refusing.url() + " -no-update -yes");
  ASSERT_EQ(console.waitFor(std::regex("Pritisnite Enter za izlaz"), 1, 60s).size(), 1u) << console.output();
  console.type("");
  console.type("chcp");
  auto pages = console.waitFor(codePage, 3, 60s);
  ASSERT_EQ(pages.size(), 3u) << console.output();
  EXPECT_NE(pages[0], "65001");
  EXPECT_EQ(pages[1], pages[0]);
  EXPECT_EQ(pages[2], pages[0]);
  console.type("exit");
}

}  // namespace
}  // namespace orvik::testing
