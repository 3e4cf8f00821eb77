#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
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

// A file held open from the check of its contents to its rename, so that
// the file renamed is the file checked. On Windows, while it is held, no one
// else can open it for writing, rename it or delete it, and the rename goes
// through the handle its bytes were read by. (POSIX renames it by path.)
class heldFile {
 public:
  heldFile() = default;
  ~heldFile();
  heldFile(heldFile&& other) noexcept;
  heldFile& operator=(heldFile&& other) noexcept;
  heldFile(const heldFile&) = delete;
  heldFile& operator=(const heldFile&) = delete;

  const std::string& path() const { return path_; }
  /// Appends bytes to a file made by createHeldFile. Fails with
  /// "write PATH: reason".
  status write(std::string_view bytes);
  /// Ends the writing of a file made by createHeldFile and holds it for
  /// reading as holdFile does. Fails with "open PATH: reason", also when
  /// the file at path is no longer the one written (another took its name).
  status endWriting();
  /// The whole file from its start. Fails with "read PATH: reason".
  result<std::string> readAll();
  /// Renames the file to to, replacing a file there; it stays held under its
  /// new name. Fails with "rename FROM TO: reason".
  status renameTo(const std::string& to);
  /// Lets go of the file.
  void close();

 private:
  friend result<heldFile> holdFile(const std::string& path);
  friend result<heldFile> createHeldFile(const std::string& path);
  // replaceProcess (platform/process.h) starts the build through its handle.
  friend status replaceProcess(heldFile& build, const std::vector<std::string>& args);
  std::string path_;
  std::intptr_t native_ = -1;  // the handle or file descriptor; -1 when none
};

/// Opens the file at path to read it and hold it. Fails with
/// "open PATH: reason", on Windows also when another process has it open
/// for writing or deleting.
result<heldFile> holdFile(const std::string& path);

/// Creates the file at path, or empties it, to write it and then hold it
/// (heldFile::endWriting): on Windows no one else can write, rename or
/// delete it from its creation on. Permission bits 0666 less the umask on
/// POSIX. Fails with "open PATH: reason".
result<heldFile> createHeldFile(const std::string& path);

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

/// Whether this system's programs carry their version in a Windows version
/// resource (true on Windows only).
bool programsCarryVersionResource();

}  // namespace orvik::platform
