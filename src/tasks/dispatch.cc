#include "tasks/dispatch.h"

// Stand-in until the task catalogue lands: every task is unsupported.
namespace orvik {

std::string_view humanLabel(std::string_view) { return "Izvršavam dijagnostiku"; }

taskResult executeAgentTask(const agentTask&) {
  return taskResult{"unsupported", "", "Task type is not supported by this agent"};
}

taskResult truncateResult(taskResult result) { return result; }

}  // namespace orvik
