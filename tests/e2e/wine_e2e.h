#pragma once

// The Windows build under Wine, for the end-to-end tests of the .exe.
// scripts/test-windows sets ORVIK_WINE_EXE to build-win/orvik-assistant.exe
// and the Wine environment (WINEPREFIX, a running wineserver); without
// ORVIK_WINE_EXE the tests skip.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/e2e.h"

namespace orvik::testing {

// The .exe under test; empty when ORVIK_WINE_EXE is not set.
std::string wineAgentPath();
// The stand-in tool built beside it (orvik_wine_tool.exe, tests/wine).
std::string wineToolPath();
// The build folder of the .exe, with its CMake cache.
std::filesystem::path wineBuildDir();
// A Unix path as the Windows side names it: "Z:" and backslashes.
std::string windowsPath(const std::filesystem::path& path);
// Options that start the .exe through wine with these arguments.
agentOptions wineAgent(std::vector<std::string> args, std::string stdinText = "");

// Children start in the system folder, where cmd finds Wine's own ipconfig,
// ping, netsh and shutdown before any stand-in on WINEPATH (and Wine's ping
// sends real echo requests). Tests that need stand-ins behind cmd run in a
// prefix of their own: a copy of WINEPREFIX in the build folder without
// those files, with a wineserver of its own, made on first use and removed
// (server and folder) when the test program ends. Returns the variables to
// set for an agent or a wine run in it.
std::vector<std::pair<std::string, std::string>> toolFreeWineEnv();

}  // namespace orvik::testing

#define ORVIK_REQUIRE_WINE()                                                                 \
  if (::orvik::testing::wineAgentPath().empty()) {                                           \
    GTEST_SKIP() << "ORVIK_WINE_EXE is not set: scripts/test-windows runs these under Wine"; \
  }
