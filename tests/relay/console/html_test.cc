/*
 * Checks the two functions that console pages are built from: escapeHtml, which makes a value
 * harmless as text or inside an attribute, and fillTemplate, which puts values in place of
 * {{name}}. Filling does not escape, so values have to be escaped before they go in.
 */
#include "relay/console/html.h"

#include <gtest/gtest.h>

namespace orvik::relay {
namespace {

// In is a std::string so that it can hold a NUL byte.
struct escapeCase {
  const char* Name;
  std::string In;
  std::string Want;
};

TEST(EscapeHtml, Table) {
  // Some literals are split because a hex escape would otherwise swallow a following letter such
  // as b or c.
  const escapeCase cases[] = {
      {"plain text and Croatian letters", "Pisač ne radi: čćžšđ", "Pisač ne radi: čćžšđ"},
      {"script tag", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"attribute breakout", "\" onmouseover='x' a=\"", "&quot; onmouseover=&#39;x&#39; a=&quot;"},
      {"ampersand and an entity", "a&b &lt;", "a&amp;b &amp;lt;"},
      {"line feed and tab stay", "a\n\tb", "a\n\tb"},
      {"C0 controls, escape and carriage return go",
       std::string("a\x1b[2Jb\rc\x07\0"
                   "d",
                   11),
       "a[2Jbcd"},
      {"DEL and C1 go",
       "a\x7f"
       "b\xc2\x9b"
       "c",
       "abc"},
      {"direction override goes",
       "gpj.\xe2\x80\xae"
       "exe",
       "gpj.exe"},
      {"invalid UTF-8 becomes U+FFFD", "a\xff<b", "a\xef\xbf\xbd&lt;b"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeHtml(c.In), c.Want) << c.Name;
  }
}

TEST(FillTemplate, FillsEachPlaceholderOnceAndNeverReadsValues) {
  // The body value looks like a placeholder but must come out unchanged, as filled text is not
  // scanned again.
  auto out = fillTemplate("<h1>{{title}}</h1><p>{{body}}</p>{{title}}", {{"title", "T"}, {"body", "{{title}}"}});
  ASSERT_TRUE(out.has_value()) << out.error().Message;
  EXPECT_EQ(*out, "<h1>T</h1><p>{{title}}</p>T");
}

TEST(FillTemplate, BracesThatAreNoPlaceholderStayText) {
  auto out = fillTemplate("a {{ b }} {{}} {x} {{c", {});
  ASSERT_TRUE(out.has_value()) << out.error().Message;
  EXPECT_EQ(*out, "a {{ b }} {{}} {x} {{c");
}

TEST(FillTemplate, MissingAndUnusedNamesFail) {
  auto missing = fillTemplate("{{a}}{{b}}", {{"a", "1"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message, "template: no value for {{b}}");
  // A value nobody uses is an error as well, which catches misspelled names.
  auto unused = fillTemplate("{{a}}", {{"a", "1"}, {"typo", "2"}});
  ASSERT_FALSE(unused.has_value());
  EXPECT_EQ(unused.error().Message, "template: {{typo}} is not in the template");
}

}  // namespace
}  // namespace orvik::relay
