#include "platform/windows_command_line.h"

// Windows only: the Linux build leaves this file empty.
#if defined(_WIN32)

#include <windows.h>
#include <shellapi.h>

#include <random>

#include <gtest/gtest.h>

#include "platform/wide_text.h"

namespace orvik::platform {
namespace {

// What the real CommandLineToArgvW makes of a command line, after the
// program name.
std::vector<std::string> windowsSplit(const std::string& line) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(widen(line).c_str(), &count);
  if (argv == nullptr) return {"<CommandLineToArgvW failed>"};
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

TEST(WindowsCommandLineWinTest, CommandLineToArgvWGivesEveryArgumentBack) {
  const std::vector<std::string> awkward = {"/c",
                                            "",
                                            "a b",
                                            "a\tb",
                                            "  ",
                                            R"(a"b)",
                                            R"(")",
                                            R"(say "hi" now)",
                                            R"(C:\Windows\System32)",
                                            R"(C:\Temp\)",
                                            R"(C:\Program Files\)",
                                            R"(a b\\)",
                                            R"(a\"b)",
                                            R"(a\\"b)",
                                            R"(\\server\share\)",
                                            "ipconfig /release && ipconfig /renew",
                                            "Get-Service | Where-Object {$_.Status -ne 'Running'}\n$x = \"a b\"",
                                            "Čćžšđ",
                                            R"("")",
                                            R"(\)",
                                            R"(\\)",
                                            R"(" ")",
                                            "a\"\"b c",
                                            "100%",
                                            "^&|<>"};
  for (const auto& arg : awkward) {
    EXPECT_EQ(windowsSplit(windowsCommandLine(R"(C:\Program Files\x.exe)", {arg})), std::vector<std::string>{arg})
        << "argument: " << arg;
  }
  EXPECT_EQ(windowsSplit(windowsCommandLine("cmd", awkward)), awkward);
}

TEST(WindowsCommandLineWinTest, RandomArgumentsRoundTrip) {
  // Arguments built from the characters the rules treat specially.
  const std::string alphabet[] = {"\\", "\"", " ", "\t", "a", "Z", "č", "/", ":", "'", "&"};
  std::mt19937 random(12345);
  for (int round = 0; round < 500; ++round) {
    std::vector<std::string> args(1 + random() % 4);
    for (auto& arg : args) {
      for (size_t n = random() % 12; n > 0; --n) arg += alphabet[random() % std::size(alphabet)];
    }
    ASSERT_EQ(windowsSplit(windowsCommandLine("prog", args)), args) << windowsCommandLine("prog", args);
  }
}

}  // namespace
}  // namespace orvik::platform

#endif  // _WIN32
