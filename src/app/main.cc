#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "console/console_writer.h"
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
  // The console is written by a thread of its own: while the user selects
  // text in the console window, every write to it waits, and the session
  // must go on meanwhile. Leaving main flushes it within a bound.
  orvik::consoleWriter console([](orvik::consoleStream which, std::string_view text) {
    std::ostream& s = which == orvik::consoleStream::out ? std::cout : std::cerr;
    s.write(text.data(), static_cast<std::streamsize>(text.size()));
    s.flush();
  });
  // Only the writer's thread touches std::cout now; reading input must not
  // flush it from this one.
  std::cin.tie(nullptr);
  return orvik::runCommandLine(args, ORVIK_DEFAULT_SERVER,
                               orvik::consoleIo{std::cin, console.out(), console.err(), &console});
}
