#pragma once

// The console's embedded files: console.js, console.css and the page
// templates (templates/*.html), and the headers every console reply carries.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::relay {

/// The bytes of the embedded file of that name ("console.js", "layout.html"),
/// or an empty view when there is none.
std::string_view embeddedConsoleFile(std::string_view fileName);

struct staticFile {
  std::string_view ContentType;
  std::string_view Body;
};

/// The static file served at /console/static/NAME (console.js or
/// console.css), or an empty Body when name is neither.
staticFile consoleStaticFile(std::string_view name);

/// The headers of every console reply: the content security policy (no
/// inline script, no framing, nothing from another origin), nosniff and no
/// referrer; with noStore also Cache-Control: no-store, for every page that
/// shows a report or a person's data.
std::vector<std::pair<std::string, std::string>> consoleHeaders(bool noStore);

}  // namespace orvik::relay
