#pragma once

#include <string>

namespace orvik {

// The outcome of one task: Status is "ok", "error" or "unsupported".
struct taskResult {
  std::string Status;
  std::string Output;
  std::string Error;
};

}  // namespace orvik
