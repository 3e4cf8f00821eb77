// A stand-in for Windows tools in the end-to-end tests of the .exe under
// Wine. What it does depends on the name it is started as:
//   ipconfig, route, nslookup, ping, netsh, shutdown, sfc
//                    a tool behind cmd: adds how it was started (its
//                    arguments, its working folder, whether
//                    NoDefaultCurrentDirectoryInExePath is set) to
//                    tools-ran.txt beside itself and writes
//                    "stand-in NAME ran"; sfc writes Croatian text in code
//                    page 852 instead, as a console tool of a Croatian
//                    Windows does. Exits 0.
//   powershell.exe   writes "before", then sleeps for a minute (a command
//                    that outlives its time limit)
//   load-winhttp.exe loads winhttp.dll by name with the default search
//                    order (the program's folder first) and exits 0
//   swap-watcher.exe EXE ROGUE MS: an attacker with the user's rights: from
//                    the moment EXE.new appears, for MS milliseconds, renames
//                    copies of ROGUE over EXE and over EXE.new (with a fourth
//                    argument exe-only, over EXE alone) as often as it can
//   any other name   the new build of a self-update: records how it was
//                    started in relaunched.txt beside itself (its path, its
//                    arguments, what its standard streams are), writes one
//                    line on each output stream and exits 0; with a file
//                    behaviour.txt beside it ("SLEEP_MS EXIT_CODE") it
//                    sleeps, writes successor-ended.txt and exits with that
//                    code. A copy that ends with the bytes kRogueMark is the
//                    rogue build: it writes rogue-ran.txt and "ROGUE BUILD
//                    RUNNING" instead
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <cwctype>
#include <string>

#include <fcntl.h>
#include <io.h>

#include "platform/files.h"
#include "platform/wide_text.h"

namespace {

// Whatever its name: with ORVIK_HEARTBEAT set, a tool that starts a
// grandchild on its own streams and waits for it (as "ping -t" behind cmd):
// it prints "started", then runs itself with the argument "heartbeat", which
// appends one byte to the file that ORVIK_HEARTBEAT names every 100 ms for as
// long as it runs.
int grandchildTool() {
  wchar_t file[MAX_PATH];
  if (GetEnvironmentVariableW(L"ORVIK_HEARTBEAT", file, MAX_PATH) == 0) return -1;
  // The arguments after the program's name: the grandchild's first is
  // "heartbeat" (the tool's own may be anything, "print" for route).
  auto args = orvik::platform::processArguments();
  if (!args) return 8;
  if (!args->empty() && args->front() == "heartbeat") {
    for (;;) {
      HANDLE h = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        DWORD n = 0;
        WriteFile(h, "b", 1, &n, nullptr);
        CloseHandle(h);
      }
      Sleep(100);
    }
  }
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"tool heartbeat";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 9;
  std::fputs("started\r\n", stdout);
  std::fflush(stdout);
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  return 0;
}

std::wstring ownStem() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, n);
  size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
}

const char* streamKind(DWORD id) {
  HANDLE h = GetStdHandle(id);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(h)) {
    case FILE_TYPE_PIPE:
      return "pipe";
    case FILE_TYPE_CHAR:
      return "char";
    case FILE_TYPE_DISK:
      return "disk";
    default:
      return "unknown";
  }
}

constexpr std::string_view kRogueMark = "ORVIK-ROGUE-BUILD";

void writeBeside(const std::string& self, const char* name, const std::string& text) {
  std::string dir = self.substr(0, self.find_last_of("\\/") + 1);
  auto out = orvik::platform::openFile(dir + name, "wb");
  if (!out) return;
  std::fwrite(text.data(), 1, text.size(), out->get());
}

std::string readBeside(const std::string& self, const char* name) {
  std::string dir = self.substr(0, self.find_last_of("\\/") + 1);
  auto in = orvik::platform::openFile(dir + name, "rb");
  if (!in) return {};
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in->get())) > 0;) text.append(chunk, n);
  return text;
}

bool isRogue(const std::string& self) {
  auto in = orvik::platform::openFile(self, "rb");
  if (!in) return false;
  std::fseek(in->get(), -static_cast<long>(kRogueMark.size()), SEEK_END);
  std::string tail(kRogueMark.size(), '\0');
  return std::fread(tail.data(), 1, tail.size(), in->get()) == tail.size() && tail == kRogueMark;
}

// Copies of the rogue build made ahead, so that a swap is one rename.
struct rogueCopies {
  std::wstring Source, Stem;
  int Made = 0, Used = 0;
  bool ready() {
    if (Used < Made) return true;
    for (int i = 0; i < 64; ++i, ++Made) {
      if (!CopyFileW(Source.c_str(), (Stem + std::to_wstring(Made)).c_str(), FALSE)) return false;
    }
    return true;
  }
  std::wstring next() const { return Stem + std::to_wstring(Used); }
};

