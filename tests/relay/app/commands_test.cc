// orvik-relay's commands in process: init, users, the audit check, release
// import, list and withdraw.
#include "relay/app/commands.h"

#include <sodium.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <sstream>

#include <nlohmann/json.hpp>

#include "relay/app/config.h"
#include "relay/core/core.h"
#include "relay/store/sqlite_store.h"

namespace orvik::relay {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// Result of one command run in process: its exit code and what it wrote to each stream. The tests
// below tell 1, a request that was refused, from 2, a command line that is incomplete.
struct ran {
  int Code;
  std::string Out;
  std::string Err;
};

// Each test gets its own folder with a relay already set up by init and an admin named ada. That
// setup leaves one row in the audit chain, so row counts in the tests start from 1, not 0.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time apart. Leftovers of an
    // earlier run are removed first, because init refuses a folder that already holds a config.
    dir_ = fs::temp_directory_path() / ("orvik-relay-cmd-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // Runs without --config, since init is what creates the file. The password is read as a line
    // from the input stream.
    ASSERT_EQ(run({"init", (dir_ / "relay").string(), "--admin", "ada"}, "admin-password-1\n").Code, 0);
    // sodium_init gives 0 the first time and 1 when the library is already set up, as it may be
    // after init above; only a negative value is a failure. It has to come before the key pair is
    // made.
    ASSERT_EQ(sodium_init() >= 0, true);
    crypto_sign_keypair(publicKey_, secretKey_);
    json config = json::parse(std::ifstream(configPath()));
    // Two hex digits for each of the 32 key bytes plus the closing NUL make 65.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, publicKey_, sizeof publicKey_);
    // Imports check signatures against this key, so it must be the partner of the secret key that
    // release() signs with. Without it even the good releases below would be refused.
    config["update_public_key"] = hex;
    // The temporary stream is closed at the end of the statement, so the next command reads a
    // complete file.
    std::ofstream(configPath()) << config.dump(2);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string configPath() const { return (dir_ / "relay" / "relay.json").string(); }

  // Calls the command function directly with string streams in place of the terminal. With
  // withConfig set, --config and its path go at the end of the arguments, after the subcommand and
  // its own options.
  ran run(std::vector<std::string> args, const std::string& input = "", bool withConfig = false) {
    if (withConfig) {
      args.push_back("--config");
      args.push_back(configPath());
    }
    std::istringstream in(input);
    std::ostringstream out, err;
    int code = runRelayCommand(args, in, out, err);
    return {code, out.str(), err.str()};
  }
  // Shorthand for every command that works on the relay SetUp made; only init goes through run()
  // without a config.
  ran relay(std::vector<std::string> args, const std::string& input = "") { return run(std::move(args), input, true); }

  // A release folder as make release writes it, signed with this test's key.
  fs::path release(const std::string& version, const std::string& exe = "MZ build") {
    // The folder is named after the version as given, so a second call with the same version
    // rewrites the files in the same place.
    fs::path d = dir_ / ("release-" + version);
    fs::create_directories(d);
    std::ofstream(d / "orvik-assistant.exe", std::ios::binary) << exe;
    unsigned char sig[crypto_sign_BYTES];
    // A detached signature over the raw bytes of the exe. The length output may be null because a
    // signature here always fills crypto_sign_BYTES.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(exe.data()), exe.size(), secretKey_);
    std::ofstream(d / "orvik-assistant.exe.sig", std::ios::binary).write(reinterpret_cast<char*>(sig), sizeof sig);
    json info = {{"available", true},
                 {"version", version},
                 {"sha256", sha256Hex(exe)},
                 {"built_at", "2026-01-01T00:00:00Z"},
                 {"size_bytes", exe.size()},
                 {"download_url", "/download/orvik-assistant.exe"},
                 {"signed", true},
                 {"signed_at", "2026-01-01T00:00:00Z"},
                 {"signature_url", "/download/orvik-assistant.exe.sig"}};
    std::ofstream(d / "version.json") << info.dump(2);
    // Must come last: it hashes the three files as they are on disk, version.json included.
    sums(d);
    return d;
  }
  // Recomputes SHA256SUMS from the files on disk. Tests call it again after changing a file, so
  // that the list matches once more and the import gets as far as its next check. Being static, it
  // can be called from lambdas that capture nothing.
  static void sums(const fs::path& d) {
    std::ofstream out(d / "SHA256SUMS");
    for (const char* name : {"orvik-assistant.exe", "orvik-assistant.exe.sig", "version.json"}) {
      std::ifstream in(d / name, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      out << sha256Hex(bytes.str()) << "  " << name << "\n";
    }
  }

  fs::path dir_;
  unsigned char publicKey_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey_[crypto_sign_SECRETKEYBYTES];
};

TEST_F(CommandsTest, InitWritesAConfigWithAStoreAndTheAdmin) {
  auto config = readConfig(configPath());
  ASSERT_TRUE(config) << config.error().Message;
  // The store path is relative, yet the database is expected beside relay.json and not in the
  // working directory of the test.
  EXPECT_EQ(config->Store, "sqlite:relay.db");
  EXPECT_TRUE(fs::exists(dir_ / "relay" / "relay.db"));
  // Masks the mode down to the one bit that lets other users read the file and expects it clear,
  // since the config must not be open to everyone.
  EXPECT_EQ(fs::status(configPath()).permissions() & fs::perms::others_read, fs::perms::none);
  auto list = relay({"user", "list"});
  EXPECT_THAT(list.Out, HasSubstr("ada\tadmin\tactive\tnever"));
  EXPECT_NE(run({"init", (dir_ / "relay").string(), "--admin", "ada"}, "admin-password-1\n").Code, 0)
      << "never over an existing config";
}

TEST_F(CommandsTest, UsersAreAddedChangedAndDisabled) {
  // Three refusals for three reasons: the password, an unknown role, and a space in the login.
  // None may leave a user behind, or the add of tin that follows would fail as a duplicate.
  EXPECT_EQ(relay({"user", "add", "tin", "--role", "technician"}, "short\n").Code, 1) << "too short a password";
  EXPECT_EQ(relay({"user", "add", "tin", "--role", "boss"}, "long-enough-1\n").Code, 1);
  EXPECT_EQ(relay({"user", "add", "t in", "--role", "viewer"}, "long-enough-1\n").Code, 1);
  ASSERT_EQ(relay({"user", "add", "tin", "--role", "technician"}, "long-enough-1\n").Code, 0);
  // The login alone decides what counts as a duplicate; asking for another role does not turn the
  // add into a change.
  EXPECT_EQ(relay({"user", "add", "tin", "--role", "viewer"}, "long-enough-1\n").Code, 1) << "exists";
  EXPECT_EQ(relay({"user", "passwd", "tin"}, "another-password\n").Code, 0);
  EXPECT_EQ(relay({"user", "passwd", "nobody"}, "another-password\n").Code, 1);
  EXPECT_EQ(relay({"user", "disable", "tin"}).Code, 0);
  // Disabling keeps the user in the list with a new state, rather than removing the entry.
  auto list = relay({"user", "list"});
  EXPECT_THAT(list.Out, HasSubstr("tin\ttechnician\tdisabled"));
  EXPECT_EQ(list.Out.find("another-password"), std::string::npos);
  // A group without a subcommand is a usage error and gives 2, unlike the refused requests above,
  // which give 1.
  EXPECT_EQ(relay({"user"}).Code, 2);
}

// The chain holds three rows here: the admin from init, then tin being added, then tin being
// disabled. Row 2 is therefore the one that carries tin's login and role.
TEST_F(CommandsTest, AuditVerifyNamesTheFirstEditedRow) {
  ASSERT_EQ(relay({"user", "add", "tin", "--role", "technician"}, "long-enough-1\n").Code, 0);
  ASSERT_EQ(relay({"user", "disable", "tin"}).Code, 0);
  auto intact = relay({"audit", "verify"});
  EXPECT_EQ(intact.Code, 0) << intact.Err;
  EXPECT_THAT(intact.Out, HasSubstr("intact: 3 rows"));

  // Someone edits row 2 in the database file behind the relay's back.
  sqlite3* db = nullptr;
  // A second connection straight to the file, past the relay's own code. Each statement commits by
  // itself, so the next verify already sees the edit while this connection stays open.
  ASSERT_EQ(sqlite3_open((dir_ / "relay" / "relay.db").string().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE audit SET details_json = '{\"login\":\"eve\"}' WHERE seq = 2", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  auto broken = relay({"audit", "verify"});
  EXPECT_EQ(broken.Code, 1);
  EXPECT_THAT(broken.Out, HasSubstr("broken at row 2"));

  // Puts tin's details back into row 2 before removing row 1, so the break moves from 2 to 1. A
  // check that only compared rows with their neighbours could miss a chain whose beginning was cut
  // off.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE audit SET details_json = '{\"login\":\"tin\",\"role\":\"technician\"}' WHERE seq = 2; "
                         "DELETE FROM audit WHERE seq = 1",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  broken = relay({"audit", "verify"});
  EXPECT_EQ(broken.Code, 1);
  EXPECT_THAT(broken.Out, HasSubstr("broken at row 1")) << "a removed row shows too";
}

TEST_F(CommandsTest, AuditVerifySealsTheRowsAKilledRelayLeftPending) {
  // A start and a close whose rows went in with their change, by a relay
  // killed before it sealed them: the rows wait in the database.
  {
    // The inner scope closes the store before any command opens the same file, leaving the two
    // rows unsealed as a killed process would.
    auto db = openSqliteStore((dir_ / "relay" / "relay.db").string());
    ASSERT_TRUE(db) << db.error().Message;
    sessionRecord s;
    s.Id = "482-917-305";
    s.SecretHash = "h";
    // Far in the future, so expiry plays no part in the start or the close.
    s.ExpiresAt = 9'000'000'000'000;
    // The times 1000 and 2000 give the two pending rows the order that is checked after sealing.
    auditRecord start{0, 1000, "agent", s.Id, "start", s.Id, "", "{}", "127.0.0.1"};
    ASSERT_TRUE((*db)->startSession(s, start).value());
    auditRecord close{0, 2000, "agent", s.Id, "close", s.Id, "", "{}", "127.0.0.1"};
    ASSERT_EQ((*db)->closeSession(s.Id, 2000, close).value(), changeOutcome::done);
    // Rows still pending do not show up among the audit rows, although the session change they
    // belong to is already stored.
    ASSERT_TRUE((*db)->auditRows(0, 10, s.Id)->empty()) << "not sealed yet";
  }
  // Another audited change comes before the verify, so the pending rows have to share one chain
  // with a newer row: ada, start, close and tin make 4.
  ASSERT_EQ(relay({"user", "add", "tin", "--role", "technician"}, "long-enough-1\n").Code, 0);
  auto intact = relay({"audit", "verify"});
  EXPECT_EQ(intact.Code, 0) << intact.Err;
  EXPECT_THAT(intact.Out, HasSubstr("intact: 4 rows")) << "the admin, tin, and the two left pending";

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "relay" / "relay.db").string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // Reads the sealed rows by session rather than by fixed numbers. The test demands only that the
  // two stand next to each other in the right order, not where in the chain they landed.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT seq, action FROM audit WHERE session_id = '482-917-305' ORDER BY seq", -1,
                               &st, nullptr),
            SQLITE_OK);
  std::vector<std::pair<int64_t, std::string>> sealed;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // The text pointer is valid only until the next step, so it is copied into a string at once.
    sealed.emplace_back(sqlite3_column_int64(st, 0), reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  }
  // The statement must be finalized before sqlite3_close, which otherwise reports busy and leaves
  // the connection open.
  sqlite3_finalize(st);
  ASSERT_EQ(sealed.size(), 2u);
  EXPECT_EQ(sealed[0].second, "start");
  EXPECT_EQ(sealed[1].second, "close");
  EXPECT_EQ(sealed[1].first, sealed[0].first + 1) << "in the order of their time";
  // A row sealed late is held by the chain as every other.
  std::string edit = "UPDATE audit SET ip = '10.0.0.9' WHERE seq = " + std::to_string(sealed[0].first);
  // Changes only the address this time, which shows that the chain covers that column as well as
  // the details.
  ASSERT_EQ(sqlite3_exec(db, edit.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto broken = relay({"audit", "verify"});
  EXPECT_EQ(broken.Code, 1);
  EXPECT_THAT(broken.Out, HasSubstr("broken at row " + std::to_string(sealed[0].first)));
}

TEST_F(CommandsTest, ReleaseImportChecksEverythingTheAgentWill) {
  // This import sets the newest version to 1.0.1, which the first row of the table is then
  // measured against.
  auto imported = relay({"release", "import", release("1.0.1").string()});
  ASSERT_EQ(imported.Code, 0) << imported.Err;
  EXPECT_THAT(imported.Out, HasSubstr("/download/1.0.1/orvik-assistant.exe"));

  // One way to spoil a good release: Spoil changes the folder on disk, and Message is a part of
  // the error that must name the check that caught it.
  struct row {
    const char* Name;
    std::function<void(const fs::path&)> Spoil;
    const char* Message;
  };
  // The rows go one check deeper at a time. A changed exe fails against SHA256SUMS; with the sums
  // redone it fails against the sha256 in version.json; with another build's signature both hashes
  // agree and only the signature is wrong.
  for (const row& r : std::vector<row>{
           {"not newer", [](const fs::path&) {}, "is not greater than 1.0.1"},
           {"changed exe",
            [](const fs::path& d) { std::ofstream(d / "orvik-assistant.exe", std::ios::binary) << "MZ evil"; },
            "SHA256SUMS: orvik-assistant.exe: sha256 mismatch"},
           {"changed exe, sums redone",
            [](const fs::path& d) {
              std::ofstream(d / "orvik-assistant.exe", std::ios::binary) << "MZ evil";
              sums(d);
            },
            "version.json: sha256 mismatch"},
           {"signature of another build",
            [this](const fs::path& d) {
              // The signature is made with the right key but over the bytes "MZ other", so it is
              // genuine and still does not fit this exe. Without overwrite_existing the copy would
              // fail, as the target is already there.
              fs::copy_file(release("0.0.1", "MZ other") / "orvik-assistant.exe.sig", d / "orvik-assistant.exe.sig",
                            fs::copy_options::overwrite_existing);
              sums(d);
            },
            "signature does NOT verify"},
           {"unsigned",
            [](const fs::path& d) {
              json info = json::parse(std::ifstream(d / "version.json"));
              // The valid signature file stays in place, so the refusal comes from this flag
              // alone.
              info["signed"] = false;
              std::ofstream(d / "version.json") << info.dump();
              sums(d);
            },
            "not signed"},
           {"no SHA256SUMS", [](const fs::path& d) { fs::remove(d / "SHA256SUMS"); }, "SHA256SUMS"},
       }) {
    // The name is turned into a std::string because == on two char pointers would compare
    // addresses. Only this row reuses 1.0.1; the others need a newer version to get past the
    // version check.
    fs::path d = release(std::string(r.Name) == "not newer" ? "1.0.1" : "1.0.2");
    r.Spoil(d);
    // A refused import must not use up its version: the rows share 1.0.2, and the good import
    // after the loop takes it as well.
    auto out = relay({"release", "import", d.string()});
    EXPECT_EQ(out.Code, 1) << r.Name;
    EXPECT_THAT(out.Err, HasSubstr(r.Message)) << r.Name;
    fs::remove_all(d);
  }

  // The leading v is accepted and dropped, so the release is listed and withdrawn as 1.0.2.
  ASSERT_EQ(relay({"release", "import", release("v1.0.2").string()}).Code, 0);
  EXPECT_THAT(relay({"release", "list"}).Out, HasSubstr("1.0.2\tpublished"));
  EXPECT_EQ(relay({"release", "withdraw", "1.0.2"}).Code, 0);
  EXPECT_THAT(relay({"release", "list"}).Out, HasSubstr("1.0.2\twithdrawn"));
  EXPECT_EQ(relay({"release", "withdraw", "9.9.9"}).Code, 1);
  EXPECT_EQ(relay({"release", "import", release("1.0.2").string()}).Code, 1) << "a withdrawn version stays taken";
}

// The first table feeds readConfig files it must refuse, with an error that names the key at
// fault. A second table covers splitListen, which takes a listen address apart into host and port.
TEST(ConfigTest, RefusesUnknownKeysAndBadValues) {
  auto dir = fs::temp_directory_path() / ("orvik-relay-config-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct row {
    const char* Name;
    const char* Text;
    const char* Message;
  };
  for (const row& r : std::vector<row>{
           {"typo", R"({"listne":"127.0.0.1:1"})", "unknown key \"listne\""},
           {"kind", R"({"threads":"four"})", "threads has the wrong kind"},
           {"poll", R"({"poll_interval_seconds":0})", "poll_interval_seconds"},
           {"lifetime", R"({"session_minutes":300})", "session_minutes"},
           {"not json", "{", "not a JSON object"},
       }) {
    std::ofstream(dir / "relay.json") << r.Text;
    auto c = readConfig((dir / "relay.json").string());
    // Has to stop the test on failure, because the next line reads error(), which exists only when
    // there is no value.
    ASSERT_FALSE(c) << r.Name;
    EXPECT_THAT(c.error().Message, HasSubstr(r.Message)) << r.Name;
  }
  // A file with a single key is enough, so the other settings may be left out. The database
  // address comes back exactly as written.
  std::ofstream(dir / "relay.json") << R"({"store":"postgresql://relay@localhost/relay"})";
  auto pg = readConfig((dir / "relay.json").string());
  ASSERT_TRUE(pg);
  EXPECT_EQ(pg->Store, "postgresql://relay@localhost/relay");
  fs::remove_all(dir);

  // Rows that must fail leave out Host and Port, which then are null and 0; the loop compares them
  // only when Ok is set.
  struct listen {
    const char* Text;
    bool Ok;
    const char* Host;
    int Port;
  };
  // Port 0 is allowed and the brackets around an IPv6 host are taken off. A missing port, a port
  // above 65535 and an empty host are refused.
  for (const listen& l : std::vector<listen>{{"127.0.0.1:0", true, "127.0.0.1", 0},
                                             {"[::1]:8443", true, "::1", 8443},
                                             {"0.0.0.0:443", true, "0.0.0.0", 443},
                                             {"127.0.0.1", false},
                                             {"127.0.0.1:70000", false},
                                             {":80", false}}) {
    auto s = splitListen(l.Text);
    ASSERT_EQ(s.has_value(), l.Ok) << l.Text;
    if (l.Ok) {
      EXPECT_EQ(s->first, l.Host);
      EXPECT_EQ(s->second, l.Port);
    }
  }
}

}  // namespace
}  // namespace orvik::relay
