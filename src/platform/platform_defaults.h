// What each platform provides by default behind the seams; implemented once
// per platform (posix/, win32/).
#pragma once

#include <memory>

#include "platform/registry_env.h"

namespace tolvane::platform {

// The current user's registry: the SQLite hive on Linux, the real registry
// on Windows. Creating it opens nothing.
std::unique_ptr<Registry> makeDefaultRegistry();

// Drops the default registry (closing the hive); the next use makes a new
// one. Called when the library unloads.
void releaseDefaultRegistry();

}  // namespace tolvane::platform
