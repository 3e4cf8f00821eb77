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

TEST(WindowsCommandLineTest, KnowsTheCommandInterpreterByItsFileName) {
  struct {
    const char* Program;
    bool Want;
  } cases[] = {
      {"cmd", true},
      {"CMD.EXE", true},
      {"Cmd.Exe", true},
      {R"(C:\Windows\system32\cmd.exe)", true},
      {"C:/Windows/System32/cmd.exe", true},
      {"C:cmd", true},
      {"powershell", false},
      {"cmd.com", false},
      {"cmdx.exe", false},
      {"mycmd", false},
      {R"(C:\cmd\tool.exe)", false},
      {R"(C:\Windows\System32\cmd.exe\)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isCommandInterpreter(c.Program), c.Want) << c.Program;
}

// What cmd.exe runs for a command line, by its own rule: the text after /c;
// when that starts with a double quote, without it and without the line's
// last double quote. (Its exception, two quotes around an executable's name,
// runs the same program either way.)
std::string lineTheInterpreterRuns(const std::string& commandLine) {
  size_t at = commandLine.find(" /c ");
  if (at == std::string::npos) return "<no /c>";
  std::string rest = commandLine.substr(at + 4);
  if (rest.empty() || rest.front() != '"') return rest;
  rest.erase(0, 1);
  size_t last = rest.rfind('"');
  if (last != std::string::npos) rest.erase(last, 1);
  return rest;
}

TEST(WindowsCommandLineTest, InterpreterLineIsEnclosedAsItStands) {
  const std::string notice = "ORVIK IT podrska: planirani restart racunala. Spremite otvorene dokumente.";
  struct {
    const char* Name;
    std::string Line;
  } cases[] = {
      {"reboot notice in quotes", "shutdown /r /t 60 /c \"" + notice + "\""},
      {"chained commands", "ipconfig /release && ipconfig /renew"},
      {"plain", "ipconfig /all"},
      {"backslash before quote", R"(echo "C:\Temp\" done)"},
      {"trailing backslash", R"(dir C:\Temp\)"},
      {"lone quote", R"(echo ")"},
      {"specials", "echo a^b | find \"a\" > NUL & echo 100% (x) <y"},
      {"tab and letters", "echo Čćžšđ\tok"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    for (const char* program : {"cmd", R"(C:\Windows\system32\cmd.exe)"}) {
      std::string got = windowsChildCommandLine(program, {"/c", c.Line});
      EXPECT_EQ(got, windowsQuoteArgument(program) + " /c \"" + c.Line + "\"") << c.Name;
      EXPECT_EQ(lineTheInterpreterRuns(got), c.Line) << c.Name;
    }
  }
  // The notice reaches shutdown as one argument; with the escapes of the
  // standard quoting its own parser would split it at its blanks.
  std::string reboot = lineTheInterpreterRuns(windowsChildCommandLine("cmd", {"/c", cases[0].Line}));
  EXPECT_EQ(splitLikeWindows(reboot.substr(reboot.find(' '))),
            (std::vector<std::string>{"/r", "/t", "60", "/c", notice}));
  std::string escaped = lineTheInterpreterRuns(windowsCommandLine("cmd", {"/c", cases[0].Line}));
  EXPECT_GT(splitLikeWindows(escaped.substr(escaped.find(' '))).size(), 5u) << escaped;
}

TEST(WindowsCommandLineTest, OnlyTheInterpreterLineLeavesTheStandardQuoting) {
  // Switches before /c keep the standard form; what follows /c is one line.
  EXPECT_EQ(windowsChildCommandLine("cmd", {"/d", "/u", "/C", "echo \"a b\""}), R"(cmd /d /u /C "echo "a b"")");
  EXPECT_EQ(windowsChildCommandLine("cmd", {"/c", "echo", "a b"}), R"(cmd /c "echo a b")");
  EXPECT_EQ(windowsChildCommandLine("cmd", {"/c"}), "cmd /c");
  // No /c: nothing is the interpreter's own line.
  EXPECT_EQ(windowsChildCommandLine("cmd", {"/k", "a b"}), windowsCommandLine("cmd", {"/k", "a b"}));
  // Every other program: CommandLineToArgvW's rules, also for a /c argument.
  for (const char* program : {"powershell", R"(C:\Program Files\Tool\shutdown.exe)", "cmdx"}) {
    std::vector<std::string> args = {"/c", "say \"hi\" now", R"(C:\Program Files\)"};
    EXPECT_EQ(windowsChildCommandLine(program, args), windowsCommandLine(program, args)) << program;
  }
}

}  // namespace
}  // namespace orvik::platform
