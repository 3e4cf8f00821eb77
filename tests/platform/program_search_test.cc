/*
 * Checks the lookup of a program name along a PATH string and the parsing of a PATHEXT value, with
 * tables of cases. The search gets a callback that looks names up in a fixed set, so the expected
 * paths need not exist on the machine. Both search tests share one row type and take either the
 * success or the failure branch per row.
 */
#include "platform/program_search.h"

#include <set>

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

// ErrorPart is compared only when Want is empty. A failure row must fill it, because finding an
// empty string succeeds in whatever message comes back.
struct searchCase {
  const char* Name;
  std::string Program;
  std::string Path;
  std::string Want;       // the path found, or empty for a failure
  std::string ErrorPart;  // a part of the failure's message
};

TEST(ProgramSearchTest, PosixSearchesOnlyAbsoluteEntries) {
  // The relative names are bait: with ".:/usr/bin", a search that used the dot entry would return
  // ./cmd instead of /usr/bin/cmd.
  const std::set<std::string> files = {"/usr/bin/cmd", "/opt/tools/cmd", "./cmd",
                                       "./only-here",  "rel/powershell", "/opt/tools/absolute"};
  auto exists = [&](const std::string& p) { return files.count(p) > 0; };
  // A name found only through a relative or empty entry fails with its own message, apart from
  // plain "not found". An empty PATH counts as such an entry: ./cmd is in the set, so that row
  // expects the current directory message.
  const searchCase cases[] = {
      {"first absolute entry wins", "cmd", "/opt/tools:/usr/bin", "/opt/tools/cmd", ""},
      {"missing entries are passed", "cmd", "/nowhere:/usr/bin", "/usr/bin/cmd", ""},
      {"trailing slash", "cmd", "/usr/bin/", "/usr/bin/cmd", ""},
      {"dot entry is skipped", "cmd", ".:/usr/bin", "/usr/bin/cmd", ""},
      {"empty entry is skipped", "cmd", ":/usr/bin", "/usr/bin/cmd", ""},
      {"only in the current directory", "only-here", "/usr/bin:.", "", "relative to the current directory"},
      {"only in an empty entry", "only-here", "/usr/bin::", "", "relative to the current directory"},
      {"only in a relative entry", "powershell", "rel:/usr/bin", "", "relative to the current directory"},
      {"not found", "nslookup", "/usr/bin:/opt/tools", "", "executable file not found in PATH"},
      {"empty PATH", "cmd", "", "", "relative to the current directory"},
      {"absolute name", "/opt/tools/absolute", "", "/opt/tools/absolute", ""},
      {"absolute name missing", "/opt/tools/none", "/usr/bin", "", "no such executable file"},
      {"relative name refused", "./cmd", "/usr/bin", "", "relative path"},
      {"empty name", "", "/usr/bin", "", "empty program name"},
  };
  for (const auto& c : cases) {
    auto got = findProgram(c.Program, c.Path, programSearchRules{}, exists);
    if (c.Want.empty()) {
      // The ASSERT ends the test here, since the next line reads the error, which a successful
      // result does not hold.
      ASSERT_FALSE(got) << c.Name << ": found " << *got;
      EXPECT_NE(got.error().Message.find(c.ErrorPart), std::string::npos) << c.Name << ": " << got.error().Message;
    } else {
      ASSERT_TRUE(got) << c.Name << ": " << got.error().Message;
      EXPECT_EQ(*got, c.Want) << c.Name;
    }
  }
}

TEST(ProgramSearchTest, WindowsTriesExtensionsAndSkipsRelativeEntries) {
  const std::set<std::string> files = {R"(C:\Windows\System32\cmd.EXE)",
                                       R"(C:\Windows\System32\cmd.exe)",
                                       R"(.\powershell.EXE)",
                                       R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.EXE)",
                                       R"(.\local.EXE)",
                                       R"(\\server\tools\netsh.COM)"};
  // The comparison is exact, including case, so the result shows which spelling was tried: "cmd"
  // gains .EXE, while "cmd.exe" stays as it is.
  auto exists = [&](const std::string& p) { return files.count(p) > 0; };
  programSearchRules rules{';', true, {".COM", ".EXE"}};
  // For "powershell" the dot entry has a match but is passed over, and the hit comes from the
  // fourth entry, whose trailing backslash must not be doubled.
  const std::string path = R"(.;C:\Windows\System32;tools;C:\Windows\System32\WindowsPowerShell\v1.0\;\\server\tools)";
  const searchCase cases[] = {
      {"extension added", "cmd", path, R"(C:\Windows\System32\cmd.EXE)", ""},
      {"known extension kept", "cmd.exe", path, R"(C:\Windows\System32\cmd.exe)", ""},
      {"current directory skipped", "powershell", path, R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.EXE)",
       ""},
      {"unc entry", "netsh", path, R"(\\server\tools\netsh.COM)", ""},
      {"only in the current directory", "local", path, "", "relative to the current directory"},
      {"drive-relative name refused", "C:cmd", path, "", "relative path"},
      {"absolute name", R"(C:\Windows\System32\cmd)", path, R"(C:\Windows\System32\cmd.EXE)", ""},
  };
  for (const auto& c : cases) {
    auto got = findProgram(c.Program, c.Path, rules, exists);
    if (c.Want.empty()) {
      ASSERT_FALSE(got) << c.Name << ": found " << *got;
      EXPECT_NE(got.error().Message.find(c.ErrorPart), std::string::npos) << c.Name << ": " << got.error().Message;
    } else {
      ASSERT_TRUE(got) << c.Name << ": " << got.error().Message;
      EXPECT_EQ(*got, c.Want) << c.Name;
    }
  }
}

TEST(ProgramSearchTest, PathExtensions) {
  using list = std::vector<std::string>;
  // Only an empty value brings the four defaults. A value such as ";;EXE" is set but has no entry
  // with a dot, so it gives an empty list.
  struct {
    const char* Name;
    std::string Value;
    list Want;
  } cases[] = {
      {"as Windows sets it", ".COM;.EXE;.BAT;.CMD;.VBS", {".COM", ".EXE", ".BAT", ".CMD", ".VBS"}},
      {"unset", "", {".COM", ".EXE", ".BAT", ".CMD"}},
      {"empty and dotless entries left out", ";.EXE;;BAT;.cmd;", {".EXE", ".cmd"}},
      {"nothing usable", ";;EXE", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pathExtensions(c.Value), c.Want) << c.Name;
}

}  // namespace
}  // namespace orvik::platform
