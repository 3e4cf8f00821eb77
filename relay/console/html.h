#pragma once

// The console's HTML: the one escaping function every value passes through
// where it enters a page, and the filling of a page template's named
// placeholders.

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvik::relay {

/// Returns s as HTML text that shows exactly its characters: &, <, >, " and '
/// escaped, control characters other than line feed and tab removed (C0, DEL
/// and C1), the Unicode direction marks, embeddings, overrides and isolates
/// removed, and bytes that are not valid UTF-8 replaced by U+FFFD. Safe in
/// element text and in quoted attribute values.
std::string escapeHtml(std::string_view s);

/// Fills template text's placeholders "{{name}}" (name: letters, digits and
/// "_") with values[name] in one pass: a value is inserted as given (escaped
/// by the caller) and never read for placeholders itself. Fails when the
/// template names a placeholder that values lacks, or values holds a name
/// that the template never uses (a typo on either side).
result<std::string> fillTemplate(std::string_view text, const std::map<std::string, std::string>& values);

}  // namespace orvik::relay
