#pragma once

// The command specs of a whole task, for the tests that check what a task
// would run without running it.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/agent_task.h"
#include "tasks/catalogue.h"
#include "tasks/command_spec.h"

namespace orvik::testing {

/// The specs that task would run: as entryCommandSpecs for its type's entry,
/// or the error kUnsupportedTask for a type the agent does not know.
inline result<std::vector<commandSpec>> commandSpecsFor(const agentTask& task) {
  const catalogueEntry* entry = findCatalogueEntry(task.Type);
  if (entry == nullptr) return fail(std::string(kUnsupportedTask));
  return entryCommandSpecs(*entry, task.Parameters);
}

}  // namespace orvik::testing
