#include "platform/windows_command_line.h"

#include <algorithm>

#include "base/text.h"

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

bool isCommandInterpreter(std::string_view program) {
  size_t slash = program.find_last_of("\\/:");
  std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  return equalFoldAscii(name, "cmd") || equalFoldAscii(name, "cmd.exe");
}

// cmd.exe does not split its line with CommandLineToArgvW: it takes the text
// after /c as it stands and, when that text starts with a double quote,
// removes the first and the last double quote of the line (unless exactly
// two quotes enclose the name of an executable file with nothing special
// between them, when keeping them means the same). A line enclosed in one
// pair of quotes therefore reaches it unchanged: "shutdown /r /c "a b"" runs
// shutdown with "a b" as one argument, and "a && b" still runs both. The
// backslash escapes of windowsQuoteArgument would reach the tool instead, and
// its own parser would split a quoted notice at its blanks.
std::string windowsChildCommandLine(std::string_view program, const std::vector<std::string>& args) {
  if (!isCommandInterpreter(program)) return windowsCommandLine(program, args);
  auto slashC = std::find_if(args.begin(), args.end(), [](const std::string& a) { return equalFoldAscii(a, "/c"); });
  if (slashC == args.end()) return windowsCommandLine(program, args);

  std::string line = windowsQuoteArgument(program);
  for (auto it = args.begin(); it != slashC + 1; ++it) {
    line += ' ';
    line += windowsQuoteArgument(*it);
  }
  if (slashC + 1 == args.end()) return line;
  line += " \"";
  for (auto it = slashC + 1; it != args.end(); ++it) {
    if (it != slashC + 1) line += ' ';
    line += *it;
  }
  line += '"';
  return line;
}

}  // namespace orvik::platform
