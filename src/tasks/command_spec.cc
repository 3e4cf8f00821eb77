/*
 * Packs a script or a command line into a commandSpec, keeping the whole text as one argument.
 */
#include "tasks/command_spec.h"

#include <utility>

namespace orvik {

std::vector<std::string> powershellArgs(std::string_view script) {
  std::string text(kPowershellUtf8Output);
  // The prefix ends with a line break, so the script begins on its own line.
  text += script;
  return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", std::move(text)};
}

commandSpec powershellSpec(std::string name, std::string_view script) {
  return commandSpec{std::move(name), "powershell", powershellArgs(script)};
}

commandSpec cmdSpec(std::string name, std::string line) {
  return commandSpec{std::move(name), "cmd", {"/c", std::move(line)}};
}

}  // namespace orvik
