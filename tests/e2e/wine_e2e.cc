/*
 * Builds the command lines, paths and environments with which the end-to-end tests run a Windows
 * .exe through Wine. The paths derive from ORVIK_WINE_EXE, read anew on each call, and the helper
 * programs are looked for in the same folder. For tests that need Wine's own network tools gone, a
 * single prefix copy is built lazily and shared by later callers in the process.
 */
#include "e2e/wine_e2e.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace orvik::testing {
namespace fs = std::filesystem;

std::string wineAgentPath() {
  const char* exe = std::getenv("ORVIK_WINE_EXE");
  return exe ? fs::absolute(exe).string() : "";
}

// With ORVIK_WINE_EXE unset this is an empty path, so wineToolPath() becomes a bare relative file
// name.
fs::path wineBuildDir() { return fs::path(wineAgentPath()).parent_path(); }

std::string wineToolPath() { return (wineBuildDir() / "orvik_wine_tool.exe").string(); }

std::string windowsPath(const fs::path& path) {
  // For example, /tmp/a/b becomes Z:\tmp\a\b; a relative path is first resolved against the
  // current directory.
  std::string out = "Z:" + fs::absolute(path).string();
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

namespace {

// wine from PATH (the harness starts programs by their full path).
std::string wineProgram() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(pos, end - pos)) / "wine";
    // An empty PATH entry gives a candidate without a parent and is skipped, so the current
    // directory is not searched.
    if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    pos = end + 1;
  }
  return "/usr/bin/wine";
}

}  // namespace

agentOptions wineAgent(std::vector<std::string> args, std::string stdinText) {
  agentOptions o;
  o.Launcher = {wineProgram()};
  o.Executable = wineAgentPath();
  o.Args = std::move(args);
  o.Stdin = std::move(stdinText);
  return o;
}

namespace {

// A shell word in single quotes.
std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so the word is closed and reopened around it:
  // it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class toolFreePrefix {
 public:
  toolFreePrefix() {
    const char* ready = std::getenv("WINEPREFIX");
    // path_ stays empty here, which tells the destructor that there is nothing to stop or delete.
    if (ready == nullptr || wineAgentPath().empty()) return;
    path_ = wineBuildDir() / "wineprefix-without-tools";
    std::error_code ec;
    fs::remove_all(path_, ec);  // left by a run that did not end
    // Links are copied as links: a prefix's dosdevices usually links z: to the root, and following
    // it would copy the whole file system.
    fs::copy(ready, path_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
      failure_ = "copy " + std::string(ready) + ": " + ec.message();
      return;
    }
    const fs::path windows = path_ / "drive_c" / "windows";
    for (const char* folder : {"system32", "syswow64"}) {
      for (const char* tool : {"ipconfig.exe", "ping.exe", "netsh.exe", "shutdown.exe"}) {
        fs::remove(windows / folder / tool, ec);
      }
    }
    if (fs::exists(windows / "system32" / "ping.exe")) failure_ = "ping.exe is still in the copy";
    // A server of its own that stays, as scripts/test-windows does for the
    // main prefix, so that no run waits for a server to let its pipes go.
    run("wineserver -p");
    run("wine cmd /c exit 0");
  }
  ~toolFreePrefix() {
    if (path_.empty()) return;
    // The server must stop before its folder is deleted; run() sets WINEPREFIX, so only this
    // copy's server is addressed.
    run("wineserver -k");
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  toolFreePrefix(const toolFreePrefix&) = delete;
  toolFreePrefix& operator=(const toolFreePrefix&) = delete;

  const fs::path& path() const { return path_; }
  const std::string& failure() const { return failure_; }

 private:
  void run(const std::string& command) const {
    std::string line = "WINEPREFIX=" + shellQuoted(path_.string()) + " " + command + " </dev/null >/dev/null 2>&1";
    (void)std::system(line.c_str());
  }
  fs::path path_;
  std::string failure_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> toolFreeWineEnv() {
  static toolFreePrefix prefix;
  EXPECT_FALSE(prefix.path().empty()) << "WINEPREFIX is not set";
  EXPECT_EQ(prefix.failure(), "");
  return {{"WINEPREFIX", prefix.path().string()}};
}

}  // namespace orvik::testing
