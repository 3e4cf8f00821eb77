#include "platform/program_search.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace orvik::platform {
namespace {

bool isSeparator(char c, const programSearchRules& rules) { return c == '/' || (rules.Windows && c == '\\'); }

bool hasSeparator(std::string_view name, const programSearchRules& rules) {
  for (char c : name) {
    if (isSeparator(c, rules) || (rules.Windows && c == ':')) return true;
  }
  return false;
}

// POSIX: a leading slash. Windows: a drive with its root ("C:\", "C:/") or a
// UNC path ("\\server\share"); "C:tools" and "\tools" depend on the current
// drive's directory and count as relative.
bool isAbsolute(std::string_view path, const programSearchRules& rules) {
  if (!rules.Windows) return !path.empty() && path[0] == '/';
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      isSeparator(path[2], rules)) {
    return true;
  }
  return path.size() >= 2 && isSeparator(path[0], rules) && isSeparator(path[1], rules);
}

// The file names to try for name: the name itself when it already ends in
// one of the extensions (or there are none), otherwise the name with each
// extension in turn, as the Windows command interpreter does.
std::vector<std::string> candidateNames(std::string_view name, const programSearchRules& rules) {
  if (rules.Extensions.empty()) return {std::string(name)};
  size_t dot = name.rfind('.');
  size_t sep = name.find_last_of(rules.Windows ? "/\\:" : "/");
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
    for (const auto& ext : rules.Extensions) {
      if (equalFoldAscii(name.substr(dot), ext)) return {std::string(name)};
    }
  }
  std::vector<std::string> out;
  for (const auto& ext : rules.Extensions) out.push_back(std::string(name) + ext);
  return out;
}

std::string joinPath(std::string_view dir, std::string_view file, const programSearchRules& rules) {
  std::string out(dir);
  if (!isSeparator(out.back(), rules)) out += rules.Windows ? '\\' : '/';
  out += file;
  return out;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

std::vector<std::string> pathExtensions(std::string_view pathext) {
  if (pathext.empty()) pathext = ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= pathext.size()) {
    size_t end = pathext.find(';', pos);
    if (end == std::string_view::npos) end = pathext.size();
    std::string_view ext = pathext.substr(pos, end - pos);
    if (!ext.empty() && ext[0] == '.') out.emplace_back(ext);
    pos = end + 1;
  }
  return out;
}

result<std::string> findProgram(std::string_view name, std::string_view searchPath, const programSearchRules& rules,
                                const std::function<bool(const std::string&)>& isExecutable) {
  if (name.empty()) return fail("empty program name");

  if (hasSeparator(name, rules)) {
    if (!isAbsolute(name, rules)) {
      return fail(quoted(name) + " is a relative path; programs are not started relative to the current directory");
    }
    for (const auto& candidate : candidateNames(name, rules)) {
      if (isExecutable(candidate)) return candidate;
    }
    return fail(quoted(name) + ": no such executable file");
  }

  std::string relativeMatch;
  size_t pos = 0;
  while (pos <= searchPath.size()) {
    size_t end = searchPath.find(rules.ListSeparator, pos);
    if (end == std::string_view::npos) end = searchPath.size();
    std::string_view dir = searchPath.substr(pos, end - pos);
    pos = end + 1;
    // An empty entry stands for the current directory; like a relative one
    // it is only looked at to explain a failure.
    bool absolute = isAbsolute(dir, rules);
    if (!absolute && !relativeMatch.empty()) continue;
    for (const auto& candidate : candidateNames(name, rules)) {
      std::string path = joinPath(dir.empty() ? std::string_view(".") : dir, candidate, rules);
      if (!isExecutable(path)) continue;
      if (absolute) return path;
      relativeMatch = path;
      break;
    }
  }
  if (!relativeMatch.empty()) {
    return fail(quoted(name) + " was found only as " + quoted(relativeMatch) +
                ", relative to the current directory, and is not started");
  }
  return fail(quoted(name) + ": executable file not found in PATH");
}

}  // namespace orvik::platform
