/*
 * Keeps one process-wide switch, off until the setter turns it on.
 */
#include "base/settings.h"

namespace orvik {
namespace {
bool gDebugCommands = false;
}

bool debugCommands() { return gDebugCommands; }
void setDebugCommands(bool on) { gDebugCommands = on; }

}  // namespace orvik
