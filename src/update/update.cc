#include "update/update.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/identity.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "platform/files.h"
#include "update/update_public_key.h"

namespace orvik {
namespace {

using nlohmann::json;

constexpr size_t kSignatureSize = crypto_sign_BYTES;  // 64
// A version reply is a few hundred bytes; anything past this is not one.
constexpr size_t kMaxVersionReply = 1u << 20;
constexpr size_t kChunkSize = 64 * 1024;

const std::string kRule(60, '-');

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// ---- files --------------------------------------------------------------------

// Reads the file into memory. With a limit, keeps at most limit bytes but
// still counts them all in total, so an oversized file costs no memory.
result<std::string> readFile(const std::string& path, size_t limit, uint64_t& total) {
  auto f = platform::openFile(path, "rb");
  if (!f) return tl::unexpected(f.error());
  std::string data;
  std::vector<char> chunk(kChunkSize);
  total = 0;
  try {
    for (;;) {
      size_t n = std::fread(chunk.data(), 1, chunk.size(), f->get());
      total += n;
      size_t keep = std::min(n, limit - std::min(limit, data.size()));
      data.append(chunk.data(), keep);
      if (n < chunk.size()) break;
    }
  } catch (const std::bad_alloc&) {
    return fail("read " + path + ": out of memory");
  } catch (const std::length_error&) {
    return fail("read " + path + ": out of memory");
  }
  if (std::ferror(f->get())) return fail("read " + path + ": " + std::strerror(errno));
  return data;
}

std::string sizeInMB(int64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

// A part of a version: a whole decimal number with an optional sign that
// fits a signed 64-bit integer and is not below 0.
bool parseVersionPart(std::string_view part, int64_t& out) {
  bool negative = false;
  if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
    negative = part[0] == '-';
    part.remove_prefix(1);
  }
  if (part.empty()) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec != std::errc() || end != part.data() + part.size()) return false;  // too large
  if (negative && v != 0) return false;
  out = v;
  return true;
}

// Deletes a file on the way out of a scope.
struct removeOnExit {
  std::string Path;
  ~removeOnExit() { (void)platform::removeFile(Path); }
};

}  // namespace

// ---- version check ----------------------------------------------------------

result<versionInfo> decodeVersionInfo(const std::string& body) {
  auto parsed = parseFirstObject(body);
  if (!parsed) return tl::unexpected(parsed.error());
  const json& v = *parsed;
  versionInfo info;
  for (auto s : {readBoolField(v, "available", info.Available), readTextField(v, "version", info.Version),
                 readTextField(v, "sha256", info.SHA256), readTextField(v, "built_at", info.BuiltAt),
                 readInt64Field(v, "size_bytes", info.SizeBytes), readTextField(v, "download_url", info.DownloadURL),
                 readBoolField(v, "signed", info.Signed), readTextField(v, "signed_at", info.SignedAt),
                 readTextField(v, "signature_url", info.SignatureURL)}) {
    if (!s) return fail(s.error());
  }
  return info;
}

