#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

// The argument splitting of CommandLineToArgvW for every argument after the
// program name, as documented for the Microsoft C runtime.
std::vector<std::string> splitLikeWindows(std::string_view line) {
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
          if (n % 2 == 1) arg += '"';
          else quoted = !quoted;
          ++i;
        } else {
          arg.append(n, '\\');
        }
      } else if (line[i] == '"') {
        quoted = !quoted;
        ++i;
      } else {
        arg += line[i++];
      }
    }
    args.push_back(arg);
  }
}

struct quoteCase {
  const char* Name;
  std::string Arg;
  std::string Want;
};

const quoteCase kCases[] = {
    {"plain", "/c", "/c"},
    {"empty", "", R"("")"},
    {"blank", "a b", R"("a b")"},
    {"tab", "a\tb", "\"a\tb\""},
    {"only blanks", "  ", R"("  ")"},
    {"inner quote", R"(a"b)", R"(a\"b)"},
    {"lone quote", R"(")", R"(\")"},
    {"quote with blank", R"(say "hi" now)", R"("say \"hi\" now")"},
    {"inner backslash", R"(C:\Windows\System32)", R"(C:\Windows\System32)"},
    {"trailing backslash, no blank", R"(C:\Temp\)", R"(C:\Temp\)"},
    {"trailing backslash with blank", R"(C:\Program Files\)", R"("C:\Program Files\\")"},
    {"trailing backslashes with blank", R"(a b\\)", R"("a b\\\\")"},
    {"backslash before quote", R"(a\"b)", R"(a\\\"b)"},
    {"two backslashes before quote", R"(a\\"b)", R"(a\\\\\"b)"},
    {"unc path", R"(\\server\share\)", R"(\\server\share\)"},
    {"interpreter line", "ipconfig /release && ipconfig /renew", R"("ipconfig /release && ipconfig /renew")"},
    {"script", "Get-Service | Where-Object {$_.Status -ne 'Running'}\n$x = \"a b\"",
     "\"Get-Service | Where-Object {$_.Status -ne 'Running'}\n$x = \\\"a b\\\"\""},
    {"croatian", "Čćžšđ", "Čćžšđ"},
};

TEST(WindowsCommandLineTest, QuotesEachArgumentSoWindowsGivesItBack) {
  for (const auto& c : kCases) {
    std::string got = windowsQuoteArgument(c.Arg);
    EXPECT_EQ(got, c.Want) << c.Name;
    EXPECT_EQ(splitLikeWindows(got), std::vector<std::string>{c.Arg}) << c.Name;
  }
}

TEST(WindowsCommandLineTest, JoinsProgramAndArgumentsWithSingleBlanks) {
  std::vector<std::string> args;
  for (const auto& c : kCases) args.push_back(c.Arg);
  std::string line = windowsCommandLine("cmd", args);
  ASSERT_EQ(line.rfind("cmd ", 0), 0u);
  EXPECT_EQ(splitLikeWindows(line.substr(4)), args);

  EXPECT_EQ(windowsCommandLine("cmd", {"/c", "ipconfig /release && ipconfig /renew"}),
            R"(cmd /c "ipconfig /release && ipconfig /renew")");
  EXPECT_EQ(windowsCommandLine(R"(C:\Program Files\Tool\tool.exe)", {}), R"("C:\Program Files\Tool\tool.exe")");
}

}  // namespace
}  // namespace orvik::platform
