/*
 * Turns a command line into one run of the relay and an exit code: 0 for done, 1 for a failure, 2
 * for wrong usage. The arguments are split into words and flags, and the first word picks a
 * command. The commands that need the store open it from the config and work on it directly, so
 * they need no running relay. Serving puts the agent, technician and console handlers on one HTTP
 * server over that store, with two background threads for sweeping and for sealing audit rows.
 * Shutdown order matters there: first the server, then the threads, then a last sweep and seal.
 */
#include "relay/app/commands.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "relay/agent_api/agent_api.h"
#include "relay/app/config.h"
#include "relay/app/releases.h"
#include "relay/console/console_routes.h"
#include "relay/core/core.h"
#include "relay/http/server.h"
#include "relay/tech_api/accounts.h"
#include "relay/tech_api/tech_api.h"
#include "relay/tech_api/totp.h"

namespace orvik::relay {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kDefaultConfig = "/etc/orvik-relay/relay.json";

constexpr const char* kUsage = R"(usage:
  orvik-relay init DIR --admin NAME
  orvik-relay serve [--config FILE] [--listen ADDR:PORT] [--tls-cert FILE --tls-key FILE]
  orvik-relay user add NAME --role viewer|technician|approver|admin [--config FILE]
  orvik-relay user passwd NAME [--config FILE]
  orvik-relay user disable NAME [--config FILE]
  orvik-relay user totp NAME [--config FILE]      a one-time code for NAME's sign-in (prints the seed and recovery codes)
  orvik-relay user totp-off NAME [--config FILE]
  orvik-relay user list [--config FILE]
  orvik-relay audit verify [--config FILE]
  orvik-relay release import DIR [--config FILE]
  orvik-relay release list [--config FILE]
  orvik-relay release withdraw VERSION [--config FILE]
  orvik-relay purge [--config FILE]
Passwords are read from standard input (with a prompt only at a terminal).
The config defaults to /etc/orvik-relay/relay.json.
)";

// The words of a command line and its --flag VALUE options.
struct commandLine {
  // What is left once the flags are taken out, the command itself first: "user add bob
  // --role=viewer" gives user, add, bob.
  std::vector<std::string> Words;
  // By name without the dashes. A flag given twice keeps its last value.
  std::map<std::string, std::string> Flags;
};

// Takes both "--flag=value" and "--flag value". When it returns nullopt the reason is already on
// err, so the caller only has to return 2.
std::optional<commandLine> parseArgs(const std::vector<std::string>& args, std::ostream& err) {
  commandLine c;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A bare "--" and anything with a single dash count as words.
    if (a.rfind("--", 0) == 0 && a.size() > 2) {
      size_t eq = a.find('=');
      if (eq != std::string::npos) {
        // Cuts at the first '=', so a value may hold more of them: "--config=a=b" sets config to
        // "a=b".
        c.Flags[a.substr(2, eq - 2)] = a.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // The step of i here keeps the value from being read again as a word. The next argument is
        // taken whatever it looks like, even with dashes in front.
        c.Flags[a.substr(2)] = args[++i];
      } else {
        err << "orvik-relay: " << a << " needs a value\n" << kUsage;
        return std::nullopt;
      }
    } else {
      c.Words.push_back(a);
    }
  }
  return c;
}

// Reads a password line from in: at a terminal with a prompt on err and the
// echo off, else as it comes (a pipe, a file).
std::optional<std::string> readPassword(std::istream& in, std::ostream& err, const std::string& prompt) {
  // Compares the stream's address as well, so a caller that passes its own stream gets a plain
  // read even when the process has a terminal.
  bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (terminal) {
    // Flushed because the read below blocks, and the prompt has to be visible before it.
    err << prompt << std::flush;
    if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
  }
  std::string line;
  bool got = static_cast<bool>(std::getline(in, line));
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The Enter that ended the password was not echoed, so the cursor is still on the prompt's
    // line.
    err << "\n";
  }
  // Only an end of input with nothing read gives nullopt. An empty line gives "", and a last line
  // without a newline still counts.
  if (!got) return std::nullopt;
  // A line piped from a file with CRLF ends keeps its '\r' after getline, and it would otherwise
  // become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Asks once, without a repeat, and checks the password before hashing it. Shared by init, user add
