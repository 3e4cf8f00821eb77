#include "relay/app/releases.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "update/verify.h"
#include "update/version.h"

namespace orvik::relay {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A release's files are a few megabytes; refuse anything absurd before
// reading it into memory.
constexpr uintmax_t kMaxFile = 512ull * 1024 * 1024;

result<std::string> readFile(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return fail(path.filename().string() + ": " + ec.message());
  if (size > kMaxFile) return fail(path.filename().string() + " is larger than 512 MiB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path.filename().string() + " cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A plain file name as the agent may ask for it at /download/VERSION/NAME.
bool plainName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool hexKey(std::string_view hex, std::string& out) {
  if (hex.size() != 64) return false;
  out.clear();
  for (size_t i = 0; i < 64; i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

result<releaseRecord> importRelease(store& db, auditLog& audit, const std::string& dir, const std::string& publicKeyHex,
                                    const std::string& publisher, int64_t now) {
  std::string publicKey;
  if (!hexKey(publicKeyHex, publicKey)) return fail("the config's update_public_key is not 64 hex characters");
  fs::path folder(dir);
  auto versionText = readFile(folder / "version.json");
  if (!versionText) return fail(versionText.error());
  auto info = decodeVersionInfo(*versionText);
  if (!info) return fail("version.json: " + info.error().Message);
  if (!parseVersionTriple(info->Version).Valid)
    return fail("version.json: version \"" + info->Version + "\" is not 1.2.3");
  std::string name = info->DownloadURL.rfind("/download/", 0) == 0 ? info->DownloadURL.substr(10) : std::string();
  if (!plainName(name) || name == "version" || name == "version.json") {
    return fail("version.json: download_url must be /download/NAME, got \"" + info->DownloadURL + "\"");
  }
  if (!info->Signed) return fail("version.json: the build is not signed, and the agent installs only signed builds");
  if (info->SignatureURL != "/download/" + name + ".sig") {
    return fail("version.json: signature_url must be /download/" + name + ".sig");
  }

  // SHA256SUMS: "DIGEST  NAME" per line; every line must hold, and the
  // executable must be among them.
  auto sums = readFile(folder / "SHA256SUMS");
  if (!sums) return fail(sums.error());
  std::istringstream lines(*sums);
  std::string line;
  bool listedExe = false;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    size_t space = line.find(' ');
    if (space != 64) return fail("SHA256SUMS: a line is not \"DIGEST  NAME\"");
    std::string digest = line.substr(0, 64);
    std::string file = line.substr(64);
    while (!file.empty() && (file.front() == ' ' || file.front() == '*')) file.erase(0, 1);
    if (!plainName(file)) return fail("SHA256SUMS names \"" + file + "\", not a plain file name");
    auto bytes = readFile(folder / file);
    if (!bytes) return fail(bytes.error());
    if (auto d = checkDigest(sha256HexOf(*bytes), digest); !d)
      return fail("SHA256SUMS: " + file + ": " + d.error().Message);
    listedExe = listedExe || file == name;
  }
  if (!listedExe) return fail("SHA256SUMS does not list " + name);

  auto exe = readFile(folder / name);
  if (!exe) return fail(exe.error());
  if (auto d = checkDigest(sha256HexOf(*exe), info->SHA256); !d) return fail("version.json: " + d.error().Message);
  if (static_cast<int64_t>(exe->size()) != info->SizeBytes) {
    return fail("version.json: size_bytes " + std::to_string(info->SizeBytes) + " but " + name + " has " +
                std::to_string(exe->size()));
  }
  auto sig = readFile(folder / (name + ".sig"));
  if (!sig) return fail(sig.error());
  signatureFile signature{sig->substr(0, 64), sig->size()};
  if (auto s = checkSignature(*exe, signature, publicKey); !s) return fail(s.error());

  auto existing = db.listReleases();
  if (!existing) return fail(existing.error());
  for (const releaseRecord& r : *existing) {
    if (!isNewerVersion(info->Version, r.Version)) {
      return fail("version " + info->Version + " is not greater than " + r.Version + ", imported before");
    }
  }
  releaseRecord record;
  // The version as it goes into paths: "1.0.1", without a "v" or blanks.
  versionTriple triple = parseVersionTriple(info->Version);
  record.Version =
      std::to_string(triple.Major) + "." + std::to_string(triple.Minor) + "." + std::to_string(triple.Patch);
  record.Sha256 = info->SHA256;
  record.SizeBytes = info->SizeBytes;
  record.BuiltAt = info->BuiltAt;
  record.Signed = true;
  record.SignedAt = info->SignedAt;
  record.FileName = name;
  record.PublishedBy = publisher;
  record.PublishedAt = now;
  record.State = kReleasePublished;
  if (auto s = db.addRelease(record, {{name, *exe}, {name + ".sig", *sig}}); !s) return fail(s.error());
  (void)audit.write(
      "operator", publisher, "release_import", {}, {},
      json({{"version", record.Version}, {"sha256", record.Sha256}, {"size_bytes", record.SizeBytes}}).dump());
  return record;
}

}  // namespace orvik::relay
