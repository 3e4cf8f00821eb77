#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

namespace orvik {

// What the user is shown of a build that the relay offers.
struct updateOffer {
  std::string Version;   // as the relay sent it
  std::string SignedAt;  // empty for an unsigned build
  int64_t SizeBytes = 0;
  std::string DownloadAddress;  // the relay base URL followed by the build's path
};

// The steps of an accepted update, in their order.
enum class updateStep { download, checkDigest, checkSignature, swap, relaunch };

// The update step's view: what it shows and asks while it works, as
// sessionView is the session loop's. The console provides it
// (consoleUpdateDialogue); whoever calls the update passes it in, so that the
// update step never knows the console.
struct updateView {
  // A newer build that is not installed automatically.
  std::function<void(const updateOffer&)> AnnounceUnsigned;
  // The offer of a signed newer build; true when the user accepts it.
  std::function<bool(const updateOffer&)> Confirm;
  // Before each step of an accepted update.
  std::function<void(updateStep)> Progress;
  // An accepted update failed; the agent goes on in its current version.
  std::function<void(const error&)> Failed;
};

}  // namespace orvik
