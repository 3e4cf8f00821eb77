/*
 * Replaces the process-wide default DLL search path with System32 alone.
 */
#include "platform/libraries.h"

#include <windows.h>

namespace orvik::platform {

void restrictLibrarySearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace orvik::platform
