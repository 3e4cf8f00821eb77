#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvik {

// One command to run: Name is its report section title, Command the program
// by bare name ("cmd", "powershell"), Args its arguments, each reaching the
// program as exactly one argument.
struct commandSpec {
  std::string Name;
  std::string Command;
  std::vector<std::string> Args;
  // The command starts a program that is meant to outlast it (a restarted
  // OneDrive): what its tree still runs after a normal end is let go. Every
  // other command's processes end with it.
  bool StartsLastingProgram = false;
};

/// What every PowerShell text starts with: PowerShell writes to its console
/// in the console's code page, where letters it lacks turn into others or
/// into "?" (a "č" on a Windows whose OEM code page is 437 or 850), so the
/// text switches its output to UTF-8 first. Where there is no console to
/// switch, the output stays in the OEM code page, which the runner reads too.
inline constexpr std::string_view kPowershellUtf8Output =
    "try { [Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false) } catch { }\n";

/// The five arguments of the PowerShell form: "-NoProfile",
/// "-ExecutionPolicy", "Bypass", "-Command" and the text: the UTF-8 output
/// line, then the script.
std::vector<std::string> powershellArgs(std::string_view script);

/// A command of the PowerShell form.
commandSpec powershellSpec(std::string name, std::string_view script);

/// A command of the command-interpreter form: cmd /c line.
commandSpec cmdSpec(std::string name, std::string line);

}  // namespace orvik
