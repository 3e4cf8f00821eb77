/*
 * Derives the paths of the .exe and its neighbours from ORVIK_WINE_EXE, read anew on each call,
 * and builds the options that start it through wine.
 */
#include "e2e/wine_e2e.h"

#include <unistd.h>

#include <cstdlib>

namespace orvik::testing {
namespace fs = std::filesystem;

std::string wineAgentPath() {
  const char* exe = std::getenv("ORVIK_WINE_EXE");
  return exe ? fs::absolute(exe).string() : "";
}

// With the variable unset this is an empty path, and wineToolPath() a bare relative file name.
fs::path wineBuildDir() { return fs::path(wineAgentPath()).parent_path(); }

std::string wineToolPath() { return (wineBuildDir() / "orvik_wine_tool.exe").string(); }

std::string windowsPath(const fs::path& path) {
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
    // Left at npos, end + 1 would wrap to 0 and restart the scan.
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(pos, end - pos)) / "wine";
    // An empty entry gives a relative "wine" and is skipped: "/a::/b" tries /a/wine, then /b/wine.
    if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    pos = end + 1;
  }
  return "/usr/bin/wine";
}

}  // namespace

// Tests may still replace Executable or set Env before the start.
agentOptions wineAgent(std::vector<std::string> args, std::string stdinText) {
  agentOptions o;
  o.Launcher = {wineProgram()};
  o.Executable = wineAgentPath();
  o.Args = std::move(args);
  o.Stdin = std::move(stdinText);
  return o;
}

}  // namespace orvik::testing
