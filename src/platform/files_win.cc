#include "platform/files.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/system.h"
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

namespace {

HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

void heldFile::close() {
  if (native_ != -1) CloseHandle(handleOf(native_));
  native_ = -1;
}

result<heldFile> holdFile(const std::string& path) {
  // Others may read it, but neither write to it nor rename nor delete it
  // while it is held; DELETE access is what a rename through the handle
  // needs.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("open " + path + ": " + lastErrorText());
  heldFile f;
  f.path_ = path;
  f.native_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

result<std::string> heldFile::readAll() {
  HANDLE h = handleOf(native_);
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return fail("read " + path_ + ": " + lastErrorText());
  std::string data;
  std::vector<char> chunk(64 * 1024);
  try {
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr)) {
        return fail("read " + path_ + ": " + lastErrorText());
      }
      if (n == 0) break;
      data.append(chunk.data(), n);
    }
  } catch (const std::bad_alloc&) {
    return fail("read " + path_ + ": out of memory");
  } catch (const std::length_error&) {
    return fail("read " + path_ + ": out of memory");
  }
  return data;
}

status heldFile::renameTo(const std::string& to) {
  auto full = absolutePath(to);
  if (!full) return fail("rename " + path_ + " " + to + ": " + full.error().Message);
  // The name in the system's own form ("\??\C:\...", "\??\UNC\server\..."),
  // which the rename of an open file takes as it stands.
  std::wstring wide = widen(*full);
  std::wstring name = wide.starts_with(L"\\\\") ? L"\\??\\UNC\\" + wide.substr(2) : L"\\??\\" + wide;
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
  if (!SetFileInformationByHandle(handleOf(native_), FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return fail("rename " + path_ + " " + to + ": " + lastErrorText());
  }
  path_ = to;
  return {};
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
  // The new build finds the console's code pages as the user's window had
  // them and gives them back at its own exit; what this process still shows
  // goes through WriteConsoleW, whatever the code page.
  restoreConsole();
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
