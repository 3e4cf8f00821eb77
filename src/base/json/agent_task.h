#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace orvik {

// One task queued by the technician on the relay.
struct agentTask {
  std::string TaskID;
  std::string Type;
  std::string Description;
  int64_t TimeoutSeconds = 0;
  // The task's "parameters" object; null when absent. Values keep their JSON
  // kind, numbers are doubles.
  nlohmann::json Parameters;
};

}  // namespace orvik
