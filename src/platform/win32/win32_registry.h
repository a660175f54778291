// What the Windows registry behind the seam tells the tests about itself.
#pragma once

#include <cstddef>

#include "platform/registry_env.h"

namespace tolvane::platform {

// Keys opened through `r` and not closed yet, when `r` is the Windows
// registry of makeDefaultRegistry(); 0 for any other registry.
size_t win32OpenKeys(const Registry& r);

// Whether the Windows registries of this process put back a journal left by
// a unit that ended midway (on by default; tests turn it off to show what a
// killed unit leaves without it). Returns the previous setting. A journal
// found while it is off is deleted unreplayed.
bool setWin32Recovery(bool on);

}  // namespace tolvane::platform
