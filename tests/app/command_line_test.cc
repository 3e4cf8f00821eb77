#include "app/command_line.h"

#include <sstream>

#include <gtest/gtest.h>

namespace orvik {
namespace {

// Passed in as the default relay address: a row without a server flag must give it back, and the
// usage text must quote it.
const std::string kServer = "https://relay.example.test";

// The trailing members default to what an untouched parse yields, so a row spells out values only
// up to the last one it changes. WantError is looked at before WantHelp, and the option members
// are compared only when neither is set.
struct flagCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string WantError;  // empty: parses
  bool WantHelp = false;
  bool Yes = false;
  bool NoUpdate = false;
  bool Debug = false;
  std::string Server = kServer;
  std::string Symptom;
};

// One or two dashes mean the same, and the "not defined" message shows one: --x=1 is reported as
// -x. A boolean takes a value only after an equals sign, so in "-yes false -no-update" the word
// false is a plain argument that ends the parse, and NoUpdate stays false. A text flag takes the
// next argument whatever it looks like: "-symptom -yes" sets the symptom to "-yes" and leaves Yes
// false.
TEST(CommandLineTest, ParseFlags) {
  const flagCase cases[] = {
      {"none", {}, ""},
      {"yes", {"-yes"}, "", false, true},
      {"double dash", {"--yes", "--no-update"}, "", false, true, true},
      {"yes=false", {"-yes=false"}, "", false, false},
      {"yes then false stops", {"-yes", "false", "-no-update"}, "", false, true, false},
      {"yes then connect ignored", {"-yes", "connect"}, "", false, true},
      {"bool values", {"-yes=T", "-no-update=1", "-debug-commands=True"}, "", false, true, true, true},
      {"server next arg", {"-server", "http://x/"}, "", false, false, false, false, "http://x/"},
      {"server equals", {"-server=http://a=b"}, "", false, false, false, false, "http://a=b"},
      {"symptom takes dash value", {"-symptom", "-yes"}, "", false, false, false, false, kServer, "-yes"},
      {"last wins", {"-symptom=a", "-symptom=b"}, "", false, false, false, false, kServer, "b"},
      {"double dash ends", {"--", "-yes"}, ""},
      {"single dash ends", {"-", "-yes"}, ""},
      {"undefined", {"-verbose"}, "flag provided but not defined: -verbose"},
      {"undefined with value", {"--x=1"}, "flag provided but not defined: -x"},
      {"needs argument", {"-symptom"}, "flag needs an argument: -symptom"},
      {"bad bool", {"-yes=maybe"}, "invalid boolean value \"maybe\" for -yes: parse error"},
      {"bad bool escaped", {"-yes=a\"b\n"}, "invalid boolean value \"a\\\"b\\n\" for -yes: parse error"},
      {"three dashes", {"---yes"}, "bad flag syntax: ---yes"},
      {"equals name", {"-=x"}, "bad flag syntax: -=x"},
      {"help", {"-h"}, "", true},
      {"help long", {"--help"}, "", true},
      {"help after flag", {"-yes", "-help"}, "", true},
  };
  for (const auto& c : cases) {
    flagParse got = parseFlags(c.Args, kServer);
    if (!c.WantError.empty()) {
      // get_if gives null when another outcome is held, so the assertion has to come before the
      // dereference.
      auto* e = std::get_if<flagError>(&got);
      ASSERT_NE(e, nullptr) << c.Name;
      EXPECT_EQ(e->Message, c.WantError) << c.Name;
      continue;
    }
    if (c.WantHelp) {
      EXPECT_TRUE(std::holds_alternative<helpRequested>(got)) << c.Name;
      continue;
    }
    auto* o = std::get_if<commandLineOptions>(&got);
    ASSERT_NE(o, nullptr) << c.Name;
    EXPECT_EQ(o->Yes, c.Yes) << c.Name;
    EXPECT_EQ(o->NoUpdate, c.NoUpdate) << c.Name;
    EXPECT_EQ(o->DebugCommands, c.Debug) << c.Name;
    EXPECT_EQ(o->Server, c.Server) << c.Name;
    EXPECT_EQ(o->Symptom, c.Symptom) << c.Name;
  }
}

// The flags stand in alphabetical order, and the server line ends with the default address in
// quotes.
TEST(CommandLineTest, UsageText) {
  EXPECT_EQ(usageText(kServer),
            "Usage of connect:\n"
            "  -debug-commands\n"
            "    \tPuni tekst komandi u rezultatima (ORVIK IT debug)\n"
            "  -no-update\n"
            "    \tPreskoči provjeru za novu verziju\n"
            "  -server string\n"
            "    \tRelay URL (debug) (default \"https://relay.example.test\")\n"
            "  -symptom string\n"
            "    \tOpis problema (preskače interaktivni upit)\n"
            "  -yes\n"
            "    \tPreskoči consent prompt\n");
}

// Printable letters outside ASCII stay as they are; control characters, quotes and backslashes are
// escaped.
TEST(CommandLineTest, QuoteText) {
  EXPECT_EQ(quoteText("abc"), "\"abc\"");
  EXPECT_EQ(quoteText("š\t\\"), "\"š\\t\\\\\"");
  // The byte ff cannot occur in UTF-8, so it is written as a hex escape of its own.
  EXPECT_EQ(quoteText(std::string("\x01\xff", 2)), "\"\\x01\\xff\"");
}

// The paths that end before the session driver runs.
TEST(CommandLineTest, ExitCodesWithoutSession) {
  struct {
    const char* Name;
    std::vector<std::string> Args;
    int Code;
    std::string Out;
    std::string ErrStart;
  } cases[] = {
      {"unknown subcommand",
       {"status"},
       1,
       "\nPritisnite Enter za izlaz...",
       "Nepoznata komanda: status\nPokrenite bez argumenata za standardnu support sesiju.\n"},
      {"capital Connect", {"Connect", "-yes"}, 1, "\nPritisnite Enter za izlaz...", "Nepoznata komanda: Connect\n"},
      {"empty subcommand", {""}, 1, "\nPritisnite Enter za izlaz...", "Nepoznata komanda: \n"},
      {"bad flag", {"connect", "-symptom"}, 2, "", "flag needs an argument: -symptom\nUsage of connect:\n"},
      {"help", {"-help"}, 0, "", "Usage of connect:\n"},
  };
  for (const auto& c : cases) {
    std::istringstream in;
    std::ostringstream out, err;
    int code = runCommandLine(c.Args, kServer, consoleIo{in, out, err});
    EXPECT_EQ(code, c.Code) << c.Name;
    EXPECT_EQ(out.str(), c.Out) << c.Name;
    EXPECT_EQ(err.str().substr(0, c.ErrStart.size()), c.ErrStart) << c.Name;
  }
}

}  // namespace
}  // namespace orvik
