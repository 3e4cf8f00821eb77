#include "update/install.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "update/update_public_key.h"
#include "update/verify.h"

namespace orvik {

result<updatePaths> updatePathsFor(const installSystem& sys) {
  auto exePath = sys.ExecutablePath();
  if (!exePath) return fail(wrapError("os.Executable: ", exePath.error()));
  // Absolute through the platform, which reads the UTF-8 path as such on
  // Windows too.
  auto absolute = platform::absolutePath(*exePath);
  if (!absolute) return fail(wrapError("abs path: ", absolute.error()));
  const std::string& exe = *absolute;
  return updatePaths{exe, exe + ".new", exe + ".new.sig", exe + ".old"};
}

downloadedFiles::downloadedFiles(const updatePaths& paths, const installSystem& sys) : paths_(paths), sys_(sys) {}

downloadedFiles::~downloadedFiles() { removeNow(); }

void downloadedFiles::removeNow() {
  if (!keepBuild_) (void)sys_.RemoveFile(paths_.NewExe);
  (void)sys_.RemoveFile(paths_.NewSig);
}

void cleanupOldExe(const installSystem& sys) {
  auto paths = updatePathsFor(sys);
  if (!paths) return;
  if (!sys.PathExists(paths->OldExe)) return;
  // The process that left it may still be ending.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  (void)sys.RemoveFile(paths->OldExe);  // tried again at the next start
}

status downloadTo(const platform::httpClient& client, const std::string& url, const std::string& path) {
  platform::httpRequest req;
  req.Method = "GET";
  req.Url = url;
  platform::filePtr file;
  long refusedStatus = 0;
  std::optional<error> fileError;
  auto open = [&]() -> bool {
    auto f = platform::openFile(path, "wb");
    if (!f) {
      fileError = f.error();
      return false;
    }
    file = std::move(*f);
    return true;
  };
  auto sent = platform::httpSend(client, req, [&](long code, std::string_view chunk) {
    if (code != 200) {
      refusedStatus = code;  // no file for a failed download
      return false;
    }
    if (!file && !open()) return false;
    if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
      fileError = error{"write " + path + ": " + std::strerror(errno)};
      return false;
    }
    return true;
  });
  if (refusedStatus != 0) return fail("HTTP " + std::to_string(refusedStatus));
  if (fileError) return fail(*fileError);
  if (!sent) return fail(sent.error());
  if (*sent != 200) return fail("HTTP " + std::to_string(*sent));
  if (!file && !open()) return fail(*fileError);  // an empty body
  // What stdio still buffers must reach the disk too: a write that fails
  // there is a failed download, not a truncated file.
  if (std::fflush(file.get()) != 0) return fail("write " + path + ": " + std::strerror(errno));
  return {};
}

status downloadVerifyReplace(const platform::httpClient& client, const std::string& baseUrl, const versionInfo& info,
                             const updateView& dialogue, const installSystem& sys) {
  auto progress = [&](updateStep step) {
    if (dialogue.Progress) dialogue.Progress(step);
  };
  progress(updateStep::download);
  auto paths = updatePathsFor(sys);
  if (!paths) return fail(paths.error());
  downloadedFiles files(*paths, sys);

  if (auto s = downloadTo(client, baseUrl + info.DownloadURL, paths->NewExe); !s) {
    return fail(wrapError("download exe: ", s.error()));
  }
  if (auto s = downloadTo(client, baseUrl + info.SignatureURL, paths->NewSig); !s) {
    return fail(wrapError("download sig: ", s.error()));
  }

  // The build is read once, through the handle that holds it until it is in
  // place: its digest and its signature are checked over the same bytes,
  // and those bytes are the ones renamed. Declared after files, so that it
  // lets go before they are removed.
  progress(updateStep::checkDigest);
  auto held = platform::holdFile(paths->NewExe);
  if (!held) return fail(wrapError("sha256 read: ", held.error()));
  {
    auto build = held->readAll();
    if (!build) return fail(wrapError("sha256 read: ", build.error()));
    if (auto s = checkDigest(*build, info.SHA256); !s) return s;

    progress(updateStep::checkSignature);
    auto signature = readSignatureFile(paths->NewSig);
    if (!signature) return fail(wrapError("read sig: ", signature.error()));
    const std::string_view key(reinterpret_cast<const char*>(kUpdatePublicKey), sizeof kUpdatePublicKey);
    if (auto s = checkSignature(*build, *signature, key); !s) return s;
  }

  progress(updateStep::swap);
  return swapAndRelaunch(*paths, files, *held, sys, progress);
}

status swapAndRelaunch(const updatePaths& paths, downloadedFiles& files, platform::heldFile& build,
                       const installSystem& sys, const std::function<void(updateStep)>& progress) {
  // The download was created as a plain file; it needs the running
  // executable's mode (its execute bits) to be started.
  if (auto s = sys.CopyFileMode(paths.Exe, paths.NewExe); !s) return fail(wrapError("file mode .new: ", s.error()));
  if (sys.PathExists(paths.OldExe)) (void)sys.RemoveFile(paths.OldExe);
  if (auto s = sys.RenameFile(paths.Exe, paths.OldExe); !s) return fail(wrapError("rename current → .old: ", s.error()));
  files.keepBuild();  // moved into place below, or left beside the old build
  if (auto s = sys.RenameHeld(build, paths.Exe); !s) {
    build.close();
    (void)sys.RenameFile(paths.OldExe, paths.Exe);
    return fail(wrapError("rename .new → current: ", s.error()));
  }
  build.close();  // in place: the new build may now be started

  if (progress) progress(updateStep::relaunch);
  auto args = sys.ProcessArguments();
  if (!args) return fail(wrapError("relaunch: ", args.error()));
  files.removeNow();
  auto started = sys.ReplaceProcess(paths.Exe, *args);
  // Only a failed start comes back here.
  return fail(wrapError("relaunch: ", started ? error{"returned"} : started.error()));
}

}  // namespace orvik
