#pragma once

// Helpers for end-to-end tests: the real agent binary against the development
// relay, with scripted standard input, environment and signals.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvik::testing {

using namespace std::chrono_literals;

std::string agentPath();     // build/orvik-assistant
std::string devRelayPath();  // the development relay binary
std::string sourceDir();     // the repository's top folder
std::string pwshPath();      // PowerShell 7 for script tests; empty if missing

// The whole content of a file (empty when it cannot be read).
std::string readFile(const std::filesystem::path& path);

// The update key a build was made with, from the CMake cache in buildDir;
// empty when it has none.
std::string builtPublicKey(const std::filesystem::path& buildDir);
// Runs the release tool (sign-release) with args, its output dropped;
// returns its exit code.
int signRelease(const std::vector<std::string>& args);

// Slow builds (ThreadSanitizer) set ORVIK_TEST_TIME_SCALE to a factor (at
// least 1) by which the harness stretches every wait it is given; unset, it
// is 1. A bound that tells a fault from a slow run (an end well before one of
// the agent's own time limits) is not stretched: it would stop showing it.
double timeScale();
std::chrono::milliseconds scaled(std::chrono::milliseconds d);

// A temporary folder removed with everything in it at destruction.
class tempDir {
 public:
  tempDir();
  ~tempDir();
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file (mode 0755 when executable) and returns its path.
  std::filesystem::path write(const std::string& name, std::string_view content, bool executable = false) const;

 private:
  std::filesystem::path path_;
};

struct devRelayOptions {
  nlohmann::json Tasks = nlohmann::json::array();  // queued for every new session
  std::vector<std::string> Args;                   // further flags, e.g. "--poll-status=500"
};

// The development relay, started on a free loopback port; stopped at
// destruction.
class devRelay {
 public:
  explicit devRelay(const devRelayOptions& options = {});
  ~devRelay();
  devRelay(const devRelay&) = delete;
  devRelay& operator=(const devRelay&) = delete;

  const std::string& url() const { return url_; }
  // Every result received so far, in order: objects with "session_id",
  // "task_id", "status", "output" and (when sent) "error".
  nlohmann::json results() const;
  // Waits until at least count results arrived; returns them all.
  nlohmann::json waitForResults(size_t count, std::chrono::milliseconds timeout = 60s) const;
  // Every request received so far: objects with "method", "path",
  // "has_secret" (bool) and "body".
  nlohmann::json requests() const;
  // Queues tasks for a session through the technician's side.
  void queueTasks(const std::string& sessionId, const nlohmann::json& tasks) const;

 private:
  std::string get(const std::string& path) const;
  int pid_ = -1;
  int port_ = 0;
  std::string url_;
  std::unique_ptr<tempDir> dir_;
};

struct agentOptions {
  std::vector<std::string> Args;
  std::string Stdin;       // written to the agent's standard input
  bool CloseStdin = true;  // then standard input is closed (end of input)
  // Environment variables set for the agent (over the test's own); a value
  // of nullopt-like "\x01unset" removes the variable.
  std::vector<std::pair<std::string, std::string>> Env;
  std::string Executable;  // default: agentPath()
  // Started through this program with the executable as its first argument
  // (e.g. wine for the Windows build); empty: the executable directly.
  std::vector<std::string> Launcher;
  // The agent's working folder; empty: the test's own.
  std::filesystem::path WorkingDir;
};

inline constexpr const char* kUnset = "\x01unset";

struct agentOutcome {
  std::string Stdout;
  std::string Stderr;
  int ExitCode = -1;      // -1 when killed or still running
  bool Finished = false;  // ended by itself before the time limit
};

// A running agent. Its output is collected while it runs.
class agentProcess {
 public:
  explicit agentProcess(const agentOptions& options);
  ~agentProcess();  // kills the agent if it still runs
  agentProcess(const agentProcess&) = delete;
  agentProcess& operator=(const agentProcess&) = delete;

  // Waits until the standard output so far contains needle.
  bool waitForStdout(std::string_view needle, std::chrono::milliseconds timeout = 30s);
  std::string stdoutSoFar() const;
  void signal(int sig) const;
  // Waits for the end (killing the agent at the time limit) and returns all.
  agentOutcome wait(std::chrono::milliseconds timeout = 120s);
  int pid() const { return pid_; }

 private:
  struct state;
  std::shared_ptr<state> state_;
  int pid_ = -1;
};

// Runs the agent to its end.
agentOutcome runAgent(const agentOptions& options, std::chrono::milliseconds timeout = 120s);

}  // namespace orvik::testing
