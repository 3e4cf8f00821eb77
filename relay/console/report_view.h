#pragma once

// A task's report as the console shows it: the agent's plain text split at
// its section heads ("## name"), each section's Command, Duration and Status
// lines read out, and JSON output pretty-printed when it parses.

#include <string>
#include <string_view>
#include <vector>

namespace orvik::relay {

enum class sectionState {
  none,     // no Status line
  ok,       // "Status: ok"
  error,    // "Status: error: ..."
  timeout,  // "Status: timeout after ..."
};

struct reportSection {
  std::string Title;     // after "## "
  std::string Command;   // the value of "Command: ", or ""
  std::string Duration;  // the value of "Duration: ", or ""
  std::string Status;    // the value of "Status: ", or ""
  sectionState State = sectionState::none;
  std::string Text;        // the section's lines after its head
  std::string PrettyJson;  // its standard output as indented JSON, when that is an object or an array
};

struct reportView {
  std::string Head;      // after "# " on the first line, or ""
  std::string Preamble;  // the lines before the first section
  std::vector<reportSection> Sections;
};

/// Splits a report into its sections. Never fails: text without heads is one
/// preamble.
reportView parseReport(std::string_view text);

/// The HTML of text (escaped) with the redaction markers "[REDACTED]",
/// "<user>" and "<email>" wrapped in <mark class="redacted">.
std::string reportTextHtml(std::string_view text);

}  // namespace orvik::relay
