#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"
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
  // Starts the held build in place of this process; returns only on failure.
  std::function<status(platform::heldFile&, const std::vector<std::string>&)> ReplaceProcess =
      [](platform::heldFile& f, const std::vector<std::string>& args) { return platform::replaceProcess(f, args); };
  // Whether a build must carry its version in a Windows version resource,
  // which is then checked against the offer and the running version.
  bool CheckVersionResource = platform::programsCarryVersionResource();
};

// The largest build the agent downloads, whatever the relay announces.
inline constexpr int64_t kMaxBuildSize = int64_t{64} << 20;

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
  /// Removes the signature now: before the swap, so that nothing changes
  /// beside the executable between the swap and the start.
  void removeSignature();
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

// A downloaded build: its file, still held for writing, and the digest of
// the bytes as they arrived.
struct downloadedBuild {
  platform::heldFile File;
  std::string Digest;
};

/// Downloads the build at url into a new file at path, at most
/// announcedSize bytes (itself at most kMaxBuildSize), hashing it as it
/// arrives. Fails before any request for a size that is missing, 0 or too
/// large, with "HTTP %d" for a status other than 200 (no file is made), when
/// more bytes come than announced, or with the transport or file error. Fewer
/// bytes are left to the digest check.
result<downloadedBuild> downloadBuild(const platform::httpClient& client, const std::string& url, int64_t announcedSize,
                                      const std::string& path);

/// Checks the version resource of a verified Windows build: it must name a
/// version greater than current and equal to the offered one.
status checkBuildVersion(std::string_view build, const std::string& offered, std::string_view current);

/// Downloads the offered build beside the running executable, checks its
/// digest and signature, swaps it in and starts it. Returns only on failure,
/// with every downloaded file removed and the running executable in place
/// (see swapAndRelaunch for the two late failures).
status downloadVerifyReplace(const platform::httpClient& client, const std::string& baseUrl, const versionInfo& info,
                             const updateView& dialogue, const installSystem& sys = {});

/// Removes the signature, puts the verified build, held open at
/// paths.NewExe since its bytes were read, in place of the running
/// executable, which becomes paths.OldExe (a stale one is removed first), and
/// starts it, still held, with this process's arguments in place of this
/// process.
/// Returns only on failure: when ".new" cannot be moved into place, the old
/// build is put back and ".new" is left; when the start fails, the new
/// build stays in place.
status swapAndRelaunch(const updatePaths& paths, downloadedFiles& files, platform::heldFile& build,
                       const installSystem& sys, const std::function<void(updateStep)>& progress);

}  // namespace orvik
