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
  if (run.Stopped) return std::string(kStoppedStatus);
  if (run.TimedOut) return "Status: timeout after " + formatDuration(limit) + "\n";
  if (!run.Started) return "Status: error: " + run.StartError + "\n";
  if (!run.WaitError.empty()) return "Status: error: " + run.WaitError + "\n";
  if (run.Signal != 0) {
    return "Status: error: terminated by signal " + std::to_string(run.Signal) + " (" + run.SignalName + ")\n";
  }
  if (run.ExitCode != 0) return "Status: error: " + exitStatusText(run.ExitCode) + "\n";
  return "Status: ok\n";
}

std::string byteCountText(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024;
  if (bytes < kKiB) return std::to_string(bytes) + " bytes";
  uint64_t unit = bytes < kMiB ? kKiB : kMiB;
  return std::to_string((bytes + unit / 2) / unit) + (unit == kKiB ? " KiB (" : " MiB (") + std::to_string(bytes) +
         " bytes)";
}

std::string outputCutLines(const platform::processResult& run) {
  std::string lines;
  auto add = [&lines](const platform::capturedOutput& stream, const char* name) {
    if (stream.dropped() == 0) return;
    lines += "Output cut: " + byteCountText(stream.dropped()) + " of " + name + " left out after its first " +
             byteCountText(stream.size()) + "\n";
  };
  add(run.Stdout, "standard output");
  add(run.Stderr, "standard error");
  return lines;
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
  // The relay sees only the first 100000 bytes of a result: what was cut
  // goes before the output, where it survives that cap.
  std::string cut = outputCutLines(run);
  constexpr std::string_view kStdout = "\n--- STDOUT ---\n";
  constexpr std::string_view kStderr = "\n--- STDERR ---\n";
  body.reserve(body.size() + duration.size() + status.size() + cut.size() + kStdout.size() + run.Stdout.size() +
               kStderr.size() + run.Stderr.size());
  body += duration;
  body += status;
  body += cut;
  body += kStdout;
  body += run.Stdout.view();
  body += kStderr;
  body += run.Stderr.view();
}

}  // namespace orvik
