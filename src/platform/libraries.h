#pragma once

namespace orvik::platform {

/// Windows: from now on every library the process loads, also one that a
/// system library loads for it, comes from the system folder only, never
/// from the executable's folder (Downloads) or the current one. To be called
/// first thing in main. Elsewhere it does nothing.
void restrictLibrarySearch();

}  // namespace orvik::platform
