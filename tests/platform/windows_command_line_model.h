// A model of how Windows splits a command line into arguments, for the
// tests of our encoding: CommandLineToArgvW and the C runtime's argv, as
// documented. Arguments are separated by blanks and tabs outside double
// quotes; 2n backslashes before a double quote give n backslashes and the
// quote toggles quoting; 2n+1 give n backslashes and a literal quote; other
// backslashes are literal. Newer C runtimes (2008 and later) also read two
// double quotes inside a quoted run as one literal quote; CommandLineToArgvW
// (and Wine) does not. The program name, first on the line, has a rule of
// its own: up to the next double quote when it starts with one, else up to
// the first white space, with no backslash rule at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvik::testing {

enum class quoteRule { commandLineToArgvW, newerRuntime };

// The arguments of line, which holds everything after the program name.
inline std::vector<std::string> splitLikeWindows(std::string_view line,
                                                 quoteRule rule = quoteRule::commandLineToArgvW) {
  std::vector<std::string> args;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
            continue;
          }
        } else {
          arg.append(n, '\\');
          continue;
        }
      }
      if (line[i] == '"') {
        if (quoted && rule == quoteRule::newerRuntime && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
      } else {
        arg += line[i++];
      }
    }
    args.push_back(arg);
  }
}

// The whole command line: the program name by its own rule, then the
// arguments.
inline std::vector<std::string> splitCommandLineLikeWindows(std::string_view line,
                                                            quoteRule rule = quoteRule::commandLineToArgvW) {
  std::string program;
  size_t i = 0;
  if (!line.empty() && line[0] == '"') {
    size_t close = line.find('"', 1);
    program = std::string(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && static_cast<unsigned char>(line[i]) > ' ') ++i;
    program = std::string(line.substr(0, i));
  }
  std::vector<std::string> all{program};
  for (auto& arg : splitLikeWindows(line.substr(i), rule)) all.push_back(std::move(arg));
  return all;
}

}  // namespace orvik::testing
