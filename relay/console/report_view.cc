#include "relay/console/report_view.h"

#include <nlohmann/json.hpp>

#include "relay/console/html.h"

namespace orvik::relay {
namespace {

constexpr std::string_view kStdout = "--- STDOUT ---\n";
constexpr std::string_view kStderr = "\n--- STDERR ---";

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// The value after prefix when line starts with it.
bool readField(std::string_view line, std::string_view prefix, std::string& out) {
  if (!line.starts_with(prefix) || !out.empty()) return false;
  out = std::string(trimEnd(line.substr(prefix.size())));
  return true;
}

sectionState stateOf(std::string_view status) {
  if (status.empty()) return sectionState::none;
  if (status == "ok") return sectionState::ok;
  if (status.starts_with("timeout")) return sectionState::timeout;
  return sectionState::error;
}

std::string prettyJson(std::string_view text) {
  // The standard output part when the section has one, else all of it.
  std::string_view candidate = text;
  if (const size_t at = text.find(kStdout); at != std::string_view::npos) {
    candidate = text.substr(at + kStdout.size());
    if (const size_t end = candidate.find(kStderr); end != std::string_view::npos) candidate = candidate.substr(0, end);
  }
  const auto parsed = nlohmann::json::parse(candidate, nullptr, false);
  if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return "";
  return parsed.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void finish(reportSection& section) {
  section.State = stateOf(section.Status);
  section.PrettyJson = prettyJson(section.Text);
}

}  // namespace

reportView parseReport(std::string_view text) {
  reportView view;
  reportSection* current = nullptr;
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view whole = text.substr(at, next - at);
    at = next;
    if (first && line.starts_with("# ")) {
      view.Head = std::string(line.substr(2));
      first = false;
      continue;
    }
    first = false;
    if (line.starts_with("## ")) {
      if (current != nullptr) finish(*current);
      current = &view.Sections.emplace_back();
      current->Title = std::string(line.substr(3));
      continue;
    }
    if (current == nullptr) {
      view.Preamble += whole;
      continue;
    }
    // The head fields stand before the output; a "Status:" in a program's
    // output is its own text.
    if (current->Text.find(kStdout) == std::string::npos) {
      if (readField(line, "Command: ", current->Command) || readField(line, "Duration: ", current->Duration) ||
          readField(line, "Status: ", current->Status)) {
        continue;
      }
    }
    current->Text += whole;
  }
  if (current != nullptr) finish(*current);
  view.Preamble = std::string(trimEnd(view.Preamble));
  return view;
}

std::string reportTextHtml(std::string_view text) {
  const std::string escaped = escapeHtml(text);
  static constexpr std::string_view kMarkers[] = {"[REDACTED]", "&lt;user&gt;", "&lt;email&gt;"};
  std::string out;
  out.reserve(escaped.size());
  size_t at = 0;
  while (at < escaped.size()) {
    size_t best = std::string::npos;
    std::string_view marker;
    for (std::string_view m : kMarkers) {
      const size_t found = escaped.find(m, at);
      if (found < best) {
        best = found;
        marker = m;
      }
    }
    if (best == std::string::npos) break;
    out.append(escaped, at, best - at);
    out += "<mark class=\"redacted\">";
    out += marker;
    out += "</mark>";
    at = best + marker.size();
  }
  out.append(escaped, at, std::string::npos);
  return out;
}

}  // namespace orvik::relay
