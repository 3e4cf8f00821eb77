/*
 * Supplies the call as a no-op, so callers need no platform conditionals.
 */
#include "platform/libraries.h"

namespace orvik::platform {

void restrictLibrarySearch() {}

}  // namespace orvik::platform
