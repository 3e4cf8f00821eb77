#pragma once

// The Windows console control handler, declared apart from signals.h for the
// Windows tests, since Wine cannot send the events it answers at the end.

namespace orvik::platform {

/// The console control handler, as Windows calls it on a thread of its own
/// for an event (CTRL_C_EVENT, CTRL_CLOSE_EVENT and the others). Returns
/// whether the event was taken; for the close, log-off and shutdown events it
/// returns only once the subscription has ended (or after a bound), because
/// Windows ends the process when it returns.
bool handleConsoleEvent(unsigned long event);

}  // namespace orvik::platform
