#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvik::platform {

/// The full path of the running executable. Fails when the system cannot
/// tell it.
result<std::string> executablePath();

/// The arguments this process was started with, without the program name,
/// in their order.
result<std::vector<std::string>> processArguments();

struct fileCloser {
  void operator()(std::FILE* f) const;
};
// An open file; closing it at destruction ignores a failure to close.
using filePtr = std::unique_ptr<std::FILE, fileCloser>;

/// Opens a file with a std::fopen mode ("rb", "wb"). "wb" creates the file
/// with permission bits 0666 (less the umask) or empties it. Fails with
/// "open PATH: reason".
result<filePtr> openFile(const std::string& path, const char* mode);

/// Whether anything exists at path.
bool pathExists(const std::string& path);

/// The absolute form of path, made against the current directory; the file
/// need not exist. Fails with the system's reason.
result<std::string> absolutePath(const std::string& path);

/// Renames from to to, replacing a file at to. Fails with
/// "rename FROM TO: reason".
status renameFile(const std::string& from, const std::string& to);

/// Deletes a file. Fails with "remove PATH: reason", also when it is missing.
status removeFile(const std::string& path);

/// Gives the file at to the permission bits of the file at from (POSIX
/// mode bits; nothing to do where executables carry no such bits).
status copyFileMode(const std::string& from, const std::string& to);

/// Starts the program at path in place of this process, with args (without
/// the program name), the same working directory, environment and standard
/// streams, and ends this run at once: nothing a normal return would do runs.
/// On POSIX the process image is replaced (exec), so the console keeps one
/// process in the foreground; on Windows the new process is started and this
/// one ends with exit code 0. Returns only when the start failed.
status replaceProcess(const std::string& path, const std::vector<std::string>& args);

}  // namespace orvik::platform
