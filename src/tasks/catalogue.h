#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/records.h"
#include "tasks/command_spec.h"

namespace orvik {

// Where a task type's commands come from.
enum class commandSource {
  basicInfo,  // no command: the basic information text
  fixed,      // a fixed list of specs
  script,     // one built-in PowerShell script
  builder,    // specs made from the task's parameters
};

using fixedCommands = std::vector<commandSpec> (*)();
// Makes the specs from a task's parameters, or returns the English message
// that rejects them.
using commandBuilder = result<std::vector<commandSpec>> (*)(const nlohmann::json& parameters);

// One task type the agent understands.
struct catalogueEntry {
  std::string_view Type;        // matched exactly
  std::string_view Label;       // Croatian progress label
  std::string_view ReportName;  // the report's head; empty for the basic information
  commandSource Source;
  fixedCommands Commands = nullptr;  // fixed and script types
  commandBuilder Build = nullptr;    // builder types
};

/// The catalogue entry of type (exact, case-sensitive match), or nullptr.
const catalogueEntry* findCatalogueEntry(std::string_view type);

/// The 36 task types in catalogue order.
std::vector<std::string_view> catalogueTypes();

/// The specs that task would run, in order: an empty list for
/// "diagnostic.basic_info"; an error for a type the agent cannot run
/// ("Task type is not supported by this agent") or for rejected parameters
/// (the builder's message).
result<std::vector<commandSpec>> commandSpecsFor(const agentTask& task);

}  // namespace orvik