// and user passwd.
result<std::string> newPasswordHash(std::istream& in, std::ostream& err) {
  auto password = readPassword(in, err, "Password: ");
  if (!password) return fail("no password on standard input");
  if (auto s = checkNewPassword(*password); !s) return fail(s.error());
  return hashPassword(*password);
}

// Prints the reason and gives exit code 1, so a command can end with "return failed(...)". Wrong
// usage gives 2 instead.
int failed(std::ostream& err, const std::string& message) {
  err << "orvik-relay: " << message << "\n";
  return 1;
}

// The store and the audit log of a command that works on them directly.
struct opened {
  // Audit is built on *Store. Store lives on the heap, so moving this struct leaves that address
  // valid, and as Audit is declared last it is destroyed first.
  relayConfig Config;
  std::unique_ptr<store> Store;
  std::unique_ptr<auditLog> Audit;
};

// The common start of the commands that touch the store. The audit log's line callback holds err
// by reference, so err must outlive the result.
result<opened> openFromConfig(const commandLine& c, std::ostream& err) {
  auto it = c.Flags.find("config");
  auto config = readConfig(it != c.Flags.end() ? it->second : kDefaultConfig);
  if (!config) return fail(config.error());
  auto db = openConfiguredStore(*config);
  if (!db) return fail(db.error());
  opened o{*config, std::move(*db), nullptr};
  o.Audit = std::make_unique<auditLog>(*o.Store, systemNowMs, [&err](const std::string& line) { err << line << "\n"; });
  return o;
}

// Who ran a command at the console, for the audit.
std::string operatorName() {
  // USER=ann gives "cli:ann". An unset or empty USER gives "cli:unknown", so the audit row still
  // names a command line run.
  const char* user = std::getenv("USER");
  return std::string("cli:") + (user != nullptr && *user != '\0' ? user : "unknown");
}

