#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvik::platform {

/// Returns arg encoded for a Windows command line so that CommandLineToArgvW
/// (and the C runtime's argument parser) gives back exactly arg: an empty
/// argument or one holding a blank or a tab is enclosed in double quotes, a
/// double quote gets a backslash, and the backslashes before a double quote or
/// before the closing quote are doubled. Any other argument is unchanged.
std::string windowsQuoteArgument(std::string_view arg);

/// Returns the command line that starts program with args: each encoded by
/// windowsQuoteArgument, joined by single blanks.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

/// Whether program names the command interpreter: a file name of "cmd" or
/// "cmd.exe" (any case), alone or at the end of a path.
bool isCommandInterpreter(std::string_view program);

/// Returns the command line that starts program with args as the program
/// itself reads it. For the command interpreter, which reads the text after
/// /c as its own line and knows no backslash escapes, the arguments after the
/// first /c are joined by single blanks and enclosed in one pair of double
/// quotes, their characters as they stand; what comes before is encoded by
/// windowsQuoteArgument. Any other program gets windowsCommandLine.
std::string windowsChildCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace orvik::platform
