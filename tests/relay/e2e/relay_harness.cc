/*
 * Starts the real orvik-relay program for end-to-end tests and makes the HTTP calls they need. A
 * relayServer writes its config into its own temporary folder, starts serve and learns its URL
 * from the first line serve prints; a second one can be built from the config of the first to
 * share its store. A technician keeps the cookie and CSRF token of one sign-in for later calls,
 * while relayCall keeps nothing between calls. A request that gets no response comes back as
 * status 0 instead of an exception. Setup failures do throw.
 */
#include "relay/e2e/relay_harness.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "relay/testing/local_postgres.h"

namespace orvik::testing {
namespace {

using nlohmann::json;

std::pair<std::string, int> hostPort(const std::string& url) {
  std::string rest = url.substr(url.find("://") + 3);
  size_t colon = rest.rfind(':');
  return {rest.substr(0, colon), std::stoi(rest.substr(colon + 1))};
}

// With ORVIK_RELAY_TEST_STORE=postgres and no PostgreSQL installed, every
// test of the run skips with the reason instead of failing.
class postgresOrSkip : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* store = std::getenv("ORVIK_RELAY_TEST_STORE");
    // The server is asked for last, so a run on another store does not touch PostgreSQL here.
    if (store == nullptr || std::string(store) != "postgres" || localPostgres::shared() != nullptr) return;
    std::printf("PostgreSQL tests skipped: %s\n", localPostgres::whyNot().c_str());
    GTEST_SKIP() << localPostgres::whyNot();
  }
};
// Registered while the program's globals are set up, before the tests run. GoogleTest owns the
// environment and deletes it; the pointer is just there to make the call happen.
[[maybe_unused]] ::testing::Environment* const kPostgresOrSkip =
    ::testing::AddGlobalTestEnvironment(new postgresOrSkip);

}  // namespace

std::string relayPath() { return ORVIK_RELAY_PATH; }

relayServer::relayServer(const json& settings) : dir_(std::make_unique<tempDir>()) {
  // A refused upload may meet a closed connection: an error, not the end of the test.
  ::signal(SIGPIPE, SIG_IGN);
  std::string folder = (dir_->path() / "relay").string();
  auto init =
      runAgent({{"init", folder, "--admin", "ada"}, std::string(kAdminPassword) + "\n", true, {}, relayPath()}, 30s);
  // Without a successful init there is no config to read below, so its error output goes into the
  // exception.
  if (init.ExitCode != 0) throw std::runtime_error("orvik-relay init: " + init.Stderr);
  json config = json::parse(readFile(configPath()));
  std::string store = testStoreSetting();
  // An empty setting keeps the store that init wrote into the config.
  if (!store.empty()) config["store"] = store;
  config["poll_interval_seconds"] = 1;
  // Merged last, so a test's settings win over the store from the environment and the poll
  // interval above. A top-level key replaces the old value whole; nested objects are not merged.
  config.update(settings);
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // next command or serve reads it.
  std::ofstream(configPath()) << config.dump(2);
  if (config.value("store", "").rfind("sqlite:", 0) != 0) {
    // init put the admin into the store in the folder; this one needs it too.
    auto added = command({"user", "add", "ada", "--role", "admin"}, std::string(kAdminPassword) + "\n");
    if (added.ExitCode != 0) throw std::runtime_error("orvik-relay user add: " + added.Stderr);
  }
  serve();
}

// No init runs here: the config, and with it the store and its users, comes from the first relay.
// When that store is an SQLite file in the first relay's folder, the first must outlive this one.
relayServer::relayServer(const relayServer& first, const json& settings) : dir_(std::make_unique<tempDir>()) {
  std::filesystem::create_directories(dir_->path() / "relay");
  json config = json::parse(readFile(first.configPath()));
  std::string store = config.value("store", "");
  // A path relative to the folder has to become a full one, as this relay has a different folder:
  // "sqlite:relay.db" is cut after its 7-character prefix and joined to the first's folder. A
  // store with ":/" already has a full path and is kept.
  if (store.rfind("sqlite:", 0) == 0 && store.find(":/") == std::string::npos) {
    // One SQLite file for both: the first's, by its full path.
    config["store"] = "sqlite:" + (first.dir_->path() / "relay" / store.substr(7)).string();
  }
  config.update(settings);
  std::ofstream(configPath()) << config.dump(2);
  serve();
}

