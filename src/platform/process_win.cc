#include "platform/process.h"

#include <windows.h>

#include <atomic>
#include <climits>
#include <cwctype>

#include "base/stoppable_wait.h"
#include "platform/program_search.h"
#include "platform/system.h"
#include "platform/wide_text.h"
#include "platform/windows_command_line.h"

namespace orvik::platform {
namespace {

using steadyClock = std::chrono::steady_clock;

// Bytes asked for per read, and the size of each pipe's buffer.
constexpr DWORD kReadSize = 256 * 1024;

class uniqueHandle {
 public:
  uniqueHandle() = default;
  explicit uniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~uniqueHandle() { reset(); }
  uniqueHandle(const uniqueHandle&) = delete;
  uniqueHandle& operator=(const uniqueHandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr; }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

bool isStartableFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

programSearchRules windowsRules() {
  programSearchRules rules;
  rules.ListSeparator = ';';
  rules.Windows = true;
  rules.Extensions = pathExtensions(getEnv("PATHEXT"));
  return rules;
}

// Whether two paths name the same file (the same volume and file index), as
// links and short names make equal files look different.
bool sameFile(const std::string& a, const std::string& b) {
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    uniqueHandle h(CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.valid() && GetFileInformationByHandle(h.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!identify(a, ia) || !identify(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

std::string currentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring dir(n, L'\0');
  n = GetCurrentDirectoryW(n, dir.data());
  dir.resize(n);
  return narrow(dir);
}

// The program to start: found on PATH (never in the current directory).
// Windows itself would prefer a program of the same name in the current
// directory, so one found there that is not the same file as the PATH match
// fails the start rather than leave doubt about what runs.
result<std::string> locateProgram(const std::string& name) {
  programSearchRules rules = windowsRules();
  auto found = findProgram(name, getEnv("PATH"), rules, isStartableFile);
  if (!found) return found;
  if (name.find_first_of("/\\:") != std::string::npos) return found;
  std::string cwd = currentDirectory();
  if (cwd.empty()) return found;
  auto local = findProgram(name, cwd, rules, isStartableFile);
  if (local && !sameFile(*local, *found)) {
    return fail("\"" + name + "\" is found both as \"" + *found + "\" on PATH and as \"" + *local +
                "\" in the current directory; it is not started");
  }
  return found;
}

// The system folder (C:\Windows\System32), or empty if it cannot be read.
std::wstring systemFolder() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(dir, n) : std::wstring();
}

// One output stream of the child: a named pipe whose agent end is read with
// overlapped I/O, so both streams and the child's end are waited for at once.
struct stream {
  uniqueHandle Read;
  uniqueHandle Event;
  OVERLAPPED Overlapped{};
  bool Open = false;
  bool Pending = false;
  capturedOutput* Out = nullptr;
};

std::atomic<unsigned> gPipeCounter{0};

// Makes the pipe; childWrite receives the child's end, inheritable.
bool makePipe(stream& s, uniqueHandle& childWrite, DWORD& err) {
  wchar_t name[128];
  swprintf(name, std::size(name), L"\\\\.\\pipe\\orvik-%lu-%u-%llu", GetCurrentProcessId(), gPipeCounter++,
           static_cast<unsigned long long>(GetTickCount64()));
  s.Read.reset(CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                kReadSize, kReadSize, 0, nullptr));
  if (!s.Read.valid()) {
    err = GetLastError();
    return false;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  childWrite.reset(CreateFileW(name, GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  s.Event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!childWrite.valid() || !s.Event.valid()) {
    err = GetLastError();
    return false;
  }
  s.Overlapped.hEvent = s.Event.get();
  s.Open = true;
  return true;
}

// Takes the bytes of a finished read and starts the next one, as long as
// reads finish at once. Leaves the stream pending or closed.
void pump(stream& s) {
  while (s.Open && !s.Pending) {
    char* room = s.Out->tail(kReadSize);
    if (room == nullptr) {  // out of memory: stop reading this stream
      s.Open = false;
      return;
    }
    ResetEvent(s.Event.get());
    DWORD n = 0;
    if (ReadFile(s.Read.get(), room, kReadSize, &n, &s.Overlapped)) {
      // Finished at once; the count is final only through the result.
      if (GetOverlappedResult(s.Read.get(), &s.Overlapped, &n, FALSE)) s.Out->commit(n);
      continue;
    }
    DWORD err = GetLastError();
    if (err == ERROR_IO_PENDING) {
      s.Pending = true;
    } else {
      s.Open = false;  // ERROR_BROKEN_PIPE: every writer has closed it
    }
  }
}

// Collects a pending read that has finished.
void complete(stream& s) {
  DWORD n = 0;
  s.Pending = false;
  if (GetOverlappedResult(s.Read.get(), &s.Overlapped, &n, FALSE)) {
    s.Out->commit(n);
    pump(s);
  } else {
    s.Open = false;
  }
}

// Stops a pending read for good, keeping what it had read.
void abandon(stream& s) {
  if (s.Pending) {
    CancelIoEx(s.Read.get(), &s.Overlapped);
    DWORD n = 0;
    if (GetOverlappedResult(s.Read.get(), &s.Overlapped, &n, TRUE)) s.Out->commit(n);
    s.Pending = false;
  }
  s.Open = false;
}

DWORD waitMillis(steadyClock::duration left) {
  if (left <= steadyClock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<int64_t>(ms, INFINITE - 1));
}

// Console tools write in the OEM code page; the report is UTF-8.
void mendEncoding(capturedOutput& out) {
  std::string text = utf8FromToolOutput(out.view());
  if (text.size() == out.size() && text == out.view()) return;
  out = capturedOutput(text, out.dropped());
}

// A job object for one child: every process the child starts joins it, and
// closing the last handle to it kills whatever is still in it, so the tree
// ends with the command, and with the agent however the agent ends (the
// system closes its handles then).
HANDLE makeKillOnCloseJob(DWORD& err) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    err = GetLastError();
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    err = GetLastError();
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

processResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::nanoseconds limit, const processOptions& options) {
  processResult out;
  const std::stop_token& stop = options.Stop;
  auto found = locateProgram(program);
  if (!found) {
    out.StartError = found.error().Message;
    return out;
  }
  const std::string& path = *found;
  auto startError = [&](DWORD err) { return "start " + path + ": " + windowsErrorText(err); };

  stream streams[2];
  streams[0].Out = &out.Stdout;
  streams[1].Out = &out.Stderr;
  uniqueHandle outWrite, errWrite;
  DWORD err = 0;
  if (!makePipe(streams[0], outWrite, err) || !makePipe(streams[1], errWrite, err)) {
    out.StartError = startError(err);
    return out;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  uniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul.valid()) {
    out.StartError = startError(GetLastError());
    return out;
  }

  // Only the child's three ends are inherited, whatever else the agent holds
  // open as inheritable.
  HANDLE inherit[] = {nul.get(), outWrite.get(), errWrite.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributeSpace(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeSpace.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    out.StartError = startError(GetLastError());
    return out;
  }
  struct attributeListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST L;
    ~attributeListGuard() { DeleteProcThreadAttributeList(L); }
  } guard{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                 nullptr)) {
    out.StartError = startError(GetLastError());
    return out;
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = outWrite.get();
  si.StartupInfo.hStdError = errWrite.get();
  si.lpAttributeList = attributes;

  DWORD jobErr = 0;
  uniqueHandle job(makeKillOnCloseJob(jobErr));
  if (!job.valid()) {
    out.StartError = "start " + path + ": job object: " + windowsErrorText(jobErr);
    return out;
  }

  std::wstring app = widen(path);
  std::wstring commandLine = widen(windowsChildCommandLine(path, args));
  // The child starts in the system folder, never in the agent's (Downloads,
  // where anyone may have left an ipconfig.bat): cmd looks in its current
  // folder before PATH.
  std::wstring folder = systemFolder();
  PROCESS_INFORMATION pi{};
  const auto start = steadyClock::now();
  // No console of the user's: a console program gets a hidden one of its
  // own, so neither Ctrl+C nor Ctrl+Break at the user's console reaches it
  // (a new process group alone stops only Ctrl+C), and it never reads the
  // user's keys. Its output still comes through the pipes. It starts
  // suspended, so that it is in the job before it can start anything.
  BOOL ok =
      CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                     nullptr, folder.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi);
  if (!ok) {
    DWORD startErr = GetLastError();
    out.Duration = steadyClock::now() - start;
    out.TimedOut = out.Duration >= limit;
    out.StartError = startError(startErr);
    return out;
  }
  uniqueHandle child(pi.hProcess);
  uniqueHandle thread(pi.hThread);
  if (!AssignProcessToJobObject(job.get(), child.get())) {
    // Outside a job its children could outlive it: it never runs.
    DWORD assignErr = GetLastError();
    TerminateProcess(child.get(), 1);
    WaitForSingleObject(child.get(), 1000);
    out.Duration = steadyClock::now() - start;
    out.StartError = "start " + path + ": job object: " + windowsErrorText(assignErr);
    return out;
  }
  ResumeThread(thread.get());
  thread.reset();
  out.Started = true;
  // The child holds its own copies; with ours closed, end of file comes when
  // the child (and whatever inherited them) has closed them.
  outWrite.reset();
  errWrite.reset();
  nul.reset();

  bool ended = false;
  for (auto& s : streams) pump(s);

  childMechanism m;
  m.Now = [] { return steadyClock::now(); };
  m.ChildEnded = [&] { return ended || (ended = WaitForSingleObject(child.get(), 0) == WAIT_OBJECT_0); };
  m.StreamsOpen = [&] { return streams[0].Open || streams[1].Open; };
  m.EndTree = [&] { TerminateJobObject(job.get(), 1); };
  m.StopReading = [&] {
    for (auto& s : streams) abandon(s);
  };
  m.LetGo = [&] {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION none{};
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &none, sizeof none);
  };
  m.Wait = [&](steadyClock::time_point until) {
    HANDLE waits[4];
    stream* owners[4] = {};
    DWORD n = 0;
    for (auto& s : streams) {
      if (s.Open && s.Pending) {
        owners[n] = &s;
        waits[n++] = s.Event.get();
      }
    }
    int childIndex = -1;
    if (!ended) {
      childIndex = static_cast<int>(n);
      waits[n++] = child.get();
    }
    // The stop is looked at between waits, never through a callback on the
    // token (base/stoppable_wait.h says why).
    DWORD timeout = waitMillis(until - steadyClock::now());
    if (!stop.stop_requested()) timeout = std::min<DWORD>(timeout, static_cast<DWORD>(kStopPoll.count()));
    if (n == 0) {
      // Nothing left to wait for (the policy ends before this); never sleep
      // long on it.
      Sleep(std::min<DWORD>(timeout, 10));
      return true;
    }
    DWORD r = WaitForMultipleObjects(n, waits, FALSE, timeout);
    if (r == WAIT_TIMEOUT) return true;
    if (r >= WAIT_OBJECT_0 + n) return false;
    int index = static_cast<int>(r - WAIT_OBJECT_0);
    if (index == childIndex) {
      ended = true;
    } else {
      complete(*owners[index]);
    }
    // Whatever else is ready is picked up at once on the next turn.
    return true;
  };
  m.Reap = [&](steadyClock::time_point until) {
    return ended || (ended = WaitForSingleObject(child.get(), waitMillis(until - steadyClock::now())) == WAIT_OBJECT_0);
  };

  childOutcome outcome = superviseChild(m, start, limit, options.Grace, stop, options.LeaveRunning);
  out.Duration = outcome.End - start;
  out.TimedOut = outcome.TimedOut;
  out.Stopped = outcome.Stopped;
  DWORD code = 0;
  if (outcome.Reaped && GetExitCodeProcess(child.get(), &code)) out.ExitCode = code;
  mendEncoding(out.Stdout);
  mendEncoding(out.Stderr);
  return out;
}

void keepChildrenFromCurrentFolder() {
  // Read by cmd (and by SearchPath and CreateProcess for a bare name): a
  // program name is then not looked for in the current folder. Set in the
  // agent's own environment, so that every child inherits it.
  SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"1");
}

}  // namespace orvik::platform
