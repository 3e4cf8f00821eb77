#pragma once

#include <string>
#include <string_view>

namespace orvik::platform {

// Text conversions of the Windows layer. The agent keeps every text in UTF-8;
// the Windows API speaks UTF-16, and console tools write in the OEM code page.

/// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring widen(std::string_view utf8);

/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);

/// Bytes in the given Windows code page (852, 437, ...) converted to UTF-8.
/// Returns the bytes unchanged when the code page is not available.
std::string utf8FromCodePage(std::string_view bytes, unsigned codePage);

/// Output of a console tool as UTF-8: UTF-16LE text (isUtf16LeText) is
/// converted, valid UTF-8 is returned unchanged, anything else is read in the
/// OEM code page the tools write in.
std::string utf8FromToolOutput(std::string_view bytes);

/// The system's message for a Windows error code, with the code, such as
/// "The system cannot find the file specified. (error 2)".
std::string windowsErrorText(unsigned long code);

}  // namespace orvik::platform
