#include "update/version.h"

namespace orvik {
namespace {

// A version reply is a few hundred bytes; anything past this is not one.
constexpr size_t kMaxVersionReply = 1u << 20;

}  // namespace

// Apart from the decoding and the version rule in version.cc: the one part
// that needs the platform's HTTP client, so the others link without it.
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
  if (!sent) return fail(sent.error());
  if (*sent != 200) return fail("version check HTTP " + std::to_string(*sent));
  return decodeVersionInfo(body);
}

}  // namespace orvik
