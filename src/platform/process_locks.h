// The library's process-wide locks. Both live in static storage (nothing is
// left on the heap when the library unloads) and are held across fork() by
// the platform, so that a child never inherits one held by another thread.
#pragma once

#include <mutex>

namespace tolvane::platform {

// Held by every exported call for the whole of its unit (the call scope
// takes it; nothing else does).
std::mutex& callGate();

// Guards which registry the process uses (the registry seam's own lock).
// Taken after callGate when both are held.
std::mutex& registryGuard();

}  // namespace tolvane::platform
