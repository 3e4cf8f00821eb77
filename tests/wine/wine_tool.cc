// A stand-in for Windows tools in the end-to-end tests of the .exe under
// Wine. What it does depends on the name it is started as:
//   sfc.exe          writes Croatian text in code page 852, as a console
//                    tool of a Croatian Windows does, and exits 0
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
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_DISK: return "disk";
    default: return "unknown";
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
    swap(exe);                         // the swap and the start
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

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::wstring stem = ownStem();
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
