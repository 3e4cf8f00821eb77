#pragma once

#include <string_view>

namespace orvik {

/// The text of an embedded PowerShell script of src/tasks/scripts, by file
/// name ("system_errors.ps1"); empty when there is no such script.
std::string_view embeddedScript(std::string_view fileName);

}  // namespace orvik
