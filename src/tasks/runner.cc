#include "tasks/runner.h"

#include "platform/process.h"
#include "tasks/report.h"

namespace orvik {
namespace {

constexpr std::chrono::seconds kDefaultLimit{30};
// A limit must stay far inside the nanosecond range of the clocks.
constexpr std::chrono::seconds kMaxLimit{100LL * 365 * 24 * 3600};

// A script that prints section heads ("## name") prints its first one
// whatever the computer holds. A PowerShell that ends with success having
// printed nothing at all never ran it (a console host that could not start,
// a stand-in): the section says so instead of passing for an empty report.
bool scriptDidNotRun(const std::string& command, const std::vector<std::string>& args,
                     const platform::processResult& run) {
  if (command != "powershell" || args.empty() || !run.Started || run.TimedOut || run.ExitCode != 0) return false;
  if (run.Signal != 0 || !run.WaitError.empty() || run.Stdout.size() != 0 || run.Stderr.size() != 0) return false;
  const std::string& script = args.back();
  return script.find("'## ") != std::string::npos || script.find("Section '") != std::string::npos;
}

void appendCommandBody(std::string& out, const std::string& name, const std::string& command,
                       const std::vector<std::string>& args, std::chrono::nanoseconds limit, bool showArguments,
                       const platform::processOptions& options = {}) {
  if (command.empty()) {
    out += "Status: error: empty command\n";
    return;
  }
  out += commandLine(command, name, args, showArguments);
  platform::processResult run = platform::runProcess(command, args, limit, options);
  if (scriptDidNotRun(command, args, run)) run.WaitError = "powershell printed nothing: the script did not run";
  appendRunBody(out, run, limit);
}

}  // namespace

std::chrono::seconds commandTimeLimit(int64_t timeoutSeconds) {
  if (timeoutSeconds <= 0) return kDefaultLimit;
  if (timeoutSeconds > kMaxLimit.count()) return kMaxLimit;
  return std::chrono::seconds(timeoutSeconds);
}

std::string runCommandForReportWithTimeout(const std::string& name, const std::string& command,
                                           const std::vector<std::string>& args, std::chrono::nanoseconds limit,
                                           bool showArguments) {
  std::string body;
  appendCommandBody(body, name, command, args, limit, showArguments);
  return body;
}

taskResult runDiagnosticCommands(std::string_view reportName, const std::vector<commandSpec>& commands,
                                 int64_t timeoutSeconds, bool showArguments, std::stop_token stop) {
  const auto limit = commandTimeLimit(timeoutSeconds);
  std::string report = "# ";
  report += reportName;
  report += "\n\n";
  for (const auto& command : commands) {
    report += "## ";
    report += command.Name;
    report += "\n";
    if (stop.stop_requested()) {
      report += kNotRunStatus;
    } else {
      platform::processOptions options;
      options.Stop = stop;
      options.LeaveRunning = command.StartsLastingProgram;
      appendCommandBody(report, command.Name, command.Command, command.Args, limit, showArguments, options);
    }
    report += "\n\n";
  }
  return taskResult{"ok", std::move(report), ""};
}

}  // namespace orvik