// Port 0 lets the system pick a free port, so relays can run side by side; the real port is known
// from the output alone.
void relayServer::serve() {
  serve_ = std::make_unique<agentProcess>(
      agentOptions{{"serve", "--config", configPath(), "--listen", "127.0.0.1:0"}, "", false, {}, relayPath()});
  // Waiting for the newline makes sure the URL is not read half-written.
  if (!serve_->waitForStdout("\n", scaled(30s))) throw std::runtime_error("orvik-relay serve did not start");
  std::string line = serve_->stdoutSoFar();
  const std::string prefix = "listening on ";
  if (line.rfind(prefix, 0) != 0) throw std::runtime_error("orvik-relay serve: " + line);
  url_ = line.substr(prefix.size(), line.find('\n') - prefix.size());
}

relayServer::~relayServer() { (void)stop(); }

// SIGKILL leaves the relay no chance to finish or clean up. stopped_ is set so that the destructor
// does not signal the dead process again.
void relayServer::kill() {
  if (stopped_ || !serve_) return;
  stopped_ = true;
  serve_->signal(SIGKILL);
  (void)serve_->wait(scaled(30s));
}

// Unset, empty and "sqlite" give "", which leaves init's choice in place. "postgres" asks for a
// fresh database at each call, so relays set up separately do not share data; another value is
// passed on as the store itself.
std::string testStoreSetting() {
  const char* store = std::getenv("ORVIK_RELAY_TEST_STORE");
  if (store == nullptr || std::string(store).empty() || std::string(store) == "sqlite") return "";
  if (std::string(store) != "postgres") return store;
  localPostgres* pg = localPostgres::shared();
  if (pg == nullptr) throw std::runtime_error(localPostgres::whyNot());
  return pg->freshDatabase();
}

std::string relayServer::configPath() const { return (dir_->path() / "relay" / "relay.json").string(); }

agentOutcome relayServer::command(std::vector<std::string> args, const std::string& stdinText) const {
  args.push_back("--config");
  args.push_back(configPath());
  return runAgent({args, stdinText, true, {}, relayPath()}, 60s);
}

// Acts once: after an earlier stop or kill it returns an empty outcome, so a test that needs the
// log must keep the first one.
agentOutcome relayServer::stop() {
  if (stopped_ || !serve_) return {};
  stopped_ = true;
  serve_->signal(SIGTERM);
  return serve_->wait(scaled(30s));
}

// A refused or failed sign-in does not throw: the cookie stays empty and signedIn() is false,
// which tests must check.
technician::technician(const std::string& url, const std::string& login, const std::string& password) {
  std::tie(host_, port_) = hostPort(url);
  httplib::Client client(host_, port_);
  auto r =
      client.Post("/api/tech/v1/sign-in", json({{"login", login}, {"password", password}}).dump(), "application/json");
  if (!r || r->status != 200) return;
  std::string cookie = r->get_header_value("Set-Cookie");
  // Keeps the name and value and drops the attributes: "sid=abc; Path=/" becomes "sid=abc".
  cookie_ = cookie.substr(0, cookie.find(';'));
  csrf_ = json::parse(r->body)["csrf_token"];
}

// The copy keeps the cookie and CSRF token, so the other relay is called without a new sign-in.
technician technician::on(const std::string& url) const {
  technician other = *this;
  std::tie(other.host_, other.port_) = hostPort(url);
  return other;
}

// A body that is not JSON gives a discarded value instead of an exception, so the status can still
// be checked.
std::pair<int, json> technician::get(const std::string& path) const {
  httplib::Client client(host_, port_);
  auto r = client.Get(("/api/tech/v1/" + path).c_str(), {{"Cookie", cookie_}});
  if (!r) return {0, nullptr};
  return {r->status, json::parse(r->body, nullptr, false)};
}

std::pair<int, json> technician::post(const std::string& path, const json& body) const {
  httplib::Client client(host_, port_);
  auto r = client.Post(("/api/tech/v1/" + path).c_str(), {{"Cookie", cookie_}, {"X-CSRF-Token", csrf_}}, body.dump(),
                       "application/json");
  if (!r) return {0, nullptr};
  return {r->status, json::parse(r->body, nullptr, false)};
}

// With an empty secret the header is left out altogether. A method other than "GET" is sent as a
// POST, and the body is ignored for a GET.
std::pair<int, std::string> relayCall(const std::string& url, const std::string& method, const std::string& path,
                                      const std::string& body, const std::string& secret) {
  auto [host, port] = hostPort(url);
  httplib::Client client(host, port);
  httplib::Headers headers;
  if (!secret.empty()) headers.emplace("X-Agent-Secret", secret);
  httplib::Result r = method == "GET" ? client.Get(path.c_str(), headers)
                                      : client.Post(path.c_str(), headers, body, "application/json");
  if (!r) return {0, ""};
  return {r->status, r->body};
}

}  // namespace orvik::testing
