#pragma once

namespace orvik {

/// Whether report sections show each command's full argument list. Written
/// once by the entry point right after the flags are parsed, read-only after.
bool debugCommands();
void setDebugCommands(bool on);

}  // namespace orvik
