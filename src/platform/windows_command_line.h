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

}  // namespace orvik::platform
