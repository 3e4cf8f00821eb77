#pragma once

#include <string>
#include <string_view>

namespace orvik {

/// Returns s without ASCII white space (tab, line feed, vertical tab, form
/// feed, carriage return, blank) at either end.
std::string_view trimSpace(std::string_view s);

/// Returns s with the ASCII letters A-Z lowered; other bytes are unchanged.
std::string asciiLower(std::string_view s);

/// True when a and b are equal ignoring the case of ASCII letters.
bool equalFoldAscii(std::string_view a, std::string_view b);

/// Returns the length of the valid UTF-8 sequence at the start of s, or 0 when
/// s is empty or starts with a byte that does not begin a valid sequence
/// (overlong forms, surrogates and values above U+10FFFF are invalid).
size_t validUtf8SequenceLength(std::string_view s);

// One character read from UTF-8 text: its code point and its length in bytes.
struct utf8Char {
  char32_t Char;
  size_t Length;
};

/// The character at the start of s (which is not empty). A byte that does
/// not begin a valid UTF-8 sequence is read as U+FFFD, one byte long.
utf8Char decodeUtf8At(std::string_view s);

/// Returns s with every byte that is not part of a valid UTF-8 sequence
/// replaced by U+FFFD; valid text is returned unchanged.
std::string toValidUtf8(std::string_view s);

/// Returns text from the relay as it may be shown on a console: without
/// control characters other than line feed and tab (C0, DEL and C1), without
/// the Unicode direction marks, embeddings, overrides and isolates, and with
/// every byte that is not valid UTF-8 replaced by U+FFFD; so that a reply
/// cannot move the cursor, clear the screen or turn a line around.
std::string consoleSafeText(std::string_view s);

/// The UTF-8 bytes of the code point c (at most U+10FFFF).
std::string encodeUtf8(char32_t c);

}  // namespace orvik
