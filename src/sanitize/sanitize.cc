#include "sanitize/sanitize.h"

// Stand-in until redaction lands: results pass unchanged.
namespace orvik {

taskResult sanitizeResult(taskResult result) { return result; }

}  // namespace orvik
