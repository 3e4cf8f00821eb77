#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/signals.h"
#include "platform/system.h"

#ifndef ORVIK_DEFAULT_SERVER
#error "ORVIK_DEFAULT_SERVER must be set by the build"
#endif

int main(int argc, char** argv) {
  orvik::platform::restoreChildSignal();
  orvik::platform::prepareConsole();
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvik::runCommandLine(args, ORVIK_DEFAULT_SERVER, orvik::consoleIo{std::cin, std::cout, std::cerr});
}
