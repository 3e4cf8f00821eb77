#include "update/update.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/identity.h"
#include "platform/files.h"
#include "testing/local_server.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The SHA-256 digest of the file's content, fed to sha256Stream in chunks
// as a download arrives; fails when the file cannot be opened or read.
result<std::string> sha256Hex(const std::string& path) {
  auto f = platform::openFile(path, "rb");
  if (!f) return fail(f.error());
  sha256Stream digest;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    size_t n = std::fread(chunk.data(), 1, chunk.size(), f->get());
    digest.add(std::string_view(chunk.data(), n));
    if (n < chunk.size()) break;
  }
  if (std::ferror(f->get())) return fail("read " + path + ": " + std::strerror(errno));
  return digest.finishHex();
}

// A folder of its own for each test, removed afterwards.
class scratchDir {
 public:
  // mkdtemp fills in the X characters in place and returns the finished name.
  scratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "orvik-update-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~scratchDir() {
    std::error_code ec;
    // Gives the owner full access to the folder again, since its entries cannot be removed without
    // write permission on it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(DownloadTest, StoresTheBodyOfASuccessfulGet) {
  testing::localServer relay;
  std::string big(3 * 1048576 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  relay.Server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(big.size(), "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(big.data() + offset, std::min<size_t>(length, 65536));
                             });
  });
  relay.Server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/big"); });
  relay.Server.Get("/empty",
                   [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  relay.start();
  scratchDir dir;
  platform::httpClient client{std::chrono::milliseconds(20000)};

  for (const char* path : {"/big", "/moved"}) {
    fs::path file = dir.path() / "exe.new";
    std::ofstream(file) << "an older, longer download that must not survive";
    auto s = downloadTo(client, relay.url() + path, file.string());
    ASSERT_TRUE(s) << path << ": " << s.error().Message;
    EXPECT_TRUE(readFile(file) == big) << path;
  }

  fs::path empty = dir.path() / "empty.new";
  ASSERT_TRUE(downloadTo(client, relay.url() + "/empty", empty.string()));
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_EQ(fs::file_size(empty), 0u);
}

TEST(DownloadTest, Failures) {
  testing::localServer relay;
  relay.Server.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(200000, 'x'), "application/octet-stream");
  });
  relay.Server.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not found", "text/plain");
  });
  relay.Server.Get("/oops", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  // A download that never ends: the client's time limit must end it.
  relay.Server.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      // localServer sets Stopping before it stops the server; returning false then ends this
      // handler so that the server thread can be joined.
      if (relay.Stopping) return false;
      // Data keeps trickling in, so a limit on silence alone would not end the transfer; the
      // 1500ms limit has to cover the request as a whole.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return sink.write("0123456789", 10);
    });
  });
  relay.start();
  scratchDir dir;
  platform::httpClient client{std::chrono::milliseconds(1500)};

  fs::path file = dir.path() / "exe.new";
  struct {
    const char* Name;
    std::string Url;
    std::string Path;
    // Only the start of the message is compared, because the rest can carry text from the system
    // or the HTTP library. The path /dev/full is a Linux device that can be opened but refuses
    // writes for lack of space.
    std::string WantPrefix;
  } cases[] = {
      {"404", relay.url() + "/gone", file.string(), "HTTP 404"},
      {"503", relay.url() + "/oops", file.string(), "HTTP 503"},
      {"endless", relay.url() + "/endless", file.string(), "GET \"" + relay.url() + "/endless\": "},
      {"disk full", relay.url() + "/ok", "/dev/full", "write /dev/full: "},
      {"no folder", relay.url() + "/ok", (dir.path() / "missing" / "exe.new").string(), "open "},
      {"bad url", "http://127.0.0.1:0/x", file.string(), "GET \"http://127.0.0.1:0/x\": "},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Removes what an earlier case may have left, so the existence check below speaks for this
    // case alone.
    fs::remove(file, ec);
    auto s = downloadTo(client, c.Url, c.Path);
    ASSERT_FALSE(s) << c.Name;
    EXPECT_EQ(s.error().Message.rfind(c.WantPrefix, 0), 0u) << c.Name << ": " << s.error().Message;
    // The absence of a file is checked for HTTP error statuses only; the other cases assert just
    // the failure and its message.
    if (c.WantPrefix.rfind("HTTP ", 0) == 0) {
      EXPECT_FALSE(fs::exists(file)) << c.Name << ": no file for a failure";
    }
  }
}

