/*
 * Checks how parseReport splits a runner's text into a head, a preamble and titled sections, and
 * how reportTextHtml turns report text into HTML. A shared sample gives an ok, a timed-out and a
 * failed command; two short inputs cover text without heads and sections without head fields. The
 * HTML test passes its text straight to reportTextHtml, so it does not depend on the parser.
 */
#include "relay/console/report_view.h"

#include <gtest/gtest.h>

namespace orvik::relay {
namespace {

// A report as the agent's runner writes it: a head, then one section per
// command with its head fields before the output.
constexpr std::string_view kReport =
    "# Mreža\n\n"
    "## ipconfig\n"
    "Command: cmd ipconfig\n"
    "Duration: 0.2s\n"
    "Status: ok\n\n"
    "--- STDOUT ---\nWindows IP Configuration\nStatus: not a field here\n"
    "--- STDERR ---\n\n\n"
    "## ping\n"
    "Command: cmd ping\n"
    "Duration: 10s\n"
    "Status: timeout after 10s\n\n"
    "--- STDOUT ---\n\n--- STDERR ---\n\n\n"
    "## adapters\n"
    "Command: powershell adapters\n"
    "Duration: 1.1s\n"
    "Status: error: exit status 1\n\n"
    "--- STDOUT ---\n{\"Name\":\"Ethernet\",\"Up\":true}\n--- STDERR ---\nwarning\n";

TEST(ParseReport, SectionsWithTheirHeadFieldsAndStates) {
  const reportView view = parseReport(kReport);
  EXPECT_EQ(view.Head, "Mreža");
  EXPECT_EQ(view.Preamble, "");
  // An assert, since the indexing below would read past the end of a shorter vector.
  ASSERT_EQ(view.Sections.size(), 3u);
  const auto& ip = view.Sections[0];
  EXPECT_EQ(ip.Title, "ipconfig");
  EXPECT_EQ(ip.Command, "cmd ipconfig");
  EXPECT_EQ(ip.Duration, "0.2s");
  EXPECT_EQ(ip.Status, "ok");
  EXPECT_EQ(ip.State, sectionState::ok);
  // A "Status:" inside the output is the program's text, not the section's.
  EXPECT_NE(ip.Text.find("Status: not a field here"), std::string::npos);
  EXPECT_EQ(ip.PrettyJson, "");
  // The status line reads "timeout after 10s", so the state has to be found although more text
  // follows the word.
  EXPECT_EQ(view.Sections[1].State, sectionState::timeout);
  const auto& adapters = view.Sections[2];
  EXPECT_EQ(adapters.State, sectionState::error);
  EXPECT_EQ(adapters.Status, "error: exit status 1");
  // The JSON is taken from the STDOUT block alone: the "warning" under STDERR must not spoil it.
  EXPECT_EQ(adapters.PrettyJson, "{\n  \"Name\": \"Ethernet\",\n  \"Up\": true\n}");
}

TEST(ParseReport, TextWithoutHeadsIsOnePreamble) {
  const reportView view = parseReport("nothing to split\nat all\n");
  EXPECT_EQ(view.Head, "");
  // The final newline is dropped, the inner one stays.
  EXPECT_EQ(view.Preamble, "nothing to split\nat all");
  EXPECT_TRUE(view.Sections.empty());
}

TEST(ParseReport, ScriptSectionsWithoutStatusAndJsonBody) {
  const reportView view = parseReport("# Disk\n\n## Volumes\n[{\"Drive\":\"C\"}]\n\n## Note\nnot json {\n");
  ASSERT_EQ(view.Sections.size(), 2u);
  EXPECT_EQ(view.Sections[0].State, sectionState::none);
  // With no STDOUT marker the section's own body is tried as JSON, and a top-level array counts as
  // well as an object.
  EXPECT_EQ(view.Sections[0].PrettyJson, "[\n  {\n    \"Drive\": \"C\"\n  }\n]");
  EXPECT_EQ(view.Sections[1].PrettyJson, "");
}

TEST(ReportTextHtml, MarksRedactionsAndEscapesTheRest) {
  // The two placeholders in angle brackets are both marked and escaped, while the b tag is
  // ordinary text and is just escaped.
  EXPECT_EQ(reportTextHtml("pw=[REDACTED] C:\\Users\\<user>\\x <email> <b>"),
            "pw=<mark class=\"redacted\">[REDACTED]</mark> C:\\Users\\<mark class=\"redacted\">&lt;user&gt;</mark>\\x "
            "<mark class=\"redacted\">&lt;email&gt;</mark> &lt;b&gt;");
}

}  // namespace
}  // namespace orvik::relay
