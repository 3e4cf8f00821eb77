// The rules that follow how secrets and names are written: the names this
// computer knows, account forms, the password switches of command lines,
// structured values, vendor tokens, local words, flags and JSON escapes.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sanitize/sanitize.h"

namespace orvik {
namespace {

struct ruleCase {
  const char* Name;
  std::string In;
  std::string Want;
};

void expectRedacts(const std::vector<ruleCase>& cases, const knownNames& names = {}) {
  for (const ruleCase& c : cases) {
    EXPECT_EQ(sanitizeOutput(c.In, names), c.Want) << c.Name << "\n  input: " << c.In;
  }
}

TEST(RedactionRulesTest, KnownNamesAsWholeWords) {
  const knownNames names =
      makeKnownNames({"ana.kovac", "Ana Horvat", "tomislav", "ab", "Admin", "PUBLIC", "ana.kovac", " marko "});
  EXPECT_EQ(names.Names, (std::vector<std::string>{"ana.kovac", "ana horvat", "tomislav", "marko"}));
  expectRedacts(
      {
          {"prose", "unable to log on as ANA.KOVAC today", "unable to log on as <user> today"},
          {"owned by", "file owned by tomislav.", "file owned by <user>."},
          {"inside a longer word", "tomislavic tomislav_2 xtomislav", "tomislavic tomislav_2 xtomislav"},
          {"next to a non-ASCII letter", "\xC5\xA0tomislav tomislav\xC4\x87", "\xC5\xA0tomislav tomislav\xC4\x87"},
          {"full name with a blank", "user_home=C:\\Users\\Ana Horvat\n", "user_home=C:\\Users\\<user>\n"},
          {"after JSON escapes", R"({"m":"by \u0027tomislav\u0027\r\nmarko"})", R"({"m":"by \u0027<user>\u0027\r\n<user>"})"},
          {"administrative share", R"(\\PC01\C$\Users\tomislav\x)", R"(\\PC01\C$\Users\<user>\x)"},
          {"home share", R"(\\fs01\home$\marko\Documents)", R"(\\fs01\home$\<user>\Documents)"},
          {"short and common names are left to the other rules", "ab admin public", "ab admin public"},
      },
      names);
  // Without names nothing of this changes.
  EXPECT_EQ(sanitizeOutput("tomislav, marko"), "tomislav, marko");
}

}  // namespace
}  // namespace orvik
