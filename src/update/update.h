#pragma once

// The self-update, in three steps: the version reply and its comparison
// (version.h), the verification of a downloaded build (verify.h), and its
// installation beside the running executable (install.h). What the user
// sees and answers comes from the caller, as an updateView.

#include <string>

#include "platform/http.h"
#include "update/install.h"
#include "update/update_view.h"
#include "update/verify.h"
#include "update/version.h"

namespace orvik {

/// Whether this build checks updates against the development key, whose
/// private half is in the repository: it then takes updates only from a
/// relay on this machine.
bool updateKeyIsDevelopmentKey();

/// What the dialogue shows of the offered build.
updateOffer offerOf(const std::string& baseUrl, const versionInfo& info);

/// The update step of a run: asks the relay which build it offers
/// (fetchVersionInfo) and, when one is available and newer than this build,
/// hands it to maybeApplyUpdate. A failed version check is passed over
/// without a word; returns whenever nothing was installed.
void checkForUpdate(const platform::httpClient& client, const std::string& baseUrl, const updateView& dialogue);

/// Offers a signed newer build through the dialogue and installs it if the
/// user accepts; returns when nothing was installed, ends the process with 0
/// after an installation. An unsigned build is only announced.
void maybeApplyUpdate(const platform::httpClient& client, const std::string& baseUrl, const versionInfo& info,
                      const updateView& dialogue);

}  // namespace orvik
