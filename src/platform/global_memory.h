// The global-memory seam: movable, zero-filled, handle-based blocks that a
// caller can lock, unlock, free and ask the size of. On Windows this is the
// GlobalAlloc family; elsewhere our own handle table (common/handle_memory.cpp).
// A handle that did not come from the allocator, or was already freed, locks
// to null and never crashes.
#pragma once

#include <cstddef>

namespace tolvane::platform {

using MemHandle = void*;

class GlobalMemory {
 public:
  virtual ~GlobalMemory() = default;
  // A new zero-filled movable block of `bytes` bytes; null when none.
  virtual MemHandle alloc(size_t bytes) = 0;
  // The block's address, counting one lock; null for a bad handle.
  virtual void* lock(MemHandle handle) = 0;
  // Releases one lock; true while the block stays locked.
  virtual bool unlock(MemHandle handle) = 0;
  // Frees the block; false for a bad handle.
  virtual bool free(MemHandle handle) = 0;
  // The block's size in bytes as allocated; 0 for a bad handle.
  virtual size_t size(MemHandle handle) = 0;
};

GlobalMemory& globalMemory();
// Replaces the allocator until restored with null; returns the previous one.
GlobalMemory* substituteGlobalMemory(GlobalMemory* replacement);

}  // namespace tolvane::platform
