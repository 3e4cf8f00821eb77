#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/system.h"

#ifndef ORVIK_DEFAULT_SERVER
#error "ORVIK_DEFAULT_SERVER must be set by the build"
#endif

int main(int argc, char** argv) {
  orvik::platform::restrictLibrarySearch();
  orvik::platform::keepChildrenFromCurrentFolder();
  orvik::platform::restoreChildSignal();
  orvik::platform::prepareConsole();
  // The arguments as the system holds them, in UTF-8: on Windows argv is in
  // the ANSI code page and would turn "Pisač" into "Pisac".
  auto systemArgs = orvik::platform::processArguments();
  std::vector<std::string> args = systemArgs ? std::move(*systemArgs) : std::vector<std::string>(argv + 1, argv + argc);
  return orvik::runCommandLine(args, ORVIK_DEFAULT_SERVER, orvik::consoleIo{std::cin, std::cout, std::cerr});
}
