// The agent's redaction skips text where no pattern can match; the
// straightforward pass-by-pass redaction searches everything. Both must give
// the same bytes, on the benchmark's realistic report and on random texts
// built from the patterns' own pieces.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "sanitize/redaction_corpus.h"
#include "sanitize/sanitize.h"
#include "sanitize/sanitize_reference.h"

namespace orvik {
namespace {

// Shows a text with its control and non-ASCII bytes escaped, for failures.
std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

void expectSameAsReference(const std::string& report) {
  const std::string got = sanitizeOutput(report);
  const std::string want = reference::sanitizeOutput(report);
  ASSERT_EQ(got.size(), want.size());
  // The report really is redacted, so the comparison means something.
  EXPECT_NE(got, report);
  if (got != want) {
    size_t at = 0;
    while (got[at] == want[at]) ++at;
    const size_t from = at > 200 ? at - 200 : 0;
    FAIL() << "first difference at byte " << at << "\n  got:  " << shown(got.substr(from, 400))
           << "\n  want: " << shown(want.substr(from, 400));
  }
}

TEST(SanitizeCompareTest, RealisticReportMatchesReference) {
  for (bool addedSecrets : {false, true}) {
    SCOPED_TRACE(addedSecrets ? "with the secrets that only the later steps catch" : "the benchmark's report");
    expectSameAsReference(corpus::realisticReport(4u << 20, addedSecrets));
  }
}

// Every pass on its own, and the whole redaction, on random texts.
TEST(SanitizeCompareTest, RandomTextsMatchReference) {
  struct pass {
    const char* Name;
    std::string (*Fast)(std::string_view);
    std::string (*Reference)(std::string_view);
  };
  const pass passes[] = {
      {"sanitizeOutput", [](std::string_view t) { return sanitizeOutput(t); },
       [](std::string_view t) { return reference::sanitizeOutput(t); }},
      {"redactSecrets", redactSecrets, reference::redactSecrets},
      {"redactEmails", redactEmails, reference::redactEmails},
      {"redactUserHomePaths", redactUserHomePaths, reference::redactUserHomePaths},
      {"redactProfilePathForms", redactProfilePathForms, reference::redactProfilePathForms},
      {"redactStructuredUsernames", redactStructuredUsernames,
       [](std::string_view t) { return reference::redactStructuredUsernames(t); }},
      {"redactServicePathArgs", redactServicePathArgs, reference::redactServicePathArgs},
      {"redactCredentialLines", redactCredentialLines, reference::redactCredentialLines},
  };
  corpus::rng r{7};
  int failures = 0;
  for (int i = 0; i < 20000 && failures < 5; ++i) {
    const std::string text = corpus::randomRedactionText(r, i % 4 == 0 ? 200 : 30);
    for (const pass& p : passes) {
      const std::string got = p.Fast(text);
      const std::string want = p.Reference(text);
      if (got != want) {
        ++failures;
        ADD_FAILURE() << p.Name << ", text " << i << "\n  input: " << shown(text) << "\n  got:   " << shown(got)
                      << "\n  want:  " << shown(want);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace orvik