int initCommand(const commandLine& c, std::istream& in, std::ostream& out, std::ostream& err) {
  // The comma expression prints the usage and then yields 2 as the exit code. The other commands
  // use the same form.
  if (c.Words.size() != 2 || !c.Flags.count("admin")) return (err << kUsage, 2);
  std::string admin = c.Flags.at("admin");
  if (auto s = checkLogin(admin); !s) return failed(err, s.error().Message);
  fs::path dir = c.Words[1];
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failed(err, "create " + dir.string() + ": " + ec.message());
  fs::path file = dir / "relay.json";
  // An existing config is never overwritten: it holds the key that stored one-time code seeds are
  // sealed with, and a new key would not open them.
  if (fs::exists(file)) return failed(err, file.string() + " exists already");
  // Asked before the file is written, so a refused password leaves no relay.json and init can
  // simply be run again.
  auto hash = newPasswordHash(in, err);
  if (!hash) return failed(err, hash.error().Message);
  relayConfig config;
  config.Store = "sqlite:relay.db";
  config.TotpKey = randomHex(32);
  {
    std::ofstream f(file, std::ios::binary);
    f << configText(config);
    if (!f) return failed(err, "write " + file.string());
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
  // Reads the new file back through the same path as the other commands, so the config is tested
  // before the admin goes into the store it names.
  auto o = openFromConfig({{}, {{"config", file.string()}}}, err);
  if (!o) return failed(err, o.error().Message);
  auto added = o->Store->addTechnician({0, admin, *hash, "admin", false, systemNowMs(), 0});
  if (!added) return failed(err, "add " + admin + ": " + added.error().Message);
  (void)o->Audit->write("operator", operatorName(), "user_add", {}, {},
                        json({{"login", admin}, {"role", "admin"}}).dump());
  out << "wrote " << file.string() << " with the store in " << (dir / "relay.db").string() << "\n"
      << "admin " << admin << " added; set update_public_key before release import, and tls_cert and tls_key "
      << "before listening beyond loopback\n";
  return 0;
}

// "list" takes no name. The other subcommands take exactly one, and all of those but "add" need
// the account to exist, which is checked once for them in the middle.
int userCommand(const commandLine& c, std::istream& in, std::ostream& out, std::ostream& err) {
  if (c.Words.size() < 2) return (err << kUsage, 2);
  const std::string& what = c.Words[1];
  auto o = openFromConfig(c, err);
  if (!o) return failed(err, o.error().Message);
  store& db = *o->Store;
  if (what == "list" && c.Words.size() == 2) {
    auto list = db.listTechnicians();
    if (!list) return failed(err, list.error().Message);
    for (const auto& t : *list) {
      out << t.Login << "\t" << t.Role << "\t" << (t.Disabled ? "disabled" : "active") << "\t"
          << (t.LastLoginAt != 0 ? rfc3339Utc(t.LastLoginAt) : std::string("never")) << "\n";
    }
    return 0;
  }
  if (c.Words.size() != 3) return (err << kUsage, 2);
  const std::string& login = c.Words[2];
  if (auto s = checkLogin(login); !s) return failed(err, s.error().Message);
  if (what == "add") {
    if (!c.Flags.count("role")) return (err << kUsage, 2);
    auto r = parseRole(c.Flags.at("role"));
    if (!r) return failed(err, r.error().Message);
    // Looked up before the password is asked for, so a taken name costs the operator no typing. A
    // disabled account still holds its name.
    auto existing = db.findTechnician(login);
    if (!existing) return failed(err, existing.error().Message);
    if (existing->has_value()) return failed(err, "user " + login + " exists already");
    auto hash = newPasswordHash(in, err);
    if (!hash) return failed(err, hash.error().Message);
    auto added = db.addTechnician({0, login, *hash, std::string(roleName(*r)), false, systemNowMs(), 0});
    if (!added) return failed(err, added.error().Message);
    (void)o->Audit->write("operator", operatorName(), "user_add", {}, {},
                          json({{"login", login}, {"role", roleName(*r)}}).dump());
    out << "added " << login << " (" << roleName(*r) << ")\n";
    return 0;
  }
  // Two different failures follow: the store could not answer, or it answered that there is no
  // such user.
  auto existing = db.findTechnician(login);
  if (!existing) return failed(err, existing.error().Message);
  if (!existing->has_value()) return failed(err, "no user " + login);
  if (what == "passwd") {
    auto hash = newPasswordHash(in, err);
    if (!hash) return failed(err, hash.error().Message);
    // The new hash goes in before the web sessions are deleted. The other way round, a sign-in
    // with the old password between the two steps would survive.
    auto changed = db.setPasswordHash(login, *hash);
    if (!changed) return failed(err, changed.error().Message);
    (void)db.deleteWebSessionsOf((*existing)->Id);
    (void)o->Audit->write("operator", operatorName(), "user_passwd", {}, {}, json({{"login", login}}).dump());
    out << "password of " << login << " changed; its sign-ins ended\n";
    return 0;
  }
  if (what == "totp") {
    if (o->Config.TotpKey.empty()) return failed(err, "set totp_key in the config (64 hex characters) first");
    // The plain seed is needed twice: sealed for the store, and printed for the authenticator app
    // below.
    const std::string seed = newTotpSeed();
    auto sealed = sealTotpSeed(seed, o->Config.TotpKey);
    if (!sealed) return failed(err, sealed.error().Message);
    totpRecord t{(*existing)->Id, *sealed, 0, {}};
    const std::vector<std::string> codes = newRecoveryCodes(10);
    // Only hashes of the recovery codes go into the record, so the printout below is the one time
    // they can be read. A failed hash returns before setTotp, leaving the stored record as it was.
    for (const std::string& code : codes) {
      auto hash = hashPassword(code);
      if (!hash) return failed(err, hash.error().Message);
      t.RecoveryHashes.push_back(*hash);
    }
    // Stored before anything is printed, so a seed or code the operator sees is one the store has
    // accepted.
    if (auto s = db.setTotp(t); !s) return failed(err, s.error().Message);
    (void)db.deleteWebSessionsOf((*existing)->Id);
    (void)o->Audit->write("operator", operatorName(), "totp_enrol", {}, {}, json({{"login", login}}).dump());
    out << "one-time codes for " << login << "; add this to an authenticator app:\n"
        << totpUri("ORVIK", login, seed) << "\nseed: " << base32Encode(seed) << "\n"
        << "recovery codes (each signs in once instead of a code; keep them apart):\n";
    for (const std::string& code : codes) out << code << "\n";
    return 0;
  }
  if (what == "totp-off") {
    if (auto s = db.deleteTotp((*existing)->Id); !s) return failed(err, s.error().Message);
    (void)o->Audit->write("operator", operatorName(), "totp_remove", {}, {}, json({{"login", login}}).dump());
    out << "one-time codes of " << login << " removed\n";
    return 0;
  }
  if (what == "disable") {
    // Disabled first and signed out second, for the same reason as in passwd.
    auto changed = db.setDisabled(login, true);
    if (!changed) return failed(err, changed.error().Message);
    (void)db.deleteWebSessionsOf((*existing)->Id);
    (void)o->Audit->write("operator", operatorName(), "user_disable", {}, {}, json({{"login", login}}).dump());
    out << login << " disabled; its sign-ins ended\n";
    return 0;
  }
  return (err << kUsage, 2);
}

// A broken chain is a finding, not a failure to run: it goes to out with exit code 1, while an
// unreadable store or config goes to err, also with 1.
int auditCommand(const commandLine& c, std::ostream& out, std::ostream& err) {
  if (c.Words.size() != 2 || c.Words[1] != "verify") return (err << kUsage, 2);
  auto o = openFromConfig(c, err);
  if (!o) return failed(err, o.error().Message);
  auto verdict = verifyAuditChain(*o->Store);
  if (!verdict) return failed(err, verdict.error().Message);
  if (!verdict->Intact) {
    out << "audit chain broken at row " << verdict->FirstBroken << ": " << verdict->Reason << "\n";
    return 1;
  }
  out << "audit chain intact: " << verdict->Rows << " rows\n";
  return 0;
}

int releaseCommand(const commandLine& c, std::ostream& out, std::ostream& err) {
  if (c.Words.size() < 2) return (err << kUsage, 2);
  auto o = openFromConfig(c, err);
  if (!o) return failed(err, o.error().Message);
  const std::string& what = c.Words[1];
  if (what == "import" && c.Words.size() == 3) {
    // The same function the technician API calls through ImportRelease in serveCommand. Here the
    // publisher is the operator's "cli:" name.
    auto r = importRelease(*o->Store, *o->Audit, c.Words[2], o->Config.UpdatePublicKey, operatorName(), systemNowMs());
    if (!r) return failed(err, "release import: " + r.error().Message);
    out << "published " << r->Version << " at /download/" << r->Version << "/" << r->FileName << "\n"
        << "the agent must fetch " << r->SizeBytes << " bytes within 30 s over the users' links\n";
    return 0;
  }
  if (what == "list" && c.Words.size() == 2) {
    auto list = o->Store->listReleases();
    if (!list) return failed(err, list.error().Message);
    for (const auto& r : *list) {
      out << r.Version << "\t" << r.State << "\t" << r.SizeBytes << "\t" << r.Sha256 << "\t"
          << rfc3339Utc(r.PublishedAt) << "\t" << r.PublishedBy << "\n";
    }
    return 0;
  }
  if (what == "withdraw" && c.Words.size() == 3) {
    // A running relay reads the releases from the store on each version request, so this works
    // without a restart. With 1.4.0 published and 1.5.0 withdrawn, the agent is told nothing is
    // available rather than offered 1.4.0.
    auto changed = o->Store->setReleaseState(c.Words[2], std::string(kReleaseWithdrawn));
    if (!changed) return failed(err, changed.error().Message);
    if (*changed != changeOutcome::done) return failed(err, "no release " + c.Words[2]);
    (void)o->Audit->write("operator", operatorName(), "release_withdraw", {}, {},
                          json({{"version", c.Words[2]}}).dump());
    out << "withdrew " << c.Words[2] << "\n";
    return 0;
  }
  return (err << kUsage, 2);
}

// Run by the purge command and by the hourly step of the sweeper, which is why it takes a store
// that is already open.
int purgeOnce(opened& o, std::ostream& out, std::ostream& err) {
  int64_t now = systemNowMs();
  // The first argument is the cut-off in milliseconds. 30 days make 2,592,000,000, more than a
  // signed 32-bit integer holds, so this product has to stay 64 bits wide.
  auto counts = o.Store->purge(now - o.Config.RetentionDays * 86400 * 1000, now);
  if (!counts) return failed(err, counts.error().Message);
  (void)o.Audit->write(
      "system", "retention", "purge", {}, {},
      json({{"sessions", counts->Sessions}, {"tasks", counts->Tasks}, {"results", counts->Results}}).dump());
  out << "removed " << counts->Sessions << " sessions, " << counts->Tasks << " tasks, " << counts->Results
      << " results\n";
  return 0;
}

// Counts requests by class and prints one line per class every minute, so a
// busy relay logs a few lines a minute, never a secret.
class requestLog {
 public:
  void count(const std::string& cls, int status) {
    std::lock_guard lock(mutex_);
    // first counts requests, second those answered with anything but 200. Polls answered 200, 200
    // and 410 give count 3, refused 1.
    auto& c = counts_[cls];
    c.first += 1;
    if (status != 200) c.second += 1;
  }
  void flush(std::ostream& err) {
    std::map<std::string, std::pair<int64_t, int64_t>> taken;
    {
      std::lock_guard lock(mutex_);
      // Swapping under the lock empties the counts and takes them in one step, so no request is
      // lost or counted twice, and the printing does not hold up request threads.
      taken.swap(counts_);
    }
    for (const auto& [cls, c] : taken) {
      err << json({{"requests", cls}, {"count", c.first}, {"refused", c.second}}).dump() << "\n";
    }
    err << std::flush;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<int64_t, int64_t>> counts_;
};

// Tells calls apart by the number of path parts, the first being the empty one before the leading
// slash. "/api/v1/sessions/ID/tasks" has 6 and becomes "agent.tasks", and a result's path has 8.
// Technician and console paths are tested first, as their part counts could match too.
std::string requestClass(const httpRequest& r) {
  auto parts = pathParts(r.Path);
  if (isTechPath(r.Path)) return "tech." + std::string(parts.size() > 4 ? parts[4] : "");
  if (isConsolePath(r.Path)) return "console";
  if (parts.size() >= 2 && parts[1] == "download") return parts.size() == 3 ? "download.version" : "download.file";
  if (parts.size() == 5 && parts[4] == "start") return "agent.start";
  if (parts.size() == 6) return "agent." + std::string(parts[5]);
  if (parts.size() == 8) return "agent.result";
  return "other";
}

int serveCommand(const commandLine& c, std::ostream& out, std::ostream& err) {
  auto o = openFromConfig(c, err);
  if (!o) return failed(err, o.error().Message);
  // A reference, so the TLS flags written into it below also reach the server options.
  relayConfig& config = o->Config;
  std::string listen = c.Flags.count("listen") ? c.Flags.at("listen") : config.Listen;
  // The flags override the config's files (relative to the current folder).
  if (c.Flags.count("tls-cert")) config.TlsCert = fs::absolute(c.Flags.at("tls-cert")).string();
  if (c.Flags.count("tls-key")) config.TlsKey = fs::absolute(c.Flags.at("tls-key")).string();
  auto address = splitListen(listen);
  if (!address) return failed(err, address.error().Message);
  // One of the two files is enough to count as TLS, so a half-filled setting goes on to
  // startHttpServer instead of being treated as plain HTTP.
  bool tls = !config.TlsCert.empty() || !config.TlsKey.empty();
  if (!tls && !isLoopbackAddress(address->first) && !config.AllowPlainHttp) {
    return failed(err, "plain http only on loopback: set tls_cert and tls_key, or allow_plain_http behind a proxy");
  }

  // SIGINT and SIGTERM (stop) and SIGHUP (read the TLS files again, after a
  // certificate renewal) are taken by sigwait below, in every thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  // Must come before any thread is started, since threads inherit the mask. A thread without it
  // could receive SIGTERM and end the process before the orderly stop below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  relayMetrics metrics;
  // pollTasks records into this and sweepSessions drains it to the store, so a poll need not write
  // its time itself.
  pollTimes polls;
  rateLimiter starts(config.StartsPerAddressPerHour, 3600 * 1000);
  // At most 5 per account and 20 per address within 15 minutes, for the technician side.
  rateLimiter perAccount(5, 15 * 60 * 1000);
  rateLimiter perAddress(20, 15 * 60 * 1000);
  // Guards err, which request threads, the sweeper, the sealer and the signal loop share.
  std::mutex logMutex;
  // Used by the handlers in place of o->Audit, whose callback writes to err without a lock.
  auditLog audit(*o->Store, systemNowMs, [&](const std::string& line) {
    std::lock_guard lock(logMutex);
    err << line << "\n" << std::flush;
  });
  agentSettings agent;
  // Cast after multiplying, so a fraction of a minute would count: 1.5 gives 90000.
  // ActivityWindowMs is not set here and keeps its default of 30 minutes.
  agent.SessionLifetimeMs = static_cast<int64_t>(config.SessionMinutes * 60 * 1000);
  agent.MaxLifetimeMs = static_cast<int64_t>(config.MaxSessionMinutes * 60 * 1000);
  agent.PollIntervalSeconds = config.PollIntervalSeconds;
  agent.MaxWaitingSessions = config.MaxWaitingSessions;
  // Holds references to the locals above, so they must outlive the server and both threads.
  agentApi agentSide{*o->Store, audit, metrics, polls, starts, systemNowMs, agent, {}};
  techSettings tech;
  tech.IdleTimeoutMs = config.TechnicianIdleMinutes * 60 * 1000;
  tech.TotpKey = config.TotpKey;
  tech.TotpRequiredRoles = config.TotpRequiredRoles;
  tech.ImportRelease = [&](const std::string& dir, const std::string& publisher) {
    return importRelease(*o->Store, audit, dir, config.UpdatePublicKey, publisher, systemNowMs());
  };
  techApi techSide{*o->Store, audit, metrics, perAccount, perAddress, systemNowMs, tech};
  requestLog requests;

  // Runs on the server's threads, several at a time. The branches fill one response instead of
  // returning, so that the count at the end sees every request that gets through.
  httpHandler handler = [&](const httpRequest& r) -> httpResponse {
    httpResponse response;
    if (isAgentPath(r.Path)) {
      response = handleAgentRequest(agentSide, r);
    } else if (isTechPath(r.Path)) {
      response = handleTechRequest(techSide, r);
    } else if (isConsolePath(r.Path)) {
      // The console reaches the technician API by a direct call on the same techSide, so both
      // share its rate limits and settings.
      response = handleConsoleRequest([&](const httpRequest& call) { return handleTechRequest(techSide, call); }, r);
    } else if (r.Path == "/healthz" && r.Method == "GET") {
      // Tests whether the store answered, not the number: 0 waiting sessions is still "ok". It
      // asks the store itself, as the cached count in agentSide could hide an outage.
      response = o->Store->countWaitingSessions(systemNowMs()) ? textResponse(200, "ok")
                                                               : textResponse(503, "store unavailable");
    } else if (r.Path == "/metrics" && r.Method == "GET") {
      // Counts only, but for the operator's scraper: loopback or a trusted proxy's network.
      if (!isLoopbackAddress(r.RemoteIp)) {
        response = textResponse(403, "metrics are served to loopback only");
      } else {
        int64_t now = systemNowMs();
        auto waiting = o->Store->listSessions(sessionFilter::waiting, now, 100000);
        auto claimed = o->Store->listSessions(sessionFilter::claimed, now, 100000);
        // -1 stands for a store that did not answer, to keep it apart from a true 0.
        response = textResponse(200, prometheusText(metrics, waiting ? static_cast<int64_t>(waiting->size()) : -1,
                                                    claimed ? static_cast<int64_t>(claimed->size()) : -1));
        response.ContentType = "text/plain; version=0.0.4";
      }
    } else {
      response = textResponse(404, "not found");
    }
    requests.count(requestClass(r), response.Status);
    return response;
  };

  serverOptions options;
  options.Address = address->first;
  options.Port = address->second;
  options.TlsCertFile = config.TlsCert;
  options.TlsKeyFile = config.TlsKey;
  options.Threads = config.Threads;
  options.TrustedProxies = config.TrustedProxies;
  // Console and other paths fall through to agentBodyLimit, which gives 0 unless the call is a
  // POST to the start path or to one ending in "/result".
  options.BodyLimit = [](std::string_view method, std::string_view path) -> uint64_t {
    if (isTechPath(path)) {
      if (method != "POST") return 0;
      return path == kReleaseUploadPath ? kReleaseUploadLimit : kTechBodyLimit;
    }
    return agentBodyLimit(method, path);
  };
  auto server = startHttpServer(options, handler);
  if (!server) return failed(err, server.error().Message);
  // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" is shown
  // as "[::1]".
  std::string shown = address->first.find(':') != std::string::npos ? "[" + address->first + "]" : address->first;
  out << "listening on " << ((*server)->tls() ? "https" : "http") << "://" << shown << ":" << (*server)->port() << "\n"
      << std::flush;

  // The sweep: expiries and poll times every few seconds, the request
  // summary every minute, retention every hour.
  std::mutex stopMutex;
  std::condition_variable stopped;
  // A plain bool, read and written only under stopMutex.
  bool stopping = false;
  std::thread sweeper([&] {
    int64_t lastSummary = systemNowMs();
    // Zero makes the first pass, about 2 seconds after the start, run a purge at once. The summary
    // instead waits its first full minute.
    int64_t lastPurge = 0;
    std::unique_lock lock(stopMutex);
    // wait_for gives the predicate's value: false after 2 quiet seconds, which runs a pass, and
    // true once stopping is set, which ends the loop without waiting out the time.
    while (!stopped.wait_for(lock, std::chrono::seconds(2), [&] { return stopping; })) {
      // Released during the work, so a slow sweep or purge blocks neither the sealer nor the
      // shutdown code that sets stopping.
      lock.unlock();
      // A failure is logged and the next pass tries again. If writing the poll times failed,
      // sweepSessions has put them back.
      if (auto s = sweepSessions(agentSide); !s) {
        std::lock_guard l(logMutex);
        err << "sweep failed: " << s.error().Message << "\n";
      }
      int64_t now = systemNowMs();
      if (now - lastSummary >= 60000) {
        std::lock_guard l(logMutex);
        requests.flush(err);
        lastSummary = now;
      }
      if (now - lastPurge >= 3600 * 1000) {
        std::ostringstream ignored;
        // purgeOnce writes through o->Audit, whose callback takes no lock, so logMutex is held
        // around the call. Passing it the locked audit log instead could deadlock, as that
        // callback takes logMutex itself.
        std::lock_guard l(logMutex);
        (void)purgeOnce(*o, ignored, err);
        lastPurge = now;
      }
      lock.lock();
    }
  });

  // The audit rows that starts and closes write with their change are
  // sealed into the chain a few times a second (on several relays, whichever
  // holds the chain's turn; a relay killed before sealing leaves its rows to
  // the next one).
  std::thread sealer([&] {
    // Its own thread, so a long purge in the sweeper does not delay the sealing.
    std::unique_lock lock(stopMutex);
    while (!stopped.wait_for(lock, std::chrono::milliseconds(250), [&] { return stopping; })) {
      lock.unlock();
      if (auto s = sealPendingAudit(*o->Store); !s) {
        std::lock_guard l(logMutex);
        err << "audit seal failed: " << s.error().Message << "\n";
      }
      lock.lock();
    }
  });

  int signal = 0;
  for (;;) {
    // Takes one of the blocked signals at a time. SIGHUP reloads and waits again; SIGINT and
    // SIGTERM leave the loop.
    sigwait(&stopSignals, &signal);
    if (signal != SIGHUP) break;
    // Done before logMutex is taken, so reading the files does not hold up other threads' log
    // lines.
    status reloaded = (*server)->reloadTls();
    std::lock_guard lock(logMutex);
    err << (reloaded ? std::string("TLS certificate and key read again")
                     : "TLS reload failed, the old certificate stays: " + reloaded.error().Message)
        << "\n"
        << std::flush;
  }
  {
    std::lock_guard lock(logMutex);
    err << "stopping on signal " << signal << "\n" << std::flush;
  }
  (*server)->stop();
  {
    std::lock_guard lock(stopMutex);
    // Set under the lock, so a thread that has just tested the predicate but does not sleep yet
    // cannot miss the notify.
    stopping = true;
  }
  stopped.notify_all();
  // Both threads are joined before the last sweep and seal, which then run alone and pick up what
  // the final requests left.
  sweeper.join();
  sealer.join();
  (void)sweepSessions(agentSide);  // the last poll times
  (void)sealPendingAudit(*o->Store);
  return 0;
}

}  // namespace

int runRelayCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  auto c = parseArgs(args, err);
  if (!c) return 2;
  // Usage that was asked for goes to out with 0. No command at all is an error: usage on err, and
  // 2.
  if (c->Words.empty() || c->Words[0] == "help" || c->Flags.count("help")) {
    (c->Words.empty() ? err : out) << kUsage;
    return c->Words.empty() ? 2 : 0;
  }
  const std::string& command = c->Words[0];
  if (command == "init") return initCommand(*c, in, out, err);
  if (command == "serve" && c->Words.size() == 1) return serveCommand(*c, out, err);
  if (command == "user") return userCommand(*c, in, out, err);
  if (command == "audit") return auditCommand(*c, out, err);
  if (command == "release") return releaseCommand(*c, out, err);
  if (command == "purge" && c->Words.size() == 1) {
    auto o = openFromConfig(*c, err);
    if (!o) return failed(err, o.error().Message);
    return purgeOnce(*o, out, err);
  }
  err << "orvik-relay: unknown command \"" << command << "\"\n" << kUsage;
  return 2;
}

}  // namespace orvik::relay
