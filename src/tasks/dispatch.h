#pragma once

#include <stop_token>
#include <string_view>

#include "base/json/agent_task.h"
#include "base/task_result.h"

namespace orvik {

struct catalogueEntry;  // tasks/catalogue.h

/// The Croatian progress label of a task type; "Izvršavam dijagnostiku" for
/// any type the agent does not know.
std::string_view humanLabel(std::string_view type);
/// The same for the type's catalogue entry, nullptr for an unknown type.
std::string_view humanLabel(const catalogueEntry* entry);

/// Runs one task to completion and returns its result. Never fails otherwise:
/// an unknown type gives "unsupported", rejected parameters give "error".
/// With showArguments the report shows each command's full argument list.
/// A stop ends the task's commands at once (runDiagnosticCommands).
taskResult executeAgentTask(const agentTask& task, bool showArguments, std::stop_token stop = {});
/// The same for a task whose type's catalogue entry (nullptr: unknown) was
/// looked up already.
taskResult executeAgentTask(const catalogueEntry* entry, const agentTask& task, bool showArguments,
                            std::stop_token stop = {});

}  // namespace orvik
