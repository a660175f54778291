// What the Windows registry behind the seam tells the tests about itself.
#pragma once

#include <cstddef>

#include "platform/registry_env.h"

namespace tolvane::platform {

// Keys opened through `r` and not closed yet, when `r` is the Windows
// registry of makeDefaultRegistry(); 0 for any other registry.
size_t win32OpenKeys(const Registry& r);

}  // namespace tolvane::platform
