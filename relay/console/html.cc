#include "relay/console/html.h"

#include <set>

#include "base/text.h"

namespace orvik::relay {

std::string escapeHtml(std::string_view s) {
  // consoleSafeText removes what could move or turn text around on a
  // terminal; a page needs the same, and then the five characters that HTML
  // reads as markup in text and in quoted attributes.
  const std::string safe = consoleSafeText(s);
  std::string out;
  out.reserve(safe.size() + safe.size() / 8);
  for (char c : safe) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

result<std::string> fillTemplate(std::string_view text, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(text.size());
  std::set<std::string_view> used;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find("{{", at);
    if (open == std::string_view::npos) break;
    size_t end = open + 2;
    while (end < text.size() && isNameChar(text[end])) ++end;
    if (end == open + 2 || text.substr(end, 2) != "}}") {
      // Not a placeholder: the braces stay text.
      out.append(text.substr(at, end - at));
      at = end;
      continue;
    }
    const std::string name(text.substr(open + 2, end - open - 2));
    const auto value = values.find(name);
    if (value == values.end()) return fail("template: no value for {{" + name + "}}");
    used.insert(value->first);
    out.append(text.substr(at, open - at));
    out += value->second;
    at = end + 2;
  }
  out.append(text.substr(at));
  for (const auto& [name, value] : values) {
    if (!used.contains(name)) return fail("template: {{" + name + "}} is not in the template");
  }
  return out;
}

}  // namespace orvik::relay
