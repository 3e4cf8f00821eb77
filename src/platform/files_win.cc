#include "platform/files.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/wide_text.h"
#include "platform/windows_command_line.h"

namespace orvik::platform {
namespace {

std::string lastErrorText() { return windowsErrorText(GetLastError()); }

}  // namespace

result<std::string> executablePath() {
  // Long paths: the buffer grows until the whole path fits (at most 32767
  // characters on Windows).
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail("GetModuleFileName: " + lastErrorText());
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    if (buf.size() >= 32768) return fail("GetModuleFileName: path too long");
    buf.resize(buf.size() * 2);
  }
}

result<std::vector<std::string>> processArguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return fail("CommandLineToArgvW: " + lastErrorText());
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  return args;
}

void fileCloser::operator()(std::FILE* f) const {
  if (f) std::fclose(f);
}

result<filePtr> openFile(const std::string& path, const char* mode) {
  std::FILE* f = _wfopen(widen(path).c_str(), widen(mode).c_str());
  if (!f) return fail("open " + path + ": " + std::strerror(errno));
  return filePtr(f);
}

bool pathExists(const std::string& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

result<std::string> absolutePath(const std::string& path) {
  // From the wide text: std::filesystem would read a narrow path in the
  // ANSI code page and garble "Željko" in the UTF-8 the agent keeps.
  std::wstring wide = widen(path);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return fail(lastErrorText());
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return fail(lastErrorText());
  full.resize(n);
  return narrow(full);
}

status renameFile(const std::string& from, const std::string& to) {
  // A rename, never a copy: the running executable can be renamed but not
  // opened for writing.
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail("rename " + from + " " + to + ": " + lastErrorText());
  }
  return {};
}

status removeFile(const std::string& path) {
  if (!DeleteFileW(widen(path).c_str())) return fail("remove " + path + ": " + lastErrorText());
  return {};
}

status copyFileMode(const std::string&, const std::string&) { return {}; }

status replaceProcess(const std::string& path, const std::vector<std::string>& args) {
  std::wstring app = widen(path);
  std::wstring commandLine = widen(windowsCommandLine(path, args));

  // The new build gets this process's standard handles and no other handle.
  std::vector<HANDLE> inherit;
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* slots[] = {&si.StartupInfo.hStdInput, &si.StartupInfo.hStdOutput, &si.StartupInfo.hStdError};
  DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    HANDLE h = GetStdHandle(ids[i]);
    *slots[i] = h;
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) continue;
    if (std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
  }

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  bool haveList = !inherit.empty() && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                            inherit.size() * sizeof(HANDLE), nullptr, nullptr);
  if (haveList) si.lpAttributeList = list;

  std::fflush(nullptr);
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, !inherit.empty(),
                           haveList ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr, &si.StartupInfo, &pi);
  DWORD err = GetLastError();
  if (haveList) DeleteProcThreadAttributeList(list);
  if (!ok) return fail("start " + path + ": " + windowsErrorText(err));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The new build runs on; this process ends at once, with nothing that a
  // normal return would do.
  TerminateProcess(GetCurrentProcess(), 0);
  ExitProcess(0);
}

}  // namespace orvik::platform
