#pragma once

#include <istream>
#include <ostream>

namespace orvik {

// The three console streams the program reads and writes: the user's input,
// the progress lines and the error lines.
struct consoleIo {
  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
};

}  // namespace orvik
