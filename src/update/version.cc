#include "update/version.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/json/json_fields.h"
#include "base/text.h"

namespace orvik {
namespace {

// A part of a version: a whole decimal number with an optional sign that
// fits a signed 64-bit integer and is not below 0.
bool parseVersionPart(std::string_view part, int64_t& out) {
  // The sign is taken off by hand because from_chars accepts no "+". The digit loop then also
  // refuses a second sign, as in "+-5", which from_chars would read as -5.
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
  // With only digits left, this catches overflow: 9223372036854775807 passes, one more fails.
  if (ec != std::errc() || end != part.data() + part.size()) return false;  // too large
  // "-0" counts as 0, "-1" is refused.
  if (negative && v != 0) return false;
  out = v;
  return true;
}

}  // namespace

result<versionInfo> decodeVersionInfo(const std::string& body) {
  auto parsed = parseFirstObject(body);
  if (!parsed) return fail(parsed.error());
  const nlohmann::json& v = *parsed;
  versionInfo info;
  // The braced list runs every reader, left to right, before the loop looks at a result. With
  // several bad fields, the first in this order is reported.
  for (auto s : {readBoolField(v, "available", info.Available), readTextField(v, "version", info.Version),
                 readTextField(v, "sha256", info.SHA256), readTextField(v, "built_at", info.BuiltAt),
                 readInt64Field(v, "size_bytes", info.SizeBytes), readTextField(v, "download_url", info.DownloadURL),
                 readBoolField(v, "signed", info.Signed), readTextField(v, "signed_at", info.SignedAt),
                 readTextField(v, "signature_url", info.SignatureURL)}) {
    if (!s) return fail(s.error());
  }
  return info;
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
  // An unreadable version on either side means no update is offered.
  if (!a.Valid || !b.Valid) return false;
  // The parts compare as numbers, the first difference deciding: 1.10.0 is newer than 1.9.9,
  // though it sorts lower as text. Equal versions give false.
  if (a.Major != b.Major) return a.Major > b.Major;
  if (a.Minor != b.Minor) return a.Minor > b.Minor;
  return a.Patch > b.Patch;
}

}  // namespace orvik
