// Movable global memory as our own handle table, for platforms without the
// Windows GlobalAlloc family. A handle is a token (slot number and
// generation), never an address, so a handle that did not come from alloc or
// was freed is recognised and refused without touching memory.
#pragma once

#include "platform/global_memory.h"

namespace tolvane::platform {

// The process's handle-table allocator (thread-safe).
GlobalMemory& handleTableMemory();

}  // namespace tolvane::platform
