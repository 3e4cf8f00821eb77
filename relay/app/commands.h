#pragma once

// orvik-relay's command line: init, serve, user, audit, release and purge.

#include <iosfwd>
#include <string>
#include <vector>

namespace orvik::relay {

/// Runs the command in args (without the program name); in is where
/// passwords are read from, out and err the two output streams. serve runs
/// until SIGINT or SIGTERM. Returns the exit code: 0 done, 1 failed, 2 usage.
int runRelayCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace orvik::relay
