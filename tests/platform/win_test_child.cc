// A small Windows program that the platform tests start, so that what a
// child writes, reads and returns is known to the byte.
//   args              each argument as the C runtime gives it, one per line
//   oem               "Pisač čćšžđ" in code page 852 on standard output
//   streams N         N bytes on each of standard output and standard error
//   stdin             the number of bytes standard input holds
//   exit CODE         ends with CODE (decimal or 0x hexadecimal)
//   sleep MS          writes "before", then sleeps MS milliseconds
//   hold MS           starts "sleep MS" on the same streams and ends at once
//   quiet MS          sleeps MS milliseconds
//   tree MS           starts "quiet MS" on the same streams, prints its process
//                     ID on a line of its own and waits for it
//   leave MS          starts "quiet MS" without its streams, prints its
//                     process ID and ends at once
//   replace ARGS...   replaces itself (the update's relaunch) with
//                     "args ARGS..."
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <io.h>

#include "platform/files.h"

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
  } else if (mode == "oem") {
    std::fputs("Pisa\x9F \x9F\x86\xE7\xA7\xD0", stdout);
  } else if (mode == "streams" && argc > 2) {
    size_t n = std::strtoull(argv[2], nullptr, 10);
    std::string block(64 * 1024, 'o');
    std::string errBlock(64 * 1024, 'e');
    for (size_t done = 0; done < n;) {
      size_t k = std::min(block.size(), n - done);
      std::fwrite(block.data(), 1, k, stdout);
      std::fwrite(errBlock.data(), 1, k, stderr);
      done += k;
    }
  } else if (mode == "stdin") {
    size_t total = 0;
    char buf[4096];
    while (size_t k = std::fread(buf, 1, sizeof buf, stdin)) total += k;
    std::printf("%zu", total);
  } else if (mode == "exit" && argc > 2) {
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(std::strtoull(argv[2], nullptr, 0)));
  } else if (mode == "sleep" && argc > 2) {
    std::fputs("before", stdout);
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::atoi(argv[2])));
  } else if (mode == "quiet" && argc > 2) {
    Sleep(static_cast<DWORD>(std::atoi(argv[2])));
  } else if ((mode == "tree" || mode == "leave") && argc > 2) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"child quiet " + std::to_wstring(std::atoi(argv[2]));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    bool tree = mode == "tree";
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (!tree) {
      // The grandchild gets the null device, and none of our streams.
      for (DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        SetHandleInformation(GetStdHandle(id), HANDLE_FLAG_INHERIT, 0);
      }
      SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
      si.hStdInput = si.hStdOutput = si.hStdError = nul;
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
      return 9;
    }
    std::printf("%lu\n", static_cast<unsigned long>(pi.dwProcessId));
    std::fflush(stdout);
    CloseHandle(pi.hThread);
    if (tree) WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
  } else if (mode == "hold" && argc > 2) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"child sleep " + std::to_wstring(std::atoi(argv[2]));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 9;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else if (mode == "replace") {
    auto self = orvik::platform::executablePath();
    auto args = orvik::platform::processArguments();
    if (!self || !args) return 8;
    (*args)[0] = "args";
    auto started = orvik::platform::replaceProcess(*self, *args);
    std::fprintf(stderr, "%s\n", started.error().Message.c_str());
    return 7;
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  return 0;
}
