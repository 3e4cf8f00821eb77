#pragma once

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>

#include "base/error.h"

namespace orvik {

// The console streams the session talks to.
struct sessionIo {
  std::istream& In = std::cin;
  std::ostream& Out = std::cout;
  std::ostream& Err = std::cerr;
};

/// Runs the whole session: update check, consent, start, the poll loop,
/// close and summary. Returns an error when the start fails or polling or
/// submitting gives up; none on declined consent or cancellation.
status runConnectedSession(const std::string& serverUrl, bool skipConsent, bool skipUpdate, const std::string& symptom,
                           sessionIo io = {});

/// The wait between polls for the relay's interval: 2 s below 1 s, and at
/// most a day (a larger value would overflow the clocks).
std::chrono::seconds pollInterval(int64_t relaySeconds);

/// Removes every trailing "/".
std::string stripTrailingSlashes(std::string url);

}  // namespace orvik
