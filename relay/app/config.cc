#include "relay/app/config.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "relay/store/postgres_store.h"
#include "relay/store/sqlite_store.h"

namespace orvik::relay {
namespace {

using nlohmann::json;

template <class T>
status readField(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  try {
    out = it->get<T>();
  } catch (const json::exception&) {
    return fail(std::string("config: ") + key + " has the wrong kind of value");
  }
  return {};
}

}  // namespace

result<relayConfig> readConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("config " + path + ": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  json j = json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("config " + path + ": not a JSON object");
  static const char* kKeys[] = {"listen",
                                "tls_cert",
                                "tls_key",
                                "allow_plain_http",
                                "store",
                                "update_public_key",
                                "poll_interval_seconds",
                                "session_minutes",
                                "max_session_minutes",
                                "max_waiting_sessions",
                                "starts_per_address_per_hour",
                                "retention_days",
                                "technician_idle_minutes",
                                "trusted_proxies",
                                "threads",
                                "totp_key",
                                "totp_required_roles"};
  for (const auto& [key, value] : j.items()) {
    bool known = false;
    for (const char* k : kKeys) known = known || key == k;
    if (!known) return fail("config " + path + ": unknown key \"" + key + "\"");
  }
  relayConfig c;
  for (status s :
       {readField(j, "listen", c.Listen), readField(j, "tls_cert", c.TlsCert), readField(j, "tls_key", c.TlsKey),
        readField(j, "allow_plain_http", c.AllowPlainHttp), readField(j, "store", c.Store),
        readField(j, "update_public_key", c.UpdatePublicKey),
        readField(j, "poll_interval_seconds", c.PollIntervalSeconds), readField(j, "session_minutes", c.SessionMinutes),
        readField(j, "max_session_minutes", c.MaxSessionMinutes),
        readField(j, "max_waiting_sessions", c.MaxWaitingSessions),
        readField(j, "starts_per_address_per_hour", c.StartsPerAddressPerHour),
        readField(j, "retention_days", c.RetentionDays),
        readField(j, "technician_idle_minutes", c.TechnicianIdleMinutes),
        readField(j, "trusted_proxies", c.TrustedProxies), readField(j, "threads", c.Threads),
        readField(j, "totp_key", c.TotpKey), readField(j, "totp_required_roles", c.TotpRequiredRoles)}) {
    if (!s) return fail(s.error());
  }
  if (c.PollIntervalSeconds < 1 || c.PollIntervalSeconds > 60) return fail("config: poll_interval_seconds is 1 to 60");
  if (!(c.SessionMinutes > 0) || c.MaxSessionMinutes < c.SessionMinutes || c.MaxSessionMinutes > 24 * 60) {
    return fail("config: session_minutes must be above 0 and at most max_session_minutes (at most a day)");
  }
  if (c.RetentionDays < 1) return fail("config: retention_days is at least 1");
  if (c.Threads < 1 || c.Threads > 256) return fail("config: threads is 1 to 256");
  if (!c.TotpKey.empty() &&
      (c.TotpKey.size() != 64 || c.TotpKey.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)) {
    return fail("config: totp_key is 64 hex characters");
  }
  for (const std::string& r : c.TotpRequiredRoles) {
    if (r != "viewer" && r != "technician" && r != "approver" && r != "admin") {
      return fail("config: totp_required_roles holds \"" + r + "\" (viewer, technician, approver, admin)");
    }
  }
  c.Folder = std::filesystem::absolute(path).parent_path().string();
  auto resolve = [&](std::string& file) {
    if (!file.empty() && std::filesystem::path(file).is_relative())
      file = (c.Folder / std::filesystem::path(file)).string();
  };
  resolve(c.TlsCert);
  resolve(c.TlsKey);
  return c;
}

std::string configText(const relayConfig& c) {
  json j = {{"listen", c.Listen},
            {"tls_cert", c.TlsCert},
            {"tls_key", c.TlsKey},
            {"allow_plain_http", c.AllowPlainHttp},
            {"store", c.Store},
            {"update_public_key", c.UpdatePublicKey},
            {"poll_interval_seconds", c.PollIntervalSeconds},
            {"session_minutes", c.SessionMinutes},
            {"max_session_minutes", c.MaxSessionMinutes},
            {"max_waiting_sessions", c.MaxWaitingSessions},
            {"starts_per_address_per_hour", c.StartsPerAddressPerHour},
            {"retention_days", c.RetentionDays},
            {"technician_idle_minutes", c.TechnicianIdleMinutes},
            {"trusted_proxies", c.TrustedProxies},
            {"threads", c.Threads},
            {"totp_key", c.TotpKey},
            {"totp_required_roles", c.TotpRequiredRoles}};
  return j.dump(2) + "\n";
}

result<std::pair<std::string, uint16_t>> splitListen(const std::string& listen) {
  size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return fail("listen address \"" + listen + "\" is not ADDR:PORT");
  std::string host = listen.substr(0, colon);
  std::string port = listen.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return fail("listen address \"" + listen + "\": bad port");
  }
  return std::pair<std::string, uint16_t>(host, static_cast<uint16_t>(value));
}

result<std::unique_ptr<store>> openConfiguredStore(const relayConfig& config) {
  const std::string& s = config.Store;
  if (s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0) {
    // A connection for each HTTP thread, and one for the sweep.
    return openPostgresStore(s, config.Threads + 1);
  }
  if (s.rfind("sqlite:", 0) != 0 || s.size() == 7)
    return fail("store \"" + s + "\": use sqlite:FILE or a PostgreSQL URL");
  std::filesystem::path file = s.substr(7);
  if (file.is_relative() && file != ":memory:") file = std::filesystem::path(config.Folder) / file;
  return openSqliteStore(file.string());
}

}  // namespace orvik::relay
