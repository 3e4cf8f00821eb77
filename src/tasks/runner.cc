#include "tasks/runner.h"

#include "platform/process.h"
#include "tasks/report.h"

namespace orvik {
namespace {

constexpr std::chrono::seconds kDefaultLimit{30};
// A limit must stay far inside the nanosecond range of the clocks.
constexpr std::chrono::seconds kMaxLimit{100LL * 365 * 24 * 3600};

// A script that prints section heads ("## name") prints its first one
// whatever the computer holds, and each section then prints its data or an
// error object. A PowerShell that ends with success and nothing on standard
// error, having printed nothing at all, never ran it (a console host that
// could not start, a stand-in); having printed the heads with nothing after
// any of them, it ran but reached nothing (a locked-down PowerShell whose
// language mode forbids what the script needs). Either way the section says
// so instead of passing for an empty report. Returns the status text, or
// nothing for a run that printed data or is not such a script.
std::string scriptWithoutData(const std::string& command, const std::vector<std::string>& args,
                              const platform::processResult& run) {
  if (command != "powershell" || args.empty() || !run.Started || run.TimedOut || run.Stopped || run.ExitCode != 0)
    return {};
  if (run.Signal != 0 || !run.WaitError.empty() || run.Stderr.size() != 0) return {};
  const std::string& script = args.back();
  if (script.find("'## ") == std::string::npos && script.find("Section '") == std::string::npos) return {};
  std::string_view out = run.Stdout.view();
  if (out.empty()) return "powershell printed nothing: the script did not run";
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string_view::npos) end = out.size();
    std::string_view line = out.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !line.starts_with("## ")) return {};
    at = end + 1;
  }
  return "powershell printed only the section heads: the script produced no data";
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
  if (std::string noData = scriptWithoutData(command, args, run); !noData.empty()) run.WaitError = noData;
  appendRunBody(out, run, limit);
}

}  // namespace

std::chrono::seconds commandTimeLimit(int64_t timeoutSeconds) {
  if (timeoutSeconds <= 0) return kDefaultLimit;
  if (timeoutSeconds > kMaxLimit.count()) return kMaxLimit;
  return std::chrono::seconds(timeoutSeconds);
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
