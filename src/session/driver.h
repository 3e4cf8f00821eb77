#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>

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

/// Runs op up to attempts times, pausing 1, 2, 4, 8... s (at most 16 s)
/// between failures and printing a retry line for each; returns the last
/// error wrapped as "%s odustaje nakon %d pokušaja: %w".
status retryTransient(std::string_view name, int attempts, const std::function<status()>& op, std::ostream& out,
                      const std::function<void(std::chrono::seconds)>& sleep);

/// The pause after the i-th failed attempt (1-based).
std::chrono::seconds backoffDelay(int attempt);

/// True when expiry (RFC 3339) is less than 30 minutes after now, or has
/// passed; false when it does not parse.
bool shouldExtendSession(const std::string& expiry, std::chrono::system_clock::time_point now);

/// Parses an RFC 3339 date-time ("2025-03-04T09:15:02.5+01:00", "...Z").
bool parseRfc3339(std::string_view text, std::chrono::system_clock::time_point& out);

/// The outcome line text of a result status.
std::string_view statusGloss(std::string_view status);

/// The wait between polls for the relay's interval: 2 s below 1 s, and at
/// most a day (a larger value would overflow the clocks).
std::chrono::seconds pollInterval(int64_t relaySeconds);

/// Removes every trailing "/".
std::string stripTrailingSlashes(std::string url);

}  // namespace orvik
