#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/files.h"
#include "platform/http.h"
#include "update/update_view.h"
#include "update/version.h"

namespace orvik {

// The file and process operations of an update: the platform's, unless a
// test replaces some of them.
struct installSystem {
  std::function<result<std::string>()> ExecutablePath = platform::executablePath;
  std::function<result<std::vector<std::string>>()> ProcessArguments = platform::processArguments;
  std::function<bool(const std::string&)> PathExists = platform::pathExists;
  std::function<status(const std::string&, const std::string&)> RenameFile = platform::renameFile;
  std::function<status(const std::string&)> RemoveFile = platform::removeFile;
  std::function<status(const std::string&, const std::string&)> CopyFileMode = platform::copyFileMode;
  // Moves the held, verified build into place through its own handle.
  std::function<status(platform::heldFile&, const std::string&)> RenameHeld =
      [](platform::heldFile& f, const std::string& to) { return f.renameTo(to); };
  std::function<status(const std::string&, const std::vector<std::string>&)> ReplaceProcess = platform::replaceProcess;
};

// The files of an update, beside the running executable.
struct updatePaths {
  std::string Exe;     // the running executable, absolute
  std::string NewExe;  // Exe + ".new": the downloaded build
  std::string NewSig;  // Exe + ".new.sig": its signature
  std::string OldExe;  // Exe + ".old": the previous build after a swap
};

/// The paths for the running executable. Fails with "os.Executable: %w"
/// when the system cannot tell its path, "abs path: %w" when it cannot be
/// made absolute.
result<updatePaths> updatePathsFor(const installSystem& sys);

// The downloaded files of an update, removed when it goes out of scope:
// the signature always, the build unless keepBuild() was called (it has
// left ".new", or is left there on purpose). Failures to remove are ignored.
class downloadedFiles {
 public:
  downloadedFiles(const updatePaths& paths, const installSystem& sys);
  ~downloadedFiles();
  downloadedFiles(const downloadedFiles&) = delete;
  downloadedFiles& operator=(const downloadedFiles&) = delete;

  void keepBuild() { keepBuild_ = true; }
  /// Removes them now, as the end of the scope would: before the process is
  /// replaced, which runs no destructor.
  void removeNow();

 private:
  const updatePaths& paths_;
  const installSystem& sys_;
  bool keepBuild_ = false;
};

/// Removes the executable that an earlier update left behind as ".old".
/// Prints and reports nothing.
void cleanupOldExe(const installSystem& sys = {});

/// Stores the body of a successful GET of url in the file at path (created
/// or emptied). Fails with the transport error, "HTTP %d" for a status other
/// than 200 (no file is then made), or the file's open or write error.
status downloadTo(const platform::httpClient& client, const std::string& url, const std::string& path);

/// Downloads the offered build beside the running executable, checks its
/// digest and signature, swaps it in and starts it. Returns only on failure,
/// with every downloaded file removed and the running executable in place
/// (see swapAndRelaunch for the two late failures).
status downloadVerifyReplace(const platform::httpClient& client, const std::string& baseUrl, const versionInfo& info,
                             const updateView& dialogue, const installSystem& sys = {});

/// Puts the verified build, held open at paths.NewExe since its bytes were
/// read, in place of the running executable, which becomes paths.OldExe (a
/// stale one is removed first), and starts it with this process's arguments
/// in place of this process.
/// Returns only on failure: when ".new" cannot be moved into place, the old
/// build is put back and ".new" is left; when the start fails, the new
/// build stays in place.
status swapAndRelaunch(const updatePaths& paths, downloadedFiles& files, platform::heldFile& build,
                       const installSystem& sys, const std::function<void(updateStep)>& progress);

}  // namespace orvik
