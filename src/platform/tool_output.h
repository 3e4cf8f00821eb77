#pragma once

#include <string>
#include <string_view>

namespace orvik::platform {

// Windows tools that write through the console's wide interface (sfc, and
// cmd /u) send UTF-16LE into a pipe, not text in a code page. Pure text
// functions, so that every build tests them.

/// Whether the bytes one output stream of a tool carried are UTF-16LE text:
/// they start with the byte-order mark FF FE, or they are mostly ASCII
/// written in UTF-16LE, a NUL in every second byte (at least three of every
/// four code units are an ASCII character other than NUL).
bool isUtf16LeText(std::string_view bytes);

/// UTF-16LE bytes as UTF-8, without the byte-order mark at their start. An
/// unpaired surrogate, and a last byte without its pair, become U+FFFD.
std::string utf8FromUtf16Le(std::string_view bytes);

}  // namespace orvik::platform
