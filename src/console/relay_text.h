#pragma once

#include <string>
#include <string_view>

namespace orvik {

// Text from the relay as the console shows it. Each keeps what the relay
// sent for every other use; only what is printed is shaped here.

/// The most characters (code points) a value from the relay takes on one
/// console line; a longer one is cut and ends with "…".
inline constexpr size_t kRelayLineLimit = 120;

/// The most lines, and characters in all, that an error text takes on the
/// console: a relay's reply body in it stays a few lines.
inline constexpr size_t kRelayErrorLines = 4;
inline constexpr size_t kRelayErrorChars = 4 * kRelayLineLimit;

/// Shown for a date from the relay that is not an RFC 3339 date-time.
inline constexpr std::string_view kUnknownDate = "nepoznato";

/// A value that stands on one line (a session ID, a version, an address):
/// console-safe (consoleSafeText), every run of line feeds, carriage returns
/// and tabs turned into one blank, blanks at both ends dropped, and cut at
/// limit characters with "…" as the last one.
std::string relayLine(std::string_view text, size_t limit = kRelayLineLimit);

/// A date from the relay (an expiry, a signing time): itself on one line when
/// it is an RFC 3339 date-time, empty when empty, kUnknownDate otherwise.
std::string relayDate(std::string_view text);

/// An error text, which may carry a relay's reply body: console-safe, tabs
/// as blanks, blank lines dropped, at most maxLines lines and
/// kRelayErrorChars characters; what is left out is marked with "…" at the
/// end of the last line shown.
std::string relayErrorText(std::string_view text, size_t maxLines = kRelayErrorLines);

}  // namespace orvik