TEST(Sha256Test, DigestOfTheFileAsLowerCaseHex) {
  scratchDir dir;
  struct {
    const char* Name;
    std::string Content;
    const char* Want;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read chunk.
      {"million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The stream is a temporary, so the content is written out before the digest is taken. The
  // million bytes check that the digest carries on across reads.
  for (const auto& c : cases) {
    fs::path file = dir.path() / c.Name;
    std::ofstream(file, std::ios::binary) << c.Content;
    auto digest = sha256Hex(file.string());
    ASSERT_TRUE(digest) << c.Name;
    EXPECT_EQ(*digest, c.Want) << c.Name;
  }
  auto missing = sha256Hex((dir.path() / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message.rfind("open ", 0), 0u) << missing.error().Message;
  // On Linux a folder can be opened for reading while the read itself fails, so the message is not
  // compared here.
  auto folder = sha256Hex(dir.path().string());
  EXPECT_FALSE(folder) << "a folder has no content to digest";
}

TEST(SignatureTest, VerifiesPlainEd25519OverTheWholeMessage) {
  // sodium_init returns 1 when the library is already initialised, which is fine too; only a
  // negative value is a failure.
  ASSERT_GE(sodium_init(), 0);
  // The development key pair of the tests.
  std::string seedHex = readFile(fs::path(ORVIK_SOURCE_DIR) / "tests/update/testdata/dev_update_key.secret");
  unsigned char seed[crypto_sign_SEEDBYTES];
  // Spaces and newlines in the key file are skipped, so a line end after the hex digits does no
  // harm.
  ASSERT_EQ(sodium_hex2bin(seed, sizeof seed, seedHex.data(), seedHex.size(), " \n", nullptr, nullptr), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // The same seed gives the same pair each time, while the second pair below is random and
  // unrelated to it.
  crypto_sign_seed_keypair(pk, sk, seed);
  unsigned char otherPk[crypto_sign_PUBLICKEYBYTES], otherSk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(otherPk, otherSk);

  const std::string message = "MZ\x90\x00 an executable" + std::string(100000, '\x01');
  auto signWith = [&](const unsigned char* key, const std::string& m) {
    std::string sig(crypto_sign_BYTES, '\0');
    // The length output is not needed, as an Ed25519 signature has the fixed size
    // crypto_sign_BYTES, which is 64.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(m.data()), m.size(), key);
    return sig;
  };
  const std::string key(reinterpret_cast<const char*>(pk), sizeof pk);
  const std::string good = signWith(sk, message);
  std::string flipped = good;
  flipped[10] ^= 1;
  std::string changed = message;
  // The change is one bit in the very last byte, so it is noticed only if the signature check
  // covers the message to its end.
  changed.back() ^= 1;

  EXPECT_TRUE(verifyEd25519(message, good, key));
  EXPECT_FALSE(verifyEd25519(message, signWith(otherSk, message), key)) << "another key";
  EXPECT_FALSE(verifyEd25519(message, flipped, key)) << "damaged signature";
  EXPECT_FALSE(verifyEd25519(changed, good, key)) << "changed message";
  // Wrong lengths must be turned down as such: a signature has 64 bytes and a key 32, so 63, 65
  // and 31 each miss by one.
  EXPECT_FALSE(verifyEd25519(message, good.substr(0, 63), key)) << "63 bytes";
  EXPECT_FALSE(verifyEd25519(message, good + "x", key)) << "65 bytes";
  EXPECT_FALSE(verifyEd25519(message, good, key.substr(0, 31))) << "short key";
}

// The swap through the platform's file operations on a scratch folder, with
// a rename that can be made to fail and a start of the new build that
// always fails (a real one would end the test).
TEST(SwapTest, PutsTheOldBuildBackOrLeavesTheNewOneInPlace) {
  struct {
    const char* Name;
    bool StaleOld;
    std::string FailRenameOf;  // "current", "new" or nothing
    std::string WantError;
    std::string WantExe;
    std::string WantNew;  // empty: no ".new" afterwards
    std::string WantOld;  // empty: no ".old" afterwards
    bool WantRelaunch;
  } cases[] = {
      {"relaunch fails", false, "", "relaunch: start failed", "new build", "", "old build", true},
      {"stale .old is removed first", true, "", "relaunch: start failed", "new build", "", "old build", true},
      {"rename of .new fails", false, "new", "rename .new → current: rename refused", "old build", "new build", "",
       false},
      {"rename of the current build fails", true, "current", "rename current → .old: rename refused", "old build", "",
       "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    scratchDir dir;
    const std::string exe = (dir.path() / "orvik-assistant").string();
    const updatePaths paths{exe, exe + ".new", exe + ".new.sig", exe + ".old"};
    std::ofstream(paths.Exe) << "old build";
    std::ofstream(paths.NewExe) << "new build";
    std::ofstream(paths.NewSig) << "signature";
    if (c.StaleOld) std::ofstream(paths.OldExe) << "stale build";

    installSystem sys;
    sys.RenameFile = [&](const std::string& from, const std::string& to) -> status {
      if (from == paths.Exe) {
        EXPECT_FALSE(fs::exists(paths.NewSig)) << "the signature goes before the swap";
      }
      if (c.FailRenameOf == "current" && from == paths.Exe) return fail("rename refused");
      return platform::renameFile(from, to);
    };
    sys.RenameHeld = [&](platform::heldFile& f, const std::string& to) -> status {
      if (c.FailRenameOf == "new") return fail("rename refused");
      return f.renameTo(to);
    };
    sys.ProcessArguments = [] {
      return result<std::vector<std::string>>(std::vector<std::string>{"-yes", "-no-update"});
    };
    std::vector<std::string> started;
    sys.ReplaceProcess = [&](platform::heldFile& build, const std::vector<std::string>& args) -> status {
      started.push_back(build.path());
      started.insert(started.end(), args.begin(), args.end());
      // The signature is gone before the new build starts.
      EXPECT_FALSE(fs::exists(paths.NewSig));
      EXPECT_EQ(readFile(build.path()), "new build");
      return fail("start failed");
    };
    std::vector<updateStep> steps;
    status s;
    {
      downloadedFiles files(paths, sys);
      auto held = platform::holdFile(paths.NewExe);
      ASSERT_TRUE(held) << held.error().Message;
      s = swapAndRelaunch(paths, files, *held, sys, [&](updateStep step) { steps.push_back(step); });
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message, c.WantError);
    EXPECT_EQ(readFile(paths.Exe), c.WantExe);
    EXPECT_EQ(fs::exists(paths.NewExe), !c.WantNew.empty());
    if (!c.WantNew.empty()) {
      EXPECT_EQ(readFile(paths.NewExe), c.WantNew);
    }
    EXPECT_EQ(fs::exists(paths.OldExe), !c.WantOld.empty());
    if (!c.WantOld.empty()) {
      EXPECT_EQ(readFile(paths.OldExe), c.WantOld);
    }
    EXPECT_FALSE(fs::exists(paths.NewSig));
    if (c.WantRelaunch) {
      EXPECT_EQ(started, (std::vector<std::string>{paths.Exe, "-yes", "-no-update"}));
      EXPECT_EQ(steps, std::vector<updateStep>{updateStep::relaunch});
    } else {
      EXPECT_TRUE(started.empty());
      EXPECT_TRUE(steps.empty());
    }
  }
}

TEST(CleanupTest, RemovesTheOldExecutable) {
  auto exe = platform::executablePath();
  ASSERT_TRUE(exe);
  // cleanupOldExe takes no path, so the leftover is placed beside the running test program.
  std::string old = *exe + ".old";
  std::ofstream(old) << "left by an update";
  cleanupOldExe();
  EXPECT_FALSE(fs::exists(old));
  cleanupOldExe();  // nothing to do, nothing fails
}

// The one update entry point: a build is offered only when the check
// succeeds, the relay has one available, and it is newer; the signature flag
// then decides between the offer and the notice.
TEST(CheckForUpdateTest, OffersOnlyANewerAvailableBuild) {
  const std::string current(kVersion);
  struct {
    const char* Name;
    int Status;
    std::string Reply;
    std::string Want;  // what the dialogue was asked, empty for nothing
  } cases[] = {
      {"newer and signed", 200,
       R"({"available":true,"version":"99.0.0","signed":true,"signature_url":"/s","download_url":"/d"})",
       "confirm 99.0.0"},
      {"newer, unsigned", 200, R"({"available":true,"version":"99.0.0","download_url":"/d"})", "announce 99.0.0"},
      {"newer, signed without a signature address", 200,
       R"({"available":true,"version":"99.0.0","signed":true,"download_url":"/d"})", "announce 99.0.0"},
      {"the same version", 200,
       R"({"available":true,"version":")" + current + R"(","signed":true,"signature_url":"/s"})", ""},
      {"older", 200, R"({"available":true,"version":"0.0.1","signed":true,"signature_url":"/s"})", ""},
      {"not available", 200, R"({"available":false,"version":"99.0.0","signed":true,"signature_url":"/s"})", ""},
      {"not a version", 200, R"({"available":true,"version":"99","signed":true,"signature_url":"/s"})", ""},
      {"check fails", 500, R"({"available":true,"version":"99.0.0","signed":true,"signature_url":"/s"})", ""},
      {"reply does not decode", 200, R"({"available":"yes","version":"99.0.0"})", ""},
  };
  for (const auto& c : cases) {
    testing::localServer relay;
    relay.Server.Get("/download/version", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.Status;
      res.set_content(c.Reply, "application/json");
    });
    relay.start();
    std::string asked;
    updateView dialogue;
    dialogue.AnnounceUnsigned = [&](const updateOffer& o) { asked += "announce " + o.Version; };
    dialogue.Confirm = [&](const updateOffer& o) {
      asked += "confirm " + o.Version;
      return false;  // declined: nothing is downloaded
    };
    dialogue.Failed = [&](const error& e) { asked += " failed " + e.Message; };
    checkForUpdate(platform::httpClient{std::chrono::milliseconds(5000)}, relay.url(), dialogue);
    EXPECT_EQ(asked, c.Want) << c.Name;
  }
}

}  // namespace
}  // namespace orvik
