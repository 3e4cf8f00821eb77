/*
 * Converts text between UTF-8, UTF-16 and Windows code pages, calling the system's converter twice
 * for each slice: once to measure, once to fill the grown string. Tool output is tested for
 * UTF-16LE, then for UTF-8, and only then read in the OEM code page, passing through UTF-16 on its
 * way to UTF-8. If measuring a slice fails, the text converted before it is returned.
 */
#include "platform/wide_text.h"

#include <windows.h>

#include <climits>

#include "base/text.h"
#include "platform/tool_output.h"

namespace orvik::platform {
namespace {

// Empty text counts as valid.
bool isValidUtf8(std::string_view s) {
  while (!s.empty()) {
    size_t n = validUtf8SequenceLength(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// Both converters take int lengths: larger texts go through in slices that
// end on a whole character.
constexpr size_t kSlice = INT_MAX / 4;

std::wstring toWide(std::string_view bytes, UINT codePage) {
  std::wstring out;
  while (!bytes.empty()) {
    size_t take = std::min(bytes.size(), kSlice);
    // bytes[take] would open the next slice. While it is a continuation byte (10xxxxxx) the cut
    // moves back, so that no sequence is split into two invalid halves.
    if (codePage == CP_UTF8 && take < bytes.size()) {
      while (take > 0 && (static_cast<unsigned char>(bytes[take]) & 0xC0) == 0x80) --take;
    }
    int in = static_cast<int>(take);
    int n = MultiByteToWideChar(codePage, 0, bytes.data(), in, nullptr, 0);
    if (n <= 0) return out;
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n));
    MultiByteToWideChar(codePage, 0, bytes.data(), in, out.data() + at, n);
    bytes.remove_prefix(take);
  }
  return out;
}

}  // namespace

std::wstring widen(std::string_view utf8) { return toWide(utf8, CP_UTF8); }

std::string narrow(std::wstring_view wide) {
  std::string out;
  while (!wide.empty()) {
    size_t take = std::min(wide.size(), kSlice);
    // A high surrogate at the cut goes to the next slice with its low half; converted apart, both
    // would become U+FFFD.
    if (take < wide.size() && IS_HIGH_SURROGATE(wide[take - 1])) --take;
    int in = static_cast<int>(take);
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return out;
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, out.data() + at, n, nullptr, nullptr);
    wide.remove_prefix(take);
  }
  return out;
}

std::string utf8FromCodePage(std::string_view bytes, unsigned codePage) {
  CPINFO info;
  if (codePage == CP_UTF8 || !GetCPInfo(codePage, &info)) return std::string(bytes);
  return narrow(toWide(bytes, codePage));
}

std::string utf8FromToolOutput(std::string_view bytes) {
  // First: ASCII in UTF-16 is also valid UTF-8, NULs and all.
  if (isUtf16LeText(bytes)) return utf8FromUtf16Le(bytes);
  if (isValidUtf8(bytes)) return std::string(bytes);
  // GetConsoleOutputCP reads 0 when the streams are pipes; the tools then
  // still write in the OEM code page.
  return utf8FromCodePage(bytes, GetOEMCP());
}

std::string windowsErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores the address of its own buffer in text,
  // hence the cast, and LocalFree must release it. Inserts such as %1 stay as they are, because no
  // arguments are passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // The English text may not be installed; language 0 lets the system choose one.
  if (n == 0) {
    n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  }
  std::string message;
  if (n > 0 && text) {
    message = narrow(std::wstring_view(text, n));
    LocalFree(text);
    // Drops the closing full stop and line break, so that the code can follow on the same line.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
  }
  std::string suffix = "error " + std::to_string(code);
  return message.empty() ? suffix : message + " (" + suffix + ")";
}

}  // namespace orvik::platform
