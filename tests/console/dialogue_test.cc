#include "console/dialogue.h"

#include <sstream>

#include <gtest/gtest.h>

namespace orvik {
namespace {

// The line feed is what counts: "ne" with Enter agrees, while "da" cut off by the end of input
// does not. A closed input therefore refuses.
TEST(DialogueTest, ConsentOnAnyWholeLine) {
  struct {
    const char* Input;
    bool Want;
  } cases[] = {{"\n", true}, {"ne\n", true}, {"", false}, {"da", false}};
  for (const auto& c : cases) {
    std::istringstream in(c.Input);
    std::ostringstream out;
    EXPECT_EQ(askConsent(in, out), c.Want) << c.Input;
  }
}

TEST(DialogueTest, ConsentBanner) {
  std::istringstream in("\n");
  std::ostringstream out;
  askConsent(in, out);
  const std::string eq(60, '='), dash(60, '-');
  EXPECT_EQ(out.str(), eq + "\nORVIK IT REMOTE SUPPORT\n" + eq +
                           "\n\nŠto ORVIK IT vidi tijekom sesije:\n"
                           "  - ime računala, OS, mrežne postavke\n"
                           "  - status Windows servisa, procesa, printera, diska, OneDrive sync-a\n"
                           "  - greške iz Event Loga (zadnjih 7 dana)\n"
                           "  - instalirani softver (programi, baze, Office)\n"
                           "\nŠto ORVIK IT NE vidi:\n"
                           "  - dokumenti, mailovi, fotografije\n"
                           "  - lozinke, kolačići, browser history\n"
                           "\nPopravci (npr. restart printera) traže dodatnu potvrdu ORVIK IT\n"
                           "tehničara prije izvršavanja.\n"
                           "\nSesija traje do 2 sata; dok se aktivno koristi produljuje se\n"
                           "do najviše 4 sata. Prekidaj Ctrl+C ili zatvaranjem prozora.\n" +
                           dash + "\nPritisnite Enter za nastavak (ili zatvorite prozor za prekid)...");
}

TEST(DialogueTest, SymptomPrompt) {
  std::istringstream in("  ne radi printer\t \r\n");
  std::ostringstream out;
  EXPECT_EQ(askSymptom(in, out), "ne radi printer");
  EXPECT_EQ(out.str(), "\nOpišite ukratko problem, npr. \"ne radi printer\" (Enter = preskoči): ");
}

// The limit is 200 code points, not bytes: 210 two-byte letters are cut to 200, which is 400
// bytes. A short text keeps its invalid byte, but a long one has it replaced by U+FFFD, which
// takes one of the 200 places and leaves 199 for the x's. Nothing is trimmed after the cut, so a
// blank in the last place stays.
TEST(DialogueTest, NormalizeSymptom) {
  const std::string a200(200, 'a');
  std::string croatian;
  for (int i = 0; i < 210; ++i) croatian += "č";
  std::string cutCroatian;
  for (int i = 0; i < 200; ++i) cutCroatian += "č";
  struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"empty", "", ""},
      {"tab between words", "a\tb", "a b"},
      {"two tabs", "a\t\tb", "a  b"},
      {"inner carriage return", "a\rb", "a b"},
      {"exactly 200", a200, a200},
      {"250 keeps 200", a200 + std::string(50, 'b'), a200},
      {"200th blank kept", std::string(199, 'a') + " " + std::string(50, 'b'), std::string(199, 'a') + " "},
      {"croatian counts code points", croatian, cutCroatian},
      {"short invalid unchanged", "a\xff", "a\xff"},
      {"long invalid replaced", "\xff" + std::string(250, 'x'), "\xEF\xBF\xBD" + std::string(199, 'x')},
      {"no line feed", "text", "text"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeSymptom(c.In), c.Want) << c.Name;
}

// Unlike consent, the symptom accepts a line without its line feed; with no input at all the
// result is empty, the same as skipping the question.
TEST(DialogueTest, SymptomAtEndOfInput) {
  std::ostringstream out;
  std::istringstream empty("");
  EXPECT_EQ(askSymptom(empty, out), "");
  std::istringstream partial("bez kraja");
  EXPECT_EQ(askSymptom(partial, out), "bez kraja");
}

}  // namespace
}  // namespace orvik
