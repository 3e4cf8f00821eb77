#pragma once

// The command builders of the twelve task types that take parameters. Each
// reads and validates the task's parameter map (src/params) before anything
// else and returns the command to run, or the English message that rejects
// the parameters; nothing here runs a command or throws.
//
// The PowerShell texts are templates in src/tasks/scripts with named
// placeholders ({{APP_NAME}}); every placeholder stands once in its template
// and is filled once, with a value that the builder validated and wrote as
// PowerShell source (a string literal, a number, an array of numbers, or a
// name whose alphabet holds no quote).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tasks/command_spec.h"

namespace orvik {

// Every builder has the catalogue's builder signature (commandBuilder).

// Repairs and the message box.
result<std::vector<commandSpec>> buildRebootCommands(const nlohmann::json& parameters);
result<std::vector<commandSpec>> buildCloseAppCommands(const nlohmann::json& parameters);
result<std::vector<commandSpec>> buildRestartAdapterCommands(const nlohmann::json& parameters);
result<std::vector<commandSpec>> buildSetDefaultPrinterCommands(const nlohmann::json& parameters);
/// A missing and an invalid service_name get the same text:
/// "repair.restart_service requires parameter service_name".
result<std::vector<commandSpec>> buildRestartServiceCommands(const nlohmann::json& parameters);
result<std::vector<commandSpec>> buildShowMessageCommands(const nlohmann::json& parameters);

// Diagnostics and the temp-file cleaning.
result<std::vector<commandSpec>> buildNetworkPathCommands(const nlohmann::json& parameters);
result<std::vector<commandSpec>> buildServiceDeepCommands(const nlohmann::json& parameters);
result<std::vector<commandSpec>> buildLicenseServerCommands(const nlohmann::json& parameters);
result<std::vector<commandSpec>> buildCleanTempFilesCommands(const nlohmann::json& parameters);
result<std::vector<commandSpec>> buildAppStatusCommands(const nlohmann::json& parameters);
result<std::vector<commandSpec>> buildAppProbeCommands(const nlohmann::json& parameters);

/// The message-box icon code of an icon word ("info" 64, "warning" 48,
/// "error" 16, "question" 32); nothing for any other word.
std::optional<int> messageIconCode(std::string_view word);

/// The fixed TCP ports of a licence-server vendor word ("allplan",
/// "radimpex", "autocad"), in probe order; empty for any other word.
std::vector<int> licenseServerVendorPorts(std::string_view vendor);

// How a placeholder's value is written into its template.
enum class placeholderKind {
  stringLiteral,  // powershellStringLiteral of any text
  quotedName,     // a validated name or word, between apostrophes the template holds
  number,         // a decimal integer
  intArray,       // powershellIntArray
  flag,           // $true or $false
};

struct templatePlaceholder {
  std::string_view Name;  // as written between {{ and }}
  placeholderKind Kind;
};

struct scriptTemplate {
  std::string_view File;  // in src/tasks/scripts
  std::span<const templatePlaceholder> Placeholders;
};

/// Every PowerShell template of the builders with its placeholders.
std::span<const scriptTemplate> scriptTemplates();

/// The text of template file with each placeholder replaced by its value,
/// in one pass (a value is never searched for placeholders). Fails when the
/// template is missing or when a placeholder of the text has no value, a
/// value has no placeholder, or a placeholder stands more than once.
result<std::string> fillScriptTemplate(std::string_view file,
                                       std::span<const std::pair<std::string_view, std::string>> values);

}  // namespace orvik
