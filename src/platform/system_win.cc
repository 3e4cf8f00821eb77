#include "platform/system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <streambuf>

#include "platform/wide_text.h"

namespace orvik::platform {

std::string hostName() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 256];
  DWORD size = static_cast<DWORD>(std::size(buf));
  if (GetComputerNameExW(ComputerNameDnsHostname, buf, &size) && size > 0) return narrow(std::wstring_view(buf, size));
  size = static_cast<DWORD>(std::size(buf));
  if (GetComputerNameW(buf, &size)) return narrow(std::wstring_view(buf, size));
  return {};
}

std::string getEnv(const char* name) {
  std::wstring wideName = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was short
  }
}

std::string localTimeStamp() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
  return buf;
}

std::string localTimeRfc3339() {
  // One reading of the clock, turned into local time with the zone rules in
  // force at that instant, so the offset and the time always agree.
  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  utc.wMilliseconds = 0;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  FILETIME fu, fl;
  SystemTimeToFileTime(&utc, &fu);
  SystemTimeToFileTime(&local, &fl);
  auto ticks = [](const FILETIME& f) {
    return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  int64_t offsetMinutes = (ticks(fl) - ticks(fu)) / (10'000'000LL * 60);

  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", local.wYear, local.wMonth, local.wDay, local.wHour,
                local.wMinute, local.wSecond);
  std::string out = buf;
  if (offsetMinutes == 0) return out + "Z";
  char sign = offsetMinutes < 0 ? '-' : '+';
  if (offsetMinutes < 0) offsetMinutes = -offsetMinutes;
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, static_cast<long long>(offsetMinutes / 60),
                static_cast<long long>(offsetMinutes % 60));
  return out + buf;
}

namespace {

// Standard input read from the console as UTF-16 and handed on as UTF-8.
// Reading the console through the C runtime in code page 65001 loses every
// character outside ASCII; ReadConsoleW does not.
class consoleInputBuffer : public std::streambuf {
 public:
  explicit consoleInputBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type underflow() override {
    while (gptr() == egptr()) {
      wchar_t wide[1024];
      DWORD n = 0;
      if (!ReadConsoleW(console_, wide, static_cast<DWORD>(std::size(wide)), &n, nullptr) || n == 0) {
        return traits_type::eof();
      }
      std::wstring text = pendingHigh_ + std::wstring(wide, n);
      pendingHigh_.clear();
      // A surrogate pair split across two reads is joined on the next one.
      if (IS_HIGH_SURROGATE(text.back())) {
        pendingHigh_ = text.back();
        text.pop_back();
      }
      buffer_.clear();
      for (char c : narrow(text)) {
        if (c == '\r') continue;  // the console ends lines with "\r\n"
        buffer_ += c;
      }
      // Ctrl+Z at the start of a line is the console's end of input.
      if (buffer_.size() >= 1 && buffer_[0] == '\x1a') return traits_type::eof();
      setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  HANDLE console_;
  std::string buffer_;
  std::wstring pendingHigh_;
};

}  // namespace

void prepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  // Lines end in "\n" as on every other system. In its text mode the C
  // runtime would write "\r\n" into a pipe or a file; a console shows both
  // the same.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
    // Lives as long as the process: std::cin may read to the very end.
    static consoleInputBuffer buffer(in);
    std::cin.rdbuf(&buffer);
  }
}

}  // namespace orvik::platform
