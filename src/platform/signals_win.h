#pragma once

#include "platform/signals.h"

// The Windows console control handler, declared apart from signals.h for the
// Windows tests, since Wine cannot send the events it answers at the end.

namespace orvik::platform {

/// The console control handler, as Windows calls it on a thread of its own
/// for an event (CTRL_C_EVENT, CTRL_CLOSE_EVENT and the others). Returns
/// whether the event was taken; for the close, log-off and shutdown events it
/// returns only once the subscription has ended (or after a bound), because
/// Windows ends the process when it returns.
bool handleConsoleEvent(unsigned long event);

/// The hidden top-level window (an HWND) that answers WM_QUERYENDSESSION and
/// turns WM_ENDSESSION into the termination signal, held as the console
/// handler holds it; null when none could be made. For tests: Wine cannot
/// end a session either.
void* endSessionWindow(const signalSubscription& subscription);

}  // namespace orvik::platform
