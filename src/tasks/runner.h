#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/task_result.h"
#include "tasks/command_spec.h"

namespace orvik {

/// The limit of each command of a task with the given timeout: 30 seconds
/// for zero or less; anything above 100 years is cut to 100 years.
std::chrono::seconds commandTimeLimit(int64_t timeoutSeconds);

/// Runs one command until it ends or its limit passes and returns the body
/// of its report section ("Command:", "Duration:", status line, output
/// blocks), or only "Status: error: empty command\n" for an empty command.
/// The "Command:" line shows the name, or with showArguments every argument.
/// Never fails: every problem is written into the body.
std::string runCommandForReportWithTimeout(const std::string& name, const std::string& command,
                                           const std::vector<std::string>& args, std::chrono::nanoseconds limit,
                                           bool showArguments);

/// Runs the commands one after another, each under the task's limit, and returns
/// status "ok" with the report: the head "# reportName" and one "## " section
/// per command. Failures of single commands show only in their sections.
/// With showArguments each section shows the command's full argument list.
/// When stop is requested (the agent is being closed) the running command's
/// processes are ended at once and its section says it was stopped; the
/// commands after it are not started, and their sections say so.
taskResult runDiagnosticCommands(std::string_view reportName, const std::vector<commandSpec>& commands,
                                 int64_t timeoutSeconds, bool showArguments, std::stop_token stop = {});

}  // namespace orvik
