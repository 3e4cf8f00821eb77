#pragma once

// What a task type is, for every program that speaks of tasks: its name,
// the Croatian label the user sees while it runs, its report's name, its
// kind, and the parameters it takes with their kinds and limits. The agent's
// catalogue (src/tasks) adds how each type runs; the relay shows the table
// to technicians and checks what they queue against it.

#include <cstdint>
#include <span>
#include <string_view>

namespace orvik {

enum class taskKind {
  diagnostic,  // reads the machine
  repair,      // changes it
  action,      // shows the user something
};

/// "diagnostic", "repair" or "action".
std::string_view taskKindName(taskKind kind);

// The kind of one parameter value, named after the validator that reads it
// (src/params).
enum class parameterKind {
  wholeNumber,      // a whole number in Min..Max
  truncatedNumber,  // any number in Min..Max, its fraction dropped
  flag,             // true or false
  text,             // free text of at most MaxBytes bytes after trimming
  word,             // one of Words, letter case and blanks aside
  target,           // a host name or an IP address
  serviceName,      // a Windows service name
  adapterName,      // a network adapter name
  appName,          // an application or printer name
  ports,            // an array of 1 to 10 TCP ports
};

/// "whole_number", "truncated_number", "flag", "text", "word", "target",
/// "service_name", "adapter_name", "app_name" or "ports".
std::string_view parameterKindName(parameterKind kind);

struct parameterSpec {
  std::string_view Name;
  parameterKind Kind;
  bool Required = false;
  int64_t Min = 0;  // numbers
  int64_t Max = 0;
  int64_t Default = 0;
  bool DefaultFlag = false;                      // flags
  int64_t MaxBytes = 0;                          // texts and names (0: the validator's own limit)
  std::span<const std::string_view> Words = {};  // words
  std::string_view DefaultText = {};             // the value used when it is missing, as text
};

struct taskType {
  std::string_view Name;        // "diagnostic.basic_info"
  std::string_view Label;       // Croatian progress label
  std::string_view ReportName;  // the report's head; empty for the basic information
  taskKind Kind;
  std::span<const parameterSpec> Parameters;
};

/// The 36 task types in catalogue order.
std::span<const taskType> taskTypes();

/// The task type of name (exact, case-sensitive match), or nullptr.
const taskType* findTaskType(std::string_view name);

}  // namespace orvik
