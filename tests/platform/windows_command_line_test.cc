#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include "platform/windows_command_line_model.h"

namespace orvik::platform {
namespace {

using testing::splitLikeWindows;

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
