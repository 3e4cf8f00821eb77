#include "tasks/command_spec.h"

#include <utility>

namespace orvik {

std::vector<std::string> powershellArgs(std::string script) {
  return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", std::move(script)};
}

commandSpec powershellSpec(std::string name, std::string script) {
  return commandSpec{std::move(name), "powershell", powershellArgs(std::move(script))};
}

commandSpec cmdSpec(std::string name, std::string line) {
  return commandSpec{std::move(name), "cmd", {"/c", std::move(line)}};
}

}  // namespace orvik
