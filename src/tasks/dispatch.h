#pragma once

#include <stop_token>
#include <string_view>

#include "base/json/agent_task.h"
#include "base/task_result.h"

namespace orvik {

/// The Croatian progress label of a task type; "Izvršavam dijagnostiku" for
/// any type the agent does not know.
std::string_view humanLabel(std::string_view type);

/// Runs one task to completion and returns its result. Never fails otherwise:
/// an unknown type gives "unsupported", rejected parameters give "error".
/// With showArguments the report shows each command's full argument list.
/// A stop ends the task's commands at once (runDiagnosticCommands).
taskResult executeAgentTask(const agentTask& task, bool showArguments, std::stop_token stop = {});

/// Caps Output at the relay's limit of 100000 bytes, appending a notice.
taskResult truncateResult(taskResult result);

}  // namespace orvik
