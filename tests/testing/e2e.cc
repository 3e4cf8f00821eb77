#include "testing/e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

extern char** environ;

namespace orvik::testing {
namespace fs = std::filesystem;

std::string agentPath() { return ORVIK_AGENT_PATH; }
std::string devRelayPath() { return ORVIK_DEV_RELAY_PATH; }
std::string sourceDir() { return ORVIK_SOURCE_DIR; }
std::string pwshPath() {
  fs::path p = fs::path(ORVIK_SOURCE_DIR) / "build" / "tools" / "pwsh" / "pwsh";
  return fs::exists(p) ? p.string() : "";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string builtPublicKey(const fs::path& buildDir) {
  std::ifstream in(buildDir / "CMakeCache.txt");
  // The prefix has to start the line, and what follows it is returned unchanged: a line ending in
  // "STRING=abc" gives "abc".
  const std::string prefix = "ORVIK_UPDATE_PUBLIC_KEY:STRING=";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return "";
}

int signRelease(const std::vector<std::string>& args) {
  std::string command = "'" + (fs::path(ORVIK_BINARY_DIR) / "sign-release").string() + "'";
  // The quotes keep an argument with spaces in one piece when the shell splits the command.
  for (const auto& a : args) command += " '" + a + "'";
  command += " >/dev/null";
  int rc = std::system(command.c_str());
  // std::system returns a wait status, not an exit code; -1 stands for a shell that did not exit
  // normally.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

double timeScale() {
  // Evaluated once, at the first call, so later changes of the variable have no effect. Text that
  // is no number reads as 0 and, like 0.5, ends up as 1.
  static const double scale = [] {
    const char* v = std::getenv("ORVIK_TEST_TIME_SCALE");
    double f = v ? std::atof(v) : 1.0;
    return f >= 1.0 ? f : 1.0;
  }();
  return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
  // Fractions of a millisecond are cut off: 200ms at a factor of 2.5 gives 500ms, and 3ms gives
  // 7ms.
  return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(d.count()) * timeScale()));
}

tempDir::tempDir() {
  std::string tmpl = (fs::temp_directory_path() / "orvik-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so the template must be a writable
  // string.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

tempDir::~tempDir() {
  // With an error code remove_all reports failures there instead of throwing out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path tempDir::write(const std::string& name, std::string_view content, bool executable) const {
  fs::path p = path_ / name;
  // The name may contain subfolders, which are created as needed.
  fs::create_directories(p.parent_path());
  {
    // The inner scope closes the file, so its content is written out before the mode changes and
    // the path is handed to a caller who may run it.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  if (executable) fs::permissions(p, fs::perms(0755));
  return p;
}

namespace {

// Starts a program with its three standard streams on pipes; returns its pid.
int spawnWithPipes(const std::vector<std::string>& argv, const std::vector<std::string>& env, int& in, int& out,
                   int& err, const fs::path& workingDir = {}) {
  int pin[2], pout[2], perr[2];
  if (pipe2(pin, O_CLOEXEC) || pipe2(pout, O_CLOEXEC) || pipe2(perr, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
  posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
  posix_spawn_file_actions_adddup2(&fa, perr[1], 2);
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workingDir.c_str());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(pin[0]);
  close(pout[1]);
  close(perr[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  in = pin[1];
  out = pout[0];
  err = perr[0];
  return pid;
}

// Drops each changed key from the inherited environment and then appends the new values, so a key
// is not listed twice. A value equal to kUnset is dropped without being appended, which removes
// the variable.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const auto& [k, v] : changes) replaced = replaced || k == key;
    if (!replaced) env.push_back(kv);
  }
  for (const auto& [k, v] : changes) {
    if (v != kUnset) env.push_back(k + "=" + v);
  }
  return env;
}

}  // namespace

// ---- devRelay ----

devRelay::devRelay(const devRelayOptions& options) : dir_(std::make_unique<tempDir>()) {
  // Port 0 lets the system choose a free port; the relay's first line tells which one it got.
  std::vector<std::string> argv = {devRelayPath(), "--port", "0", "--quiet"};
  // The file lives in dir_, which is a member so that it lasts as long as the relay.
  auto tasks = dir_->write("tasks.json", options.Tasks.dump());
  argv.push_back("--tasks");
  argv.push_back(tasks.string());
  for (const auto& a : options.Args) argv.push_back(a);
  int in, out, err;
  pid_ = spawnWithPipes(argv, environmentWith({}), in, out, err);
  close(in);
  close(err);
  // The first line is "dev-relay listening on http://127.0.0.1:PORT".
  std::string line;
  // Reading blocks until the relay has printed its line, which also makes the constructor wait for
  // it to be up. If the relay exits early, the loop ends at the end of the stream and the partial
  // line goes into the exception.
  char c;
  while (read(out, &c, 1) == 1 && c != '\n') line += c;
  // Keep draining its output so it never blocks on a full pipe.
  std::thread([out] {
    // The thread uses only its own copy of the descriptor, so it may outlive this object; it ends
    // when the stream does.
    char buf[4096];
    while (read(out, buf, sizeof buf) > 0) {
    }
    close(out);
  }).detach();
  auto pos = line.find("http://");
  if (pos == std::string::npos) throw std::runtime_error("dev-relay did not start: " + line);
  url_ = line.substr(pos);
  port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
}

devRelay::~devRelay() {
  if (pid_ > 0) {
    // The process is stopped and reaped here, before the members, and with them the task folder,
    // are destroyed.
    kill(pid_, SIGTERM);
    int st;
    waitpid(pid_, &st, 0);
  }
}

std::string devRelay::get(const std::string& path) const {
  httplib::Client cli("127.0.0.1", port_);
  auto res = cli.Get(path);
  if (!res || res->status != 200) throw std::runtime_error("dev-relay GET " + path + " failed");
  return res->body;
}

nlohmann::json devRelay::results() const { return nlohmann::json::parse(get("/admin/results")); }

nlohmann::json devRelay::requests() const { return nlohmann::json::parse(get("/admin/requests")); }

// At the deadline this returns what has arrived, possibly fewer than count, so callers must check
// the size. The results are fetched at least once, even with a zero timeout.
nlohmann::json devRelay::waitForResults(size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  for (;;) {
    auto r = results();
    if (r.size() >= count || std::chrono::steady_clock::now() > deadline) return r;
    std::this_thread::sleep_for(50ms);
  }
}

void devRelay::queueTasks(const std::string& sessionId, const nlohmann::json& tasks) const {
  httplib::Client cli("127.0.0.1", port_);
  auto res = cli.Post(("/admin/sessions/" + sessionId + "/tasks").c_str(), tasks.dump(), "application/json");
  if (!res || res->status != 200) throw std::runtime_error("dev-relay queue failed");
}

// ---- agentProcess ----

struct agentProcess::state {
  // Guards Out, Err and Done. The reader thread notifies Cv after changing them, and waiters check
  // them again under this lock.
  std::mutex Mu;
  std::condition_variable Cv;
  std::string Out, Err;
  bool Done = false;
  std::thread Reader;
};

agentProcess::agentProcess(const agentOptions& options) : state_(std::make_shared<state>()) {
  std::vector<std::string> argv = options.Launcher;
  argv.push_back(options.Executable.empty() ? agentPath() : options.Executable);
  for (const auto& a : options.Args) argv.push_back(a);
  int in, out, err;
  pid_ = spawnWithPipes(argv, environmentWith(options.Env), in, out, err, options.WorkingDir);
  if (!options.Stdin.empty()) {
    [[maybe_unused]] ssize_t n = ::write(in, options.Stdin.data(), options.Stdin.size());
  }
  if (options.CloseStdin) {
    close(in);
  } else {
    // Kept open (and leaked) so the agent sees no end of input.
  }
  auto st = state_;
  st->Reader = std::thread([st, out, err] {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = 2;
    char buf[65536];
    while (open > 0) {
      if (poll(fds, 2, -1) < 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !fds[i].revents) continue;
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
          continue;
        }
        std::lock_guard lock(st->Mu);
        (i == 0 ? st->Out : st->Err).append(buf, static_cast<size_t>(n));
        st->Cv.notify_all();
      }
    }
    std::lock_guard lock(st->Mu);
    st->Done = true;
    st->Cv.notify_all();
  });
}

agentProcess::~agentProcess() {
  // wait() sets pid_ to -1 after reaping, so a process already waited for is not signalled again.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  // A descendant that outlives the agent (under Wine, a Wine service started
  // by its first process) may hold the streams open for good: the reader then
  // keeps only its shared state.
  bool done;
  {
    std::unique_lock lock(state_->Mu);
    done = state_->Cv.wait_for(lock, 5s, [&] { return state_->Done; });
  }
  // A std::thread destroyed while joinable ends the program, so it is either joined or detached.
  // Joining without Done could block for as long as a descendant holds the streams.
  if (state_->Reader.joinable()) {
    if (done) {
      state_->Reader.join();
    } else {
      state_->Reader.detach();
    }
  }
}

bool agentProcess::waitForStdout(std::string_view needle, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->Mu);
  return state_->Cv.wait_for(lock, scaled(timeout), [&] {
    return state_->Out.find(needle) != std::string::npos || state_->Done;
  }) && state_->Out.find(needle) != std::string::npos;
}

std::string agentProcess::stdoutSoFar() const {
  std::lock_guard lock(state_->Mu);
  return state_->Out;
}

// For use before wait(), which gives up the pid.
void agentProcess::signal(int sig) const { kill(pid_, sig); }

agentOutcome agentProcess::wait(std::chrono::milliseconds timeout) {
  agentOutcome outcome;
  auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  int status = 0;
  for (;;) {
    // WNOHANG returns at once while the agent runs, which lets the loop watch the deadline.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      outcome.Finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      // Reaps the killed agent; Finished stays false, so its status is not reported as an exit
      // code.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
  // An exit with code 3 gives Finished true and ExitCode 3. An end by a signal gives Finished
  // false and leaves ExitCode at -1.
  if (outcome.Finished && WIFEXITED(status)) outcome.ExitCode = WEXITSTATUS(status);
  if (outcome.Finished && !WIFEXITED(status)) outcome.Finished = false;
  // Streams may outlive the process in a descendant; give them a moment.
  {
    std::unique_lock lock(state_->Mu);
    // Waits for the reader to collect what is still in the pipes. After 5s the output so far is
    // copied, even if a stream is still open.
    state_->Cv.wait_for(lock, 5s, [&] { return state_->Done; });
    outcome.Stdout = state_->Out;
    outcome.Stderr = state_->Err;
  }
  return outcome;
}

agentOutcome runAgent(const agentOptions& options, std::chrono::milliseconds timeout) {
  agentProcess p(options);
  return p.wait(timeout);
}

}  // namespace orvik::testing
