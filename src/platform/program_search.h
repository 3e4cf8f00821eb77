#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvik::platform {

// How a search path is read on one operating system.
struct programSearchRules {
  char ListSeparator = ':';  // between entries of the search path
  // Windows rules: drive letters and both slashes in paths, and the
  // extensions of Extensions tried after the bare name.
  bool Windows = false;
  std::vector<std::string> Extensions;  // PATHEXT entries, such as ".COM", ".EXE"
};

/// The extensions that a PATHEXT value lists, in its order: entries that do
/// not start with a dot are left out; an empty value stands for the
/// system's default, ".COM;.EXE;.BAT;.CMD".
std::vector<std::string> pathExtensions(std::string_view pathext);

/// Returns the full path of the program name, looked up in the absolute
/// entries of searchPath in order (with the rules' extensions on Windows). An
/// empty or relative entry is never searched, so a program in the current
/// directory is never chosen. A name that holds a directory separator is taken
/// as it is when absolute and refused when relative. Fails when no absolute
/// entry holds the program; the message says so when only a relative entry
/// does. isExecutable tells whether a path names a startable file.
result<std::string> findProgram(std::string_view name, std::string_view searchPath, const programSearchRules& rules,
                                const std::function<bool(const std::string&)>& isExecutable);

}  // namespace orvik::platform
