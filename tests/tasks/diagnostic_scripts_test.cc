#include "tasks/diagnostic_scripts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows_command_line.h"

namespace orvik {
namespace {

// The scripts run under PowerShell in the tests of tests/scripts; these
// checks hold without it.
TEST(DiagnosticScriptsTest, EachIsOnePowerShellSpecOfItsScript) {
  struct {
    const char* Section;
    std::vector<commandSpec> (*Make)();
  } cases[] = {
      {"bsod-triage", bsodTriageCommands},
      {"storage-deep", storageDeepCommands},
      {"process-snapshot", processSnapshotCommands},
      {"windows-update", windowsUpdateCommands},
      {"smb-shares", smbSharesCommands},
      {"printer-deep", printerDeepCommands},
      {"onedrive-status", onedriveStatusCommands},
      {"office-install", officeInstallCommands},
      {"postgres-discovery", postgresDiscoveryCommands},
      {"allplan-deep", allplanDeepCommands},
  };
  // CreateProcess takes at most 32767 characters, the program's full path
  // (up to MAX_PATH) included.
  constexpr size_t kCommandLineLimit = 32767 - 260;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Section);
    const auto specs = c.Make();
    ASSERT_EQ(specs.size(), 1u);
    const commandSpec& spec = specs[0];
    EXPECT_EQ(spec.Name, c.Section);
    EXPECT_EQ(spec.Command, "powershell");
    ASSERT_EQ(spec.Args.size(), 5u);
    EXPECT_EQ(spec.Args[0] + " " + spec.Args[1] + " " + spec.Args[2] + " " + spec.Args[3],
              "-NoProfile -ExecutionPolicy Bypass -Command");
    const std::string& script = spec.Args[4];
    EXPECT_EQ(script.rfind("$ErrorActionPreference = 'SilentlyContinue'\n", 0), 0u) << script.substr(0, 80);
    EXPECT_LT(platform::windowsCommandLine(spec.Command, spec.Args).size(), kCommandLineLimit);
    // Windows PowerShell 5.1 reads a .ps1 without a byte-order mark in the
    // ANSI code page, so the files stay ASCII to run by hand as they are.
    for (unsigned char ch : script) {
      ASSERT_TRUE(ch < 0x80 && (ch >= 0x20 || ch == '\n' || ch == '\r' || ch == '\t')) << "byte " << int(ch);
    }
  }
}

}  // namespace
}  // namespace orvik
