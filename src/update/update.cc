#include "update/update.h"

#include "base/identity.h"
#include "update/update_public_key.h"

namespace orvik {

bool updateKeyIsDevelopmentKey() { return kUpdateKeyIsDevelopment; }

updateOffer offerOf(const std::string& baseUrl, const versionInfo& info) {
  // The download path is joined to the base URL as it stands: it begins
  // with "/", and the base URL has no trailing one.
  return updateOffer{info.Version, info.SignedAt, info.SizeBytes, baseUrl + info.DownloadURL};
}

void checkForUpdate(const platform::httpClient& client, const std::string& baseUrl, const updateView& dialogue) {
  auto info = fetchVersionInfo(client, baseUrl);
  if (info && info->Available && isNewerVersion(info->Version, kVersion)) {
    maybeApplyUpdate(client, baseUrl, *info, dialogue);
  }
}

void maybeApplyUpdate(const platform::httpClient& client, const std::string& baseUrl, const versionInfo& info,
                      const updateView& dialogue) {
  const updateOffer offer = offerOf(baseUrl, info);
  if (!info.Signed || info.SignatureURL.empty()) {
    if (dialogue.AnnounceUnsigned) dialogue.AnnounceUnsigned(offer);
    return;
  }
  if (!dialogue.Confirm || !dialogue.Confirm(offer)) return;
  auto done = downloadVerifyReplace(client, baseUrl, info, dialogue);
  if (!done && dialogue.Failed) dialogue.Failed(done.error());
}

}  // namespace orvik