int swapWatcher(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const std::wstring exe = argv[1], newExe = exe + L".new";
  rogueCopies copies{argv[2], std::wstring(argv[2]) + L".copy"};
  const DWORD ms = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
  const bool exeOnly = argc > 4 && std::wstring(argv[4]) == L"exe-only";
  auto exists = [](const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; };
  if (!copies.ready()) return 4;
  const DWORD deadline = GetTickCount() + 120000;
  while (!exists(newExe)) {
    if (GetTickCount() > deadline) return 3;
    Sleep(0);
  }
  // Every name that may be started is swapped as fast as renames go, with
  // copies made ahead: whatever step the agent is at (the download, its end,
  // the signature's removal, the renames, the start), the next one meets a
  // swap within microseconds.
  int swapped = 0, refused = 0;
  auto swap = [&](const std::wstring& target) {
    if (!copies.ready()) return;
    if (MoveFileExW(copies.next().c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      ++copies.Used;
      ++swapped;
    } else {
      ++refused;
    }
  };
  const DWORD until = GetTickCount() + ms;
  while (GetTickCount() < until) {
    if (!exeOnly && exists(newExe)) swap(newExe);  // the download, its end, the checks
    swap(exe);                                     // the swap and the start
  }
  for (int i = copies.Used; i < copies.Made; ++i) DeleteFileW((copies.Stem + std::to_wstring(i)).c_str());
  std::printf("swapped %d refused %d\n", swapped, refused);
  return 0;
}

int recordRelaunch() {
  auto self = orvik::platform::executablePath();
  auto args = orvik::platform::processArguments();
  if (!self || !args) return 8;
  if (isRogue(*self)) {
    writeBeside(*self, "rogue-ran.txt", "the rogue build ran\n");
    std::fputs("ROGUE BUILD RUNNING\n", stdout);
    return 66;
  }
  std::string record = "path=" + *self + "\n";
  for (const auto& a : *args) record += "arg=" + a + "\n";
  record += std::string("stdin=") + streamKind(STD_INPUT_HANDLE) + "\n";
  record += std::string("stdout=") + streamKind(STD_OUTPUT_HANDLE) + "\n";
  record += std::string("stderr=") + streamKind(STD_ERROR_HANDLE) + "\n";
  std::string dir = self->substr(0, self->find_last_of("\\/") + 1);
  auto out = orvik::platform::openFile(dir + "relaunched.txt", "wb");
  if (!out) return 9;
  std::fwrite(record.data(), 1, record.size(), out->get());
  out->reset();
  std::fputs("NEW BUILD RUNNING\n", stdout);
  std::fputs("new build on standard error\n", stderr);
  unsigned long sleepMs = 0, exitCode = 0;
  const std::string behaviour = readBeside(*self, "behaviour.txt");
  if (std::sscanf(behaviour.c_str(), "%lu %lu", &sleepMs, &exitCode) == 2) {
    std::fflush(nullptr);
    Sleep(sleepMs);
    // Whether the process that started this one still waits for it.
    std::string parent = "parent=unknown\n";
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID != GetCurrentProcessId()) continue;
      HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ParentProcessID);
      parent = h && WaitForSingleObject(h, 0) == WAIT_TIMEOUT ? "parent=waiting\n" : "parent=gone\n";
      if (h) CloseHandle(h);
    }
    CloseHandle(snapshot);
    writeBeside(*self, "successor-ended.txt", parent);
    return static_cast<int>(exitCode);
  }
  return 0;
}

// One record per run, ended by "end": tool=, cwd=, NoDefaultCurrentDirectoryInExePath=
// (empty when unset) and one arg= line per argument.
int recordToolRun(const std::wstring& stem) {
  auto self = orvik::platform::executablePath();
  auto args = orvik::platform::processArguments();
  if (!self || !args) return 8;
  wchar_t cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
  wchar_t flag[16];
  DWORD f = GetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", flag, 16);
  std::string record = "tool=" + orvik::platform::narrow(stem) + "\n";
  record += "cwd=" + orvik::platform::narrow(std::wstring_view(cwd, n < MAX_PATH ? n : 0)) + "\n";
  record +=
      "NoDefaultCurrentDirectoryInExePath=" + orvik::platform::narrow(std::wstring_view(flag, f < 16 ? f : 0)) + "\n";
  for (const auto& a : *args) record += "arg=" + a + "\n";
  record += "end\n";
  std::string dir = self->substr(0, self->find_last_of("\\/") + 1);
  auto out = orvik::platform::openFile(dir + "tools-ran.txt", "ab");
  if (!out) return 9;
  std::fwrite(record.data(), 1, record.size(), out->get());
  out->reset();
  return 0;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (int ran = grandchildTool(); ran >= 0) return ran;

  std::wstring stem = ownStem();
  for (const wchar_t* tool : {L"ipconfig", L"route", L"nslookup", L"ping", L"netsh", L"shutdown", L"sfc"}) {
    if (stem != tool) continue;
    if (int failed = recordToolRun(stem)) return failed;
    if (stem != L"sfc") {
      std::fputs(("stand-in " + orvik::platform::narrow(stem) + " ran\r\n").c_str(), stdout);
      return 0;
    }
  }
  if (stem == L"sfc") {
    // "Pisač ne radi: čćšžđ ČĆŠŽĐ" and "Greška" in code page 852.
    std::fputs("Pisa\x9F ne radi: \x9F\x86\xE7\xA7\xD0 \xAC\x8F\xE6\xA6\xD1\r\n", stdout);
    std::fputs("Gre\xE7ka\r\n", stderr);
    return 0;
  }
  if (stem == L"powershell") {
    std::fputs("before\r\n", stdout);
    std::fflush(stdout);
    Sleep(60000);
    return 0;
  }
  if (stem == L"swap-watcher") {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    return swapWatcher(argc, argv);
  }
  if (stem == L"load-winhttp") {
    LoadLibraryW(L"winhttp.dll");
    return 0;
  }
  return recordRelaunch();
}
