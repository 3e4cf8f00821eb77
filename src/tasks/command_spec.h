#pragma once

#include <string>
#include <vector>

namespace orvik {

// One command to run: Name is its report section title, Command the program
// by bare name ("cmd", "powershell"), Args its arguments, each reaching the
// program as exactly one argument.
struct commandSpec {
  std::string Name;
  std::string Command;
  std::vector<std::string> Args;
};

/// The five arguments of the PowerShell form: "-NoProfile",
/// "-ExecutionPolicy", "Bypass", "-Command" and the script text.
std::vector<std::string> powershellArgs(std::string script);

/// A command of the PowerShell form.
commandSpec powershellSpec(std::string name, std::string script);

/// A command of the command-interpreter form: cmd /c line.
commandSpec cmdSpec(std::string name, std::string line);

}  // namespace orvik
