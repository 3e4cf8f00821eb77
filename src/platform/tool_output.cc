#include "platform/tool_output.h"

#include "base/text.h"

namespace orvik::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool startsWithByteOrderMark(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xFE;
}

char16_t unitAt(std::string_view bytes, size_t i) {
  return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

bool isUtf16LeText(std::string_view bytes) {
  if (startsWithByteOrderMark(bytes)) return true;
  // Without a mark: text in a code page or in UTF-8 never holds a NUL, let
  // alone one in every second byte, so ASCII in UTF-16 is told apart safely.
  // Text of other scripts without a mark is left to the code-page reading.
  size_t units = bytes.size() / 2;
  if (units == 0 || bytes.size() % 2 != 0) return false;
  size_t ascii = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    char16_t u = unitAt(bytes, i);
    if (u != 0 && u < 0x80) ++ascii;
  }
  return ascii * 4 >= units * 3;
}

std::string utf8FromUtf16Le(std::string_view bytes) {
  if (startsWithByteOrderMark(bytes)) bytes.remove_prefix(2);
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char16_t u = unitAt(bytes, i);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (isHighSurrogate(u) && i + 3 < bytes.size() && isLowSurrogate(unitAt(bytes, i + 2))) {
      char16_t low = unitAt(bytes, i + 2);
      out += encodeUtf8(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
      out += encodeUtf8(kReplacement);
    } else {
      out += encodeUtf8(u);
    }
  }
  if (i < bytes.size()) out += encodeUtf8(kReplacement);
  return out;
}

}  // namespace orvik::platform
