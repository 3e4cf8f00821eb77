// The relay's replies: the start, poll and extend decoders and the version
// reply. The first byte picks the decoder, the rest is the body. Besides not
// crashing, a decoder reads only the first JSON value of a body: a body that
// decodes gives the same record with anything appended to it.
#include <string>

#include "fuzz_check.h"
#include "session/relay_client.h"
#include "update/version.h"

namespace orvik {
namespace {

bool same(const startSessionResponse& a, const startSessionResponse& b) {
  return a.SessionID == b.SessionID && a.AgentSecret == b.AgentSecret && a.ExpiresAt == b.ExpiresAt &&
         a.PollIntervalSeconds == b.PollIntervalSeconds;
}

bool same(const std::vector<agentTask>& a, const std::vector<agentTask>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].TaskID != b[i].TaskID || a[i].Type != b[i].Type || a[i].Description != b[i].Description ||
        a[i].TimeoutSeconds != b[i].TimeoutSeconds || a[i].Parameters != b[i].Parameters) {
      return false;
    }
  }
  return true;
}

bool same(const versionInfo& a, const versionInfo& b) {
  return a.Available == b.Available && a.Version == b.Version && a.SHA256 == b.SHA256 && a.BuiltAt == b.BuiltAt &&
         a.SizeBytes == b.SizeBytes && a.DownloadURL == b.DownloadURL && a.Signed == b.Signed &&
         a.SignedAt == b.SignedAt && a.SignatureURL == b.SignatureURL;
}

bool same(const std::string& a, const std::string& b) { return a == b; }

template <class Decode>
void check(Decode decode, const std::string& body) {
  auto first = decode(body);
  if (!first) {
    FUZZ_CHECK(!first.error().Message.empty());
    return;
  }
  auto again = decode(body + "\n{\"tasks\":7,\"version\":[}");
  FUZZ_CHECK(again && same(*first, *again));
}

}  // namespace
}  // namespace orvik

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvik;
  if (size == 0) return 0;
  const std::string body(fuzz::bytes(data + 1, size - 1));
  switch (data[0] % 4) {
    case 0:
      check(decodeStartSessionResponse, body);
      break;
    case 1:
      check(decodePollTasksResponse, body);
      break;
    case 2:
      check(decodeExtendResponse, body);
      break;
    default:
      check(decodeVersionInfo, body);
      break;
  }
  return 0;
}
