#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "console/console_io.h"

namespace orvik {

// The options of the connect command, as the flags set them.
struct commandLineOptions {
  std::string Server;
  bool Yes = false;
  bool NoUpdate = false;
  std::string Symptom;
  bool DebugCommands = false;
};

// The flag parser's verdicts besides a set of options.
struct flagError {
  std::string Message;  // "flag provided but not defined: -x" and the like
};
struct helpRequested {};

using flagParse = std::variant<commandLineOptions, flagError, helpRequested>;

/// Parses the flags of the connect command (single-dash flag syntax; parsing
/// stops at the first non-flag or after "--").
flagParse parseFlags(const std::vector<std::string>& args, const std::string& defaultServer);

/// The usage text, flags in alphabetical order.
std::string usageText(const std::string& defaultServer);

/// Go-style %q quoting: double quotes, escapes for control characters,
/// quotes, backslashes and invalid UTF-8.
std::string quoteText(const std::string& s);

/// The whole program after start-up: subcommand, flags, banner, the session,
/// the fatal error line and the exit pause. Returns the exit code.
int runCommandLine(const std::vector<std::string>& args, const std::string& defaultServer, consoleIo io);

/// Prints "\nPritisnite Enter za izlaz..." and waits for one line.
void exitPause(std::istream& in, std::ostream& out);

}  // namespace orvik
