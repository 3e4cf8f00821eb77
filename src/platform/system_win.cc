#include "platform/system.h"

#include <windows.h>
#include <lm.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <mutex>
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

namespace {

// The profile folders that belong to nobody in particular.
bool isSharedProfileFolder(std::wstring_view name) {
  for (const wchar_t* shared : {L"Public", L"Default", L"All Users", L"Default User"}) {
    if (CompareStringOrdinal(name.data(), static_cast<int>(name.size()), shared, -1, TRUE) == CSTR_EQUAL) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> localIdentities() {
  std::vector<std::string> names;
  auto add = [&names](std::wstring_view name) {
    if (!name.empty()) names.push_back(narrow(name));
  };
  wchar_t user[257];
  DWORD userSize = static_cast<DWORD>(std::size(user));
  std::wstring userName;
  if (GetUserNameW(user, &userSize) && userSize > 1) {
    userName.assign(user, userSize - 1);
  } else {
    userName = widen(getEnv("USERNAME"));
  }
  add(userName);

  // The profile folder and the others beside it. The folder's name may
  // differ from the user name (renamed accounts, "ana.TVRTKA" after a domain
  // join); the others are the people who also use this computer.
  const std::wstring profile = widen(getEnv("USERPROFILE"));
  const size_t slash = profile.find_last_of(L"\\/");
  if (slash != std::wstring::npos && slash + 1 < profile.size()) {
    add(std::wstring_view(profile).substr(slash + 1));
    WIN32_FIND_DATAW found;
    const std::wstring pattern = profile.substr(0, slash) + L"\\*";
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchLimitToDirectories, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring_view name = found.cFileName;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == L"." || name == L"..") continue;
        // All Users and Default User are junctions to shared folders.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || isSharedProfileFolder(name)) continue;
        add(name);
      } while (FindNextFileW(h, &found));
      FindClose(h);
    }
  }

  // The full name of a local account, from this computer's own account
  // database: no domain controller is asked. netapi32 is not a known DLL,
  // so it is loaded from the system folder at run time rather than imported
  // (an imported one would be looked for beside the .exe first).
  if (HMODULE dll = LoadLibraryExW(L"netapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); dll != nullptr) {
    auto getInfo =
        reinterpret_cast<decltype(&NetUserGetInfo)>(reinterpret_cast<void*>(GetProcAddress(dll, "NetUserGetInfo")));
    auto freeBuffer =
        reinterpret_cast<decltype(&NetApiBufferFree)>(reinterpret_cast<void*>(GetProcAddress(dll, "NetApiBufferFree")));
    USER_INFO_10* info = nullptr;
    if (getInfo != nullptr && freeBuffer != nullptr && !userName.empty() &&
        getInfo(nullptr, userName.c_str(), 10, reinterpret_cast<LPBYTE*>(&info)) == NERR_Success && info != nullptr) {
      if (info->usri10_full_name != nullptr) add(info->usri10_full_name);
    }
    if (info != nullptr && freeBuffer != nullptr) freeBuffer(info);
    FreeLibrary(dll);
  }
  return names;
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

// Text for the console written as UTF-16 (WriteConsoleW). Through the C
// runtime an unbuffered console stream goes out a byte at a time, and a
// console that converts each write on its own shows a letter of two UTF-8
// bytes, such as "č", as two replacement characters. Every write goes out
// at once, so nothing is lost when the process ends without unwinding (the
// update's relaunch); only a character cut between two writes waits for its
// remaining bytes.
class consoleOutputBuffer : public std::streambuf {
 public:
  explicit consoleOutputBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return put(&ch, 1) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override { return put(s, static_cast<size_t>(n)) ? n : 0; }

 private:
  bool put(const char* s, size_t n) {
    std::lock_guard lock(m_);  // the signal watcher prints too
    pending_.append(s, n);
    size_t complete = completeLength(pending_);
    std::wstring wide = widen(std::string_view(pending_).substr(0, complete));
    pending_.erase(0, complete);
    for (size_t done = 0; done < wide.size();) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
      if (!WriteConsoleW(console_, wide.data() + done, chunk, &written, nullptr) || written == 0) return false;
      done += written;
    }
    return true;
  }

  // The length of text without a UTF-8 sequence left incomplete at its end.
  static size_t completeLength(const std::string& text) {
    size_t n = text.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
      auto c = static_cast<unsigned char>(text[n - back]);
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte
      size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return need > back ? n - back : n;
    }
    return n;
  }

  HANDLE console_;
  std::mutex m_;
  std::string pending_;
};

// The console's code pages before prepareConsole; 0 when there was no
// console (GetConsoleOutputCP and GetConsoleCP read 0 then) or once they are
// given back.
std::atomic<UINT> gOriginalOutputCodePage{0};
std::atomic<UINT> gOriginalInputCodePage{0};

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

}  // namespace

void prepareConsole() {
  // The code pages belong to the console, not to this process: cmd and every
  // program started in that window after the agent would go on in UTF-8
  // (a batch file in the OEM code page then shows other letters), so they
  // are given back at exit.
  gOriginalOutputCodePage = GetConsoleOutputCP();
  gOriginalInputCodePage = GetConsoleCP();
  std::atexit(restoreConsole);
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  // Lines end in "\n" as on every other system. In its text mode the C
  // runtime would write "\r\n" into a pipe or a file; a console shows both
  // the same.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The buffers live as long as the process: the streams are used to the
  // very end.
  if (HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE); isConsole(out)) {
    static consoleOutputBuffer buffer(out);
    std::cout.rdbuf(&buffer);
  }
  if (HANDLE err = GetStdHandle(STD_ERROR_HANDLE); isConsole(err)) {
    static consoleOutputBuffer buffer(err);
    std::cerr.rdbuf(&buffer);
  }
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (isConsole(in)) {
    // Lives as long as the process: std::cin may read to the very end.
    static consoleInputBuffer buffer(in);
    std::cin.rdbuf(&buffer);
  }
}

void restoreConsole() {
  if (UINT cp = gOriginalOutputCodePage.exchange(0); cp != 0) SetConsoleOutputCP(cp);
  if (UINT cp = gOriginalInputCodePage.exchange(0); cp != 0) SetConsoleCP(cp);
}

}  // namespace orvik::platform
