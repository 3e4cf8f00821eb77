#pragma once

// The relay's configuration file (relay.json) and the store it names.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "relay/store/store.h"

namespace orvik::relay {

struct relayConfig {
  std::string Listen = "127.0.0.1:8443";  // ADDR:PORT, [V6]:PORT
  std::string TlsCert;                    // PEM files; both empty: plain HTTP
  std::string TlsKey;
  bool AllowPlainHttp = false;  // plain HTTP on an address other than loopback
  // "sqlite:FILE" (relative to the config's folder) or a PostgreSQL URL
  // ("postgresql://..." or "postgres://...").
  std::string Store = "sqlite:relay.db";
  std::string UpdatePublicKey;  // 64 hex characters: what release import checks signatures with
  int64_t PollIntervalSeconds = 5;
  double SessionMinutes = 120;  // fractions allowed (tests run sessions of seconds)
  double MaxSessionMinutes = 240;
  int64_t MaxWaitingSessions = 500;
  int64_t StartsPerAddressPerHour = 30;
  int64_t RetentionDays = 30;
  int64_t TechnicianIdleMinutes = 30;
  std::vector<std::string> TrustedProxies;
  int Threads = 4;
  // The key (64 hex characters) that seals the technicians' TOTP seeds; init
  // writes a fresh one. Without it no one can enrol a one-time code.
  std::string TotpKey;
  // Roles whose sign-in needs a one-time code ("admin", ...).
  std::vector<std::string> TotpRequiredRoles;
  std::string Folder;  // where the config file lies; relative paths start here
};

/// Reads a config file; unknown keys are refused, so a typo is not ignored.
result<relayConfig> readConfig(const std::string& path);

/// The config as JSON text, as init writes it.
std::string configText(const relayConfig& config);

/// Splits "ADDR:PORT" ("[::1]:0" for IPv6) into its parts.
result<std::pair<std::string, uint16_t>> splitListen(const std::string& listen);

/// Opens the store the config names and applies its migrations: the one
/// place that chooses the implementation.
result<std::unique_ptr<store>> openConfiguredStore(const relayConfig& config);

}  // namespace orvik::relay
