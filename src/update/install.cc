#include "update/install.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "base/identity.h"
#include "update/update_public_key.h"
#include "update/version_resource.h"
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

void downloadedFiles::removeSignature() { (void)sys_.RemoveFile(paths_.NewSig); }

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

result<downloadedBuild> downloadBuild(const platform::httpClient& client, const std::string& url, int64_t announcedSize,
                                      const std::string& path) {
  // The relay's size bounds what is written beside the executable and what
  // the signature check reads into memory.
  if (announcedSize <= 0) return fail("no size announced (size_bytes " + std::to_string(announcedSize) + ")");
  if (announcedSize > kMaxBuildSize) {
    return fail("announced size " + std::to_string(announcedSize) + " bytes is above the limit of " +
                std::to_string(kMaxBuildSize) + " bytes");
  }
  const auto limit = static_cast<uint64_t>(announcedSize);
  platform::httpRequest req;
  req.Method = "GET";
  req.Url = url;
  std::optional<platform::heldFile> file;
  sha256Stream digest;
  uint64_t received = 0;
  long refusedStatus = 0;
  bool tooLong = false;
  std::optional<error> fileError;
  auto open = [&]() -> bool {
    auto f = platform::createHeldFile(path);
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
    if (chunk.size() > limit - received) {
      tooLong = true;  // not a byte past the announced size is kept
      return false;
    }
    if (!file && !open()) return false;
    if (auto s = file->write(chunk); !s) {
      fileError = s.error();
      return false;
    }
    digest.add(chunk);
    received += chunk.size();
    return true;
  });
  if (refusedStatus != 0) return fail("HTTP " + std::to_string(refusedStatus));
  if (tooLong) return fail("more than the announced " + std::to_string(announcedSize) + " bytes");
  if (fileError) return fail(*fileError);
  if (!sent) return fail(sent.error());
  if (*sent != 200) return fail("HTTP " + std::to_string(*sent));
  if (!file && !open()) return fail(*fileError);  // an empty body
  return downloadedBuild{std::move(*file), digest.finishHex()};
}

status checkBuildVersion(std::string_view build, const std::string& offered, std::string_view current) {
  auto resource = windowsFileVersion(build);
  if (!resource) return fail(wrapError("version resource: ", resource.error()));
  const std::string signedVersion =
      std::to_string(resource->Major) + "." + std::to_string(resource->Minor) + "." + std::to_string(resource->Patch);
  if (!isNewerVersion(signedVersion, current)) {
    return fail("the signed build is version " + signedVersion + ", not newer than v" + std::string(current) +
                " — odbijam update");
  }
  const versionTriple want = parseVersionTriple(offered);
  if (!want.Valid || want.Major != resource->Major || want.Minor != resource->Minor || want.Patch != resource->Patch) {
    return fail("the signed build is version " + signedVersion + ", not the offered v" + offered + " — odbijam update");
  }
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

  // The build is held from its first byte until it has been started: its
  // digest is taken as it arrives, and its signature and version are checked
  // over the bytes read back through the handle that holds it, which are the
  // ones renamed and started. Declared after files, so that it lets go
  // before they are removed.
  auto build = downloadBuild(client, baseUrl + info.DownloadURL, info.SizeBytes, paths->NewExe);
  if (!build) return fail(wrapError("download exe: ", build.error()));
  platform::heldFile held = std::move(build->File);
  if (auto s = held.endWriting(); !s) return fail(wrapError("download exe: ", s.error()));
  if (auto s = downloadTo(client, baseUrl + info.SignatureURL, paths->NewSig); !s) {
    return fail(wrapError("download sig: ", s.error()));
  }

  progress(updateStep::checkDigest);
  if (auto s = checkDigest(build->Digest, info.SHA256); !s) return s;
  {
    progress(updateStep::checkSignature);
    auto bytes = held.readAll();
    if (!bytes) return fail(wrapError("read exe: ", bytes.error()));
    auto signature = readSignatureFile(paths->NewSig);
    if (!signature) return fail(wrapError("read sig: ", signature.error()));
    const std::string_view key(reinterpret_cast<const char*>(kUpdatePublicKey), sizeof kUpdatePublicKey);
    if (auto s = checkSignature(*bytes, *signature, key); !s) return s;
    // The version in the reply is not signed; the one inside the build is.
    if (sys.CheckVersionResource) {
      if (auto s = checkBuildVersion(*bytes, info.Version, kVersion); !s) return s;
    }
  }

  progress(updateStep::swap);
  return swapAndRelaunch(*paths, files, held, sys, progress);
}

status swapAndRelaunch(const updatePaths& paths, downloadedFiles& files, platform::heldFile& build,
                       const installSystem& sys, const std::function<void(updateStep)>& progress) {
  // The download was created as a plain file; it needs the running
  // executable's mode (its execute bits) to be started.
  if (auto s = sys.CopyFileMode(paths.Exe, paths.NewExe); !s) return fail(wrapError("file mode .new: ", s.error()));
  // Gone before the swap: from the swap to the start, nothing beside the
  // executable changes.
  files.removeSignature();
  if (sys.PathExists(paths.OldExe)) (void)sys.RemoveFile(paths.OldExe);
  if (auto s = sys.RenameFile(paths.Exe, paths.OldExe); !s)
    return fail(wrapError("rename current → .old: ", s.error()));
  files.keepBuild();  // moved into place below, or left beside the old build
  if (auto s = sys.RenameHeld(build, paths.Exe); !s) {
    build.close();
    (void)sys.RenameFile(paths.OldExe, paths.Exe);
    return fail(wrapError("rename .new → current: ", s.error()));
  }

  if (progress) progress(updateStep::relaunch);
  auto args = sys.ProcessArguments();
  if (!args) return fail(wrapError("relaunch: ", args.error()));
  // Still held: it is let go of only once the new process exists.
  auto started = sys.ReplaceProcess(build, *args);
  build.close();
  // Only a failed start comes back here.
  return fail(wrapError("relaunch: ", started ? error{"returned"} : started.error()));
}

}  // namespace orvik
