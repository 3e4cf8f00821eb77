#include "platform/windows_command_line.h"

namespace orvik::platform {

// CommandLineToArgvW splits at blanks and tabs outside double quotes. Inside
// an argument, 2n backslashes followed by a double quote give n backslashes
// and toggle quoting; 2n+1 backslashes followed by a double quote give n
// backslashes and a literal quote; backslashes not followed by a double quote
// are literal. The encoding below is the inverse of those rules.
std::string windowsQuoteArgument(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  bool needsQuotes = arg.find_first_of(" \t") != std::string_view::npos;
  if (!needsQuotes && arg.find('"') == std::string_view::npos) return std::string(arg);

  std::string out;
  out.reserve(arg.size() + 8);
  if (needsQuotes) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // The run of backslashes before the quote is doubled, and the quote
      // itself escaped.
      out.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  if (needsQuotes) {
    // Trailing backslashes would otherwise escape the closing quote.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = windowsQuoteArgument(program);
  for (const auto& arg : args) {
    line += ' ';
    line += windowsQuoteArgument(arg);
  }
  return line;
}

}  // namespace orvik::platform
