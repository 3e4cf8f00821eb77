#include "tasks/runner.h"

#include "platform/process.h"
#include "tasks/report.h"

namespace orvik {
namespace {

constexpr std::chrono::seconds kDefaultLimit{30};
// A limit must stay far inside the nanosecond range of the clocks.
constexpr std::chrono::seconds kMaxLimit{100LL * 365 * 24 * 3600};

void appendCommandBody(std::string& out, const std::string& name, const std::string& command,
                       const std::vector<std::string>& args, std::chrono::nanoseconds limit, bool showArguments) {
  if (command.empty()) {
    out += "Status: error: empty command\n";
    return;
  }
  out += commandLine(command, name, args, showArguments);
  platform::processResult run = platform::runProcess(command, args, limit);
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
                                 int64_t timeoutSeconds, bool showArguments) {
  const auto limit = commandTimeLimit(timeoutSeconds);
  std::string report = "# ";
  report += reportName;
  report += "\n\n";
  for (const auto& command : commands) {
    report += "## ";
    report += command.Name;
    report += "\n";
    appendCommandBody(report, command.Name, command.Command, command.Args, limit, showArguments);
    report += "\n\n";
  }
  return taskResult{"ok", std::move(report), ""};
}

}  // namespace orvik
