#include "platform/process.h"

// Windows only: the Linux build leaves this file empty.
#if defined(_WIN32)

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/system.h"

namespace orvik::platform {
namespace {

using namespace std::chrono_literals;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What a child of the agent sees through cmd, which reads its /c line as it
// stands.
TEST(ChildStartWinTest, CmdRunsItsLineAsWrittenInTheSystemFolder) {
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::string want;
  for (UINT i = 0; i < n; ++i) want += static_cast<char>(system[i]);

  auto cd = runProcess("cmd", {"/c", "cd"}, 30s);
  ASSERT_TRUE(cd.Started) << cd.StartError;
  EXPECT_EQ(lower(std::string(cd.Stdout.view())), lower(want) + "\r\n");

  // Quotes inside the line reach cmd as they are; escaped for
  // CommandLineToArgvW, echo would print the backslashes.
  auto echo = runProcess("cmd", {"/c", R"(echo "a b" & echo c\"d)"}, 30s);
  EXPECT_EQ(echo.Stdout.view(), "\"a b\" \r\nc\\\"d\r\n");

  keepChildrenFromCurrentFolder();
  auto set = runProcess("cmd", {"/c", "set NoDefaultCurrentDirectoryInExePath"}, 30s);
  EXPECT_EQ(set.Stdout.view(), "NoDefaultCurrentDirectoryInExePath=1\r\n");
}

// cmd /u writes UTF-16LE without a byte-order mark; each stream is read on
// its own.
TEST(ChildStartWinTest, Utf16OutputIsReadAsText) {
  auto run = runProcess("cmd", {"/u", "/c", "echo Provjera završena& echo plain>&2"}, 30s);
  ASSERT_TRUE(run.Started) << run.StartError;
  EXPECT_EQ(run.Stdout.view(), "Provjera završena\r\n");
  EXPECT_EQ(run.Stderr.view(), "plain\r\n");
}

}  // namespace
}  // namespace orvik::platform

#endif  // _WIN32
