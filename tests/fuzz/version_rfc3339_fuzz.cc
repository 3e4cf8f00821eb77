// RFC 3339 parsing and the version rule, each against a model written from
// their definitions: an RE2 pattern and the C library's timegm for the
// date-times; split, sign and range checks for the version triples. The
// input is read whole as a date-time, and cut at its first NUL into an
// offered and a current version.
#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <optional>
#include <tuple>

#include <re2/re2.h>

#include "base/rfc3339.h"
#include "fuzz_check.h"
#include "update/version.h"

namespace orvik {
namespace {

using namespace std::chrono;

std::optional<system_clock::time_point> modelRfc3339(std::string_view s) {
  static const RE2 kShape(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:Z|([+-])(\d{2}):(\d{2})))");
  int y, mo, d, h, mi, se;
  std::string frac, sign;
  int oh = 0, om = 0;
  re2::StringPiece oh_text, om_text;
  if (!RE2::FullMatch(re2::StringPiece(s.data(), s.size()), kShape, &y, &mo, &d, &h, &mi, &se, &frac, &sign, &oh_text,
                      &om_text)) {
    return std::nullopt;
  }
  if (!sign.empty()) {
    oh = std::stoi(std::string(oh_text));
    om = std::stoi(std::string(om_text));
  }
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59 || oh > 23 || om > 59) return std::nullopt;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d > days[mo - 1]) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  int64_t secs = static_cast<int64_t>(timegm(&tm)) - (sign == "-" ? -1 : 1) * (oh * 3600 + om * 60);
  // Held at about 126 years from 1970, where the clock's range is safe.
  secs = std::clamp<int64_t>(secs, -4'000'000'000, 4'000'000'000);
  frac.resize(9, '0');
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(std::stoll(frac))));
}

// "1.2.3" or "v1.2.3", white space around it allowed; each part a decimal
// number with an optional sign that fits 64 bits and is not below 0.
versionTriple modelVersion(std::string_view s) {
  const std::string_view space = " \t\n\v\f\r";
  const size_t b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  s = s.substr(b, s.find_last_not_of(space) - b + 1);
  if (s.starts_with('v')) s.remove_prefix(1);
  const size_t d1 = s.find('.');
  if (d1 == std::string_view::npos) return {};
  const size_t d2 = s.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return {};
  const std::string_view parts[] = {s.substr(0, d1), s.substr(d1 + 1, d2 - d1 - 1), s.substr(d2 + 1)};
  int64_t n[3];
  for (int i = 0; i < 3; ++i) {
    std::string_view p = parts[i];
    bool negative = false;
    if (!p.empty() && (p[0] == '+' || p[0] == '-')) negative = p[0] == '-', p.remove_prefix(1);
    if (p.empty() || p.find_first_not_of("0123456789") != std::string_view::npos) return {};
    unsigned __int128 v = 0;
    for (char c : p) {
      v = v * 10 + static_cast<unsigned>(c - '0');
      if (v > static_cast<unsigned __int128>(INT64_MAX) + 1) return {};
    }
    if (negative ? v != 0 : v > INT64_MAX) return {};  // below 0, or beyond 64 bits
    n[i] = static_cast<int64_t>(v);
  }
  return {true, n[0], n[1], n[2]};
}

bool same(const versionTriple& a, const versionTriple& b) {
  return a.Valid == b.Valid && a.Major == b.Major && a.Minor == b.Minor && a.Patch == b.Patch;
}

}  // namespace
}  // namespace orvik

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvik;
  const std::string_view text = fuzz::bytes(data, size);

  system_clock::time_point got;
  const bool ok = parseRfc3339(text, got);
  const auto want = modelRfc3339(text);
  FUZZ_CHECK(ok == want.has_value());
  if (ok) FUZZ_CHECK(got == *want);

  const auto parts = fuzz::splitAtNul(text, 2);
  const std::string offered = parts[0];
  const std::string current = parts.size() > 1 ? parts[1] : "0.9.0";
  const versionTriple a = parseVersionTriple(offered), b = parseVersionTriple(current);
  FUZZ_CHECK(same(a, modelVersion(offered)));
  FUZZ_CHECK(same(b, modelVersion(current)));
  const bool newer = isNewerVersion(offered, current);
  const bool wantNewer =
      a.Valid && b.Valid && std::tie(a.Major, a.Minor, a.Patch) > std::tie(b.Major, b.Minor, b.Patch);
  FUZZ_CHECK(newer == wantNewer);
  FUZZ_CHECK(!(newer && isNewerVersion(current, offered)));
  return 0;
}