result<versionInfo> fetchVersionInfo(const platform::httpClient& client, const std::string& baseUrl) {
  platform::httpRequest req;
  req.Method = "GET";
  req.Url = baseUrl + "/download/version";
  std::string body;
  long refusedStatus = 0;
  bool tooLarge = false;
  auto sent = platform::httpSend(client, req, [&](long code, std::string_view chunk) {
    if (code != 200) {
      refusedStatus = code;  // the body of a failure is not read
      return false;
    }
    if (chunk.size() > kMaxVersionReply - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  if (refusedStatus != 0) return fail("version check HTTP " + std::to_string(refusedStatus));
  if (tooLarge) return fail("version check: reply larger than " + std::to_string(kMaxVersionReply) + " bytes");
  if (!sent) return tl::unexpected(sent.error());
  if (*sent != 200) return fail("version check HTTP " + std::to_string(*sent));
  return decodeVersionInfo(body);
}

versionTriple parseVersionTriple(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  // Three parts at most: the third takes the rest, dots included.
  std::string_view parts[3];
  for (int i = 0; i < 2; ++i) {
    size_t dot = s.find('.');
    if (dot == std::string_view::npos) return {};
    parts[i] = s.substr(0, dot);
    s.remove_prefix(dot + 1);
  }
  parts[2] = s;
  versionTriple v;
  if (!parseVersionPart(parts[0], v.Major) || !parseVersionPart(parts[1], v.Minor) ||
      !parseVersionPart(parts[2], v.Patch)) {
    return {};
  }
  v.Valid = true;
  return v;
}

bool isNewerVersion(std::string_view offered, std::string_view current) {
  versionTriple a = parseVersionTriple(offered);
  versionTriple b = parseVersionTriple(current);
  if (!a.Valid || !b.Valid) return false;
  if (a.Major != b.Major) return a.Major > b.Major;
  if (a.Minor != b.Minor) return a.Minor > b.Minor;
  return a.Patch > b.Patch;
}

void printUpdateNotice(const std::string& baseUrl, const versionInfo& info, std::ostream& out) {
  out << "\n"
      << kRule << "\n"
      << "[INFO] Dostupna je nova verzija ORVIK Assistant-a: v" << info.Version << "\n"
      << "       Trenutna verzija:                          v" << kVersion << "\n"
      << "\n"
      << "       Kontaktirajte ORVIK IT (Velmor) za noviji EXE,\n"
      << "       ili preuzmite ovdje: " << baseUrl << info.DownloadURL << "\n"
      << kRule << "\n"
      << "\n";
}

// ---- download, verification and swap ---------------------------------------------

void cleanupOldExe() {
  auto exe = platform::executablePath();
  if (!exe) return;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(*exe, ec);
  if (ec) return;
  const std::string oldExe = absolute.string() + ".old";
  if (!platform::pathExists(oldExe)) return;
  // The process that left it may still be ending.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  (void)platform::removeFile(oldExe);  // tried again at the next start
}

void maybeApplyUpdate(const platform::httpClient& client, const std::string& baseUrl, const versionInfo& info,
                      std::istream& in, std::ostream& out) {
  if (!info.Signed || info.SignatureURL.empty()) {
    printUpdateNotice(baseUrl, info, out);
    out << "[INFO] Auto-update nije aktiviran: serverski build još nije potpisan.\n\n";
    return;
  }
  out << "\n"
      << kRule << "\n"
      << "[UPDATE] Dostupna nova verzija: v" << info.Version << "\n"
      << "         Trenutna verzija:      v" << kVersion << "\n"
      << "         Potpis:                ORVIK IT (Ed25519, " << info.SignedAt << ")\n"
      << "         Veličina:              " << sizeInMB(info.SizeBytes) << " MB\n"
      << kRule << "\n"
      << "         Update sad? [Y/n] " << std::flush;

  std::string line;
  std::getline(in, line);  // at the end of input: what was read, maybe nothing
  const std::string answer = asciiLower(trimSpace(line));
  if (answer == "n" || answer == "ne") {
    out << "[INFO] Update preskočen, nastavljam sa trenutnom verzijom.\n\n";
    return;
  }
  auto done = downloadVerifyReplace(client, baseUrl, info, out);
  if (!done) {
    out << "[GREŠKA] Update nije uspio: " << done.error().Message << "\n"
        << "[INFO] Nastavljam sa trenutnom verzijom.\n\n";
  }
}

status downloadVerifyReplace(const platform::httpClient& client, const std::string& baseUrl, const versionInfo& info,
                             std::ostream& out) {
  out << "[UPDATE] Preuzimam novu verziju...\n" << std::flush;

  auto exePath = platform::executablePath();
  if (!exePath) return fail(wrapError("os.Executable: ", exePath.error()));
  std::error_code ec;
  auto absolute = std::filesystem::absolute(*exePath, ec);
  if (ec) return fail("abs path: " + ec.message());
  const std::string exe = absolute.string();
  const std::string newExe = exe + ".new";
  const std::string newSig = exe + ".new.sig";
  const std::string oldExe = exe + ".old";

  if (auto s = downloadTo(client, baseUrl + info.DownloadURL, newExe); !s) {
    (void)platform::removeFile(newExe);
    return fail(wrapError("download exe: ", s.error()));
  }
  if (auto s = downloadTo(client, baseUrl + info.SignatureURL, newSig); !s) {
    (void)platform::removeFile(newExe);
    (void)platform::removeFile(newSig);
    return fail(wrapError("download sig: ", s.error()));
  }
  // The signature file goes on every way out from here.
  removeOnExit sigCleanup{newSig};

  out << "[UPDATE] Provjeravam SHA256...\n" << std::flush;
  auto digest = sha256Hex(newExe);
  if (!digest) {
    (void)platform::removeFile(newExe);
    return fail(wrapError("sha256 read: ", digest.error()));
  }
  if (!equalFoldAscii(*digest, info.SHA256)) {
    (void)platform::removeFile(newExe);
    return fail("sha256 mismatch (got " + *digest + ", expected " + info.SHA256 + ")");
  }

  out << "[UPDATE] Provjeravam Ed25519 potpis...\n" << std::flush;
  uint64_t exeSize = 0;
  auto exeBytes = readFile(newExe, std::numeric_limits<size_t>::max(), exeSize);
  if (!exeBytes) {
    (void)platform::removeFile(newExe);
    return fail(wrapError("read exe: ", exeBytes.error()));
  }
  // The signature file is whatever the relay sent: only its size is taken
  // from a file larger than a signature.
  uint64_t sigSize = 0;
  auto sig = readFile(newSig, kSignatureSize, sigSize);
  if (!sig) {
    (void)platform::removeFile(newExe);
    return fail(wrapError("read sig: ", sig.error()));
  }
  if (sigSize != kSignatureSize) {
    (void)platform::removeFile(newExe);
    return fail("sig size " + std::to_string(sigSize) + " != " + std::to_string(kSignatureSize));
  }
  const std::string_view key(reinterpret_cast<const char*>(kUpdatePublicKey), sizeof kUpdatePublicKey);
  if (!verifyEd25519(*exeBytes, *sig, key)) {
    (void)platform::removeFile(newExe);
    return fail("signature does NOT verify against embedded ORVIK IT public key — odbijam update");
  }
  exeBytes->clear();
  exeBytes->shrink_to_fit();

  out << "[UPDATE] Potpis valjan, zamjenjujem EXE...\n" << std::flush;
  // The download was created as a plain file; it needs the running
  // executable's mode (its execute bits) to be started.
  if (auto s = platform::copyFileMode(exe, newExe); !s) {
    (void)platform::removeFile(newExe);
    return fail(wrapError("file mode .new: ", s.error()));
  }
  if (platform::pathExists(oldExe)) (void)platform::removeFile(oldExe);
  if (auto s = platform::renameFile(exe, oldExe); !s) {
    (void)platform::removeFile(newExe);
    return fail(wrapError("rename current → .old: ", s.error()));
  }
  if (auto s = platform::renameFile(newExe, exe); !s) {
    (void)platform::renameFile(oldExe, exe);
    return fail(wrapError("rename .new → current: ", s.error()));
  }

  out << "[UPDATE] Pokrećem novu verziju...\n" << std::flush;
  auto args = platform::processArguments();
  if (!args) return fail(wrapError("relaunch: ", args.error()));
  (void)platform::removeFile(newSig);
  auto started = platform::replaceProcess(exe, *args);
  // Only a failed start comes back here.
  return fail(wrapError("relaunch: ", started ? makeError("returned") : started.error()));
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
      fileError = makeError("write " + path + ": " + std::strerror(errno));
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

result<std::string> sha256Hex(const std::string& path) {
  auto f = platform::openFile(path, "rb");
  if (!f) return tl::unexpected(f.error());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> chunk(kChunkSize);
  for (;;) {
    size_t n = std::fread(chunk.data(), 1, chunk.size(), f->get());
    crypto_hash_sha256_update(&state, chunk.data(), n);
    if (n < chunk.size()) break;
  }
  if (std::ferror(f->get())) return fail("read " + path + ": " + std::strerror(errno));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

bool verifyEd25519(std::string_view message, std::string_view signature, std::string_view publicKey) {
  if (!sodiumReady()) return false;
  if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

}  // namespace orvik
