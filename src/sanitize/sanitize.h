#pragma once

#include <string>
#include <string_view>

#include "base/records.h"

namespace orvik {

/// Returns result with Output and Error redacted; Status is unchanged.
taskResult sanitizeResult(taskResult result);

}  // namespace orvik
