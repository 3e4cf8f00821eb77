#pragma once

#include <chrono>
#include <istream>
#include <ostream>
#include <string_view>

#include "console/console_writer.h"

namespace orvik {

// The three console streams the program reads and writes: the user's input,
// the progress lines and the error lines.
struct consoleIo {
  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
  // The writer whose streams Out and Err are, when they are: lines from other
  // threads go through it, and a flush waits for it.
  consoleWriter* Writer = nullptr;
};

/// Shows text on Out or Err from any thread: through the writer when there
/// is one, else straight on the stream.
void showText(const consoleIo& io, consoleStream which, std::string_view text);

/// Waits until the text written so far is on the console, at most bound.
/// True when it is.
bool flushConsole(const consoleIo& io, std::chrono::milliseconds bound = kConsoleFlushBound);

}  // namespace orvik
