// The update dialogue on the console's streams, driven by the update step
// as a session drives it.

#include "console/update_dialogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "testing/local_server.h"
#include "update/update.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

const std::string kRule(60, '-');

// An offer that gets as far as the prompt: available, signed, with a signature address, and newer
// than the 0.9.0 that the dialogue prints as current. The tests change one field at a time from
// here. No download succeeds in these tests, so the made-up hash is not compared with a file.
versionInfo signedBuild() {
  versionInfo info;
  info.Available = true;
  info.Version = "1.0.0";
  info.SHA256 = std::string(64, 'a');
  info.SizeBytes = 1572864;
  info.DownloadURL = "/download/orvik-assistant.exe";
  info.Signed = true;
  info.SignedAt = "2025-03-04T09:15:02Z";
  info.SignatureURL = "/download/orvik-assistant.exe.sig";
  return info;
}

// The relative download path is joined to the relay's address. The printer puts its own "v" in
// front and strips none, so "v1.0.0" is shown as "vv1.0.0".
TEST(UpdateNoticeTest, PrintsTheFullAddressAndTheVersionAsReceived) {
  versionInfo info = signedBuild();
  info.Version = "v1.0.0";
  std::ostringstream out;
  printUpdateNotice(offerOf("https://relay.example", info), out);
  EXPECT_EQ(out.str(), "\n" + kRule +
                           "\n"
                           "[INFO] Dostupna je nova verzija ORVIK Assistant-a: vv1.0.0\n"
                           "       Trenutna verzija:                          v0.9.0\n"
                           "\n"
                           "       Kontaktirajte ORVIK IT (Velmor) za noviji EXE,\n"
                           "       ili preuzmite ovdje: https://relay.example/download/orvik-assistant.exe\n" +
                           kRule + "\n\n");
}

// The flag and the signature address are both needed; lacking either one leads to the same
// outcome. The expected text is built with printUpdateNotice itself, so this test fixes only the
// line that follows the notice.
TEST(UpdateDialogueTest, UnsignedBuildIsOnlyAnnounced) {
  versionInfo notSigned = signedBuild();
  notSigned.Signed = false;
  versionInfo noSignature = signedBuild();
  noSignature.SignatureURL = "";
  for (const versionInfo& info : {notSigned, noSignature}) {
    std::istringstream in("y\n");
    std::ostringstream out, notice;
    maybeApplyUpdate(platform::httpClient{}, "http://127.0.0.1:9", info, consoleUpdateDialogue(in, out));
    printUpdateNotice(offerOf("http://127.0.0.1:9", info), notice);
    EXPECT_EQ(out.str(), notice.str() + "[INFO] Auto-update nije aktiviran: serverski build još nije potpisan.\n\n");
    // The "y" is waiting in the input, and position 0 shows that not one character of it was
    // taken.
    EXPECT_EQ(in.tellg(), 0) << "no answer is read";
  }
}

TEST(UpdateDialogueTest, PromptShowsTheBuildAndItsSizeInMB) {
  struct {
    int64_t Bytes;
    const char* Shown;
  } cases[] = {
      {1572864, "1.50"}, {0, "0.00"}, {1048576, "1.00"}, {5000, "0.00"}, {26738688, "25.50"},
  };
  for (const auto& c : cases) {
    versionInfo info = signedBuild();
    info.SizeBytes = c.Bytes;
    std::istringstream in("n\n");
    std::ostringstream out;
    maybeApplyUpdate(platform::httpClient{}, "http://127.0.0.1:9", info, consoleUpdateDialogue(in, out));
    EXPECT_EQ(out.str(), "\n" + kRule +
                             "\n"
                             "[UPDATE] Dostupna nova verzija: v1.0.0\n"
                             "         Trenutna verzija:      v0.9.0\n"
                             "         Potpis:                ORVIK IT (Ed25519, 2025-03-04T09:15:02Z)\n"
                             "         Veličina:              " +
                             c.Shown + " MB\n" + kRule +
                             "\n"
                             "         Update sad? [Y/n] "
                             "[INFO] Update preskočen, nastavljam sa trenutnom verzijom.\n\n")
        << c.Bytes;
  }
}

// The whole answer is compared, after trimming and without regard to case: "NE" declines, but "nn"
// does not. An empty line takes the default that the capital Y in the prompt announces.
TEST(UpdateDialogueTest, AnswersDeclineOrAccept) {
  // Accepting starts the download; the relay has no such file, so the update
  // fails and the agent goes on.
  testing::localServer relay;
  relay.start();
  // The check at the end of each row looks beside the running program, so its path is needed
  // first.
  auto exe = platform::executablePath();
  ASSERT_TRUE(exe);
  struct {
    const char* Name;
    std::string Input;
    bool Declines;
  } cases[] = {
      {"n", "n\n", true},
      {"N", "N\n", true},
      {"ne with blanks", " ne \n", true},
      {"NE", "NE\r\n", true},
      {"n at end of input", "n", true},
      {"empty", "\n", false},
      {"y", "y\n", false},
      {"da", "da\n", false},
      {"no", "no\n", false},
      {"nn", "nn\n", false},
      {"end of input", "", false},
  };
  for (const auto& c : cases) {
    // One relay serves all the rows, so its request count has to start again for each.
    relay.Requests = 0;
    std::istringstream in(c.Input);
    std::ostringstream out;
    maybeApplyUpdate(platform::httpClient{std::chrono::milliseconds(5000)}, relay.url(), signedBuild(),
                     consoleUpdateDialogue(in, out));
    std::string text = out.str();
    const std::string prompt = "Update sad? [Y/n] ";
    // Without this stop a missing prompt would give npos, and npos + 18 wraps round to 17, so the
    // wrong piece of text would be compared.
    ASSERT_NE(text.find(prompt), std::string::npos) << c.Name;
    std::string after = text.substr(text.find(prompt) + prompt.size());
    if (c.Declines) {
      EXPECT_EQ(after, "[INFO] Update preskočen, nastavljam sa trenutnom verzijom.\n\n") << c.Name;
      EXPECT_EQ(relay.Requests, 0) << c.Name;
    } else {
      // The failure is printed and maybeApplyUpdate still returns, so a failed update does not end
      // the session.
      EXPECT_EQ(after,
                "[UPDATE] Preuzimam novu verziju...\n"
                "[GREŠKA] Update nije uspio: download exe: HTTP 404\n"
                "[INFO] Nastavljam sa trenutnom verzijom.\n\n")
          << c.Name;
      // Exactly one request: the 404 for the program ends the update with no second try and before
      // the signature is asked for.
      EXPECT_EQ(relay.Requests, 1) << c.Name;
    }
    // Holds for both outcomes: neither a refusal nor a failed download may leave a new program
    // file behind.
    EXPECT_FALSE(fs::exists(*exe + ".new")) << c.Name;
  }
}

}  // namespace
}  // namespace orvik
