#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json/agent_task.h"
#include "base/task_result.h"
#include "tasks/command_spec.h"

namespace orvik {

/// The error text of a task whose type the agent does not know.
inline constexpr std::string_view kUnsupportedTask = "Task type is not supported by this agent";

// Where a task type's commands come from.
enum class commandSource {
  basicInfo,  // no command: the basic information text
  fixed,      // a fixed list of specs
  script,     // one built-in PowerShell script, run as it stands
  builder,    // specs made from the task's parameters
};

using fixedCommands = std::vector<commandSpec> (*)();
// Makes the specs from a task's parameters, or returns the English message
// that rejects them (src/tasks/builders.h).
using commandBuilder = result<std::vector<commandSpec>> (*)(const nlohmann::json& parameters);

// One task type the agent understands: the catalogue's row.
struct catalogueEntry {
  std::string_view Type;        // matched exactly
  std::string_view Label;       // Croatian progress label
  std::string_view ReportName;  // the report's head; empty for the basic information
  commandSource Source;
  fixedCommands Commands = nullptr;  // fixed types
  std::string_view Script = {};      // script types: the file of src/tasks/scripts
  commandBuilder Build = nullptr;    // builder types
};

/// The catalogue entry of type (exact, case-sensitive match), or nullptr.
const catalogueEntry* findCatalogueEntry(std::string_view type);

/// The 36 task types in catalogue order.
std::vector<std::string_view> catalogueTypes();

/// The specs that a task of entry's type runs with parameters, in order: an
/// empty list for "diagnostic.basic_info"; for a script type its one
/// PowerShell command, named after the report; an error for rejected
/// parameters (the builder's message).
result<std::vector<commandSpec>> entryCommandSpecs(const catalogueEntry& entry, const nlohmann::json& parameters);

}  // namespace orvik
