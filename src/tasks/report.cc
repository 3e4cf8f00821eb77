/*
 * Turns the outcome of one child process into the text of a report section. commandLine gives the
 * head line; appendRunBody then adds the duration, the verdict from statusLine and both captured
 * streams. Nothing here runs a process or keeps state, so a failed run is simply other text.
 */
#include "tasks/report.h"

#include <cstdio>

#include "base/duration.h"

namespace orvik {

std::string exitStatusText(uint32_t code) {
  // 65535 gives "exit status 65535", 65536 gives "exit status 0x10000".
  if (code < 65536) return "exit status " + std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(code));
  return std::string("exit status ") + hex;
}

std::string statusLine(const platform::processResult& run, std::chrono::nanoseconds limit) {
  // Several of these tests can hold for one result, and the first that does names the cause.
  if (run.TimedOut) return "Status: timeout after " + formatDuration(limit) + "\n";
  if (!run.Started) return "Status: error: " + run.StartError + "\n";
  // Must come before the final ok: the runner sets WaitError on a PowerShell run that exited with
  // 0 but printed nothing.
  if (!run.WaitError.empty()) return "Status: error: " + run.WaitError + "\n";
  if (run.Signal != 0) {
    return "Status: error: terminated by signal " + std::to_string(run.Signal) + " (" + run.SignalName + ")\n";
  }
  if (run.ExitCode != 0) return "Status: error: " + exitStatusText(run.ExitCode) + "\n";
  return "Status: ok\n";
}

std::string commandLine(std::string_view command, std::string_view name, const std::vector<std::string>& args,
                        bool showArgs) {
  std::string line = "Command: ";
  line += command;
  line += ' ';
  if (!showArgs) {
    line += name;
  } else {
    for (size_t i = 0; i < args.size(); ++i) {
      if (i > 0) line += ' ';
      line += args[i];
    }
  }
  return line + "\n";
}

void appendRunBody(std::string& body, const platform::processResult& run, std::chrono::nanoseconds limit) {
  std::string status = statusLine(run, limit);
  std::string duration = "Duration: " + formatDuration(run.Duration) + "\n";
  constexpr std::string_view kStdout = "\n--- STDOUT ---\n";
  constexpr std::string_view kStderr = "\n--- STDERR ---\n";
  // Both lines are built first so that their sizes count here; large outputs are then appended
  // without growing the string again.
  body.reserve(body.size() + duration.size() + status.size() + kStdout.size() + run.Stdout.size() +
               kStderr.size() + run.Stderr.size());
  body += duration;
  body += status;
  body += kStdout;
  body += run.Stdout.view();
  body += kStderr;
  body += run.Stderr.view();
}

}  // namespace orvik
