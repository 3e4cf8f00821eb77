#pragma once

#include <string_view>

namespace orvik {

/// The warning printed on standard error before a session over plain http
/// to a relay that is not on this machine: the session secret would travel
/// in clear.
inline constexpr std::string_view kPlainHttpWarning = "Upozorenje: veza s relayem nije šifrirana (http).";

/// True when the relay base URL is http or https (any letter case) and its
/// host is a loopback address: 127.0.0.0/8, [::1] or localhost.
bool isLoopbackRelay(std::string_view baseUrl);

/// True when the relay base URL is plain http (any letter case) and its host
/// is not a loopback address (127.0.0.0/8, [::1] or localhost).
bool isUnencryptedRemoteRelay(std::string_view baseUrl);

}  // namespace orvik
