// The handle-table allocator behind GlobalAlloc on Linux.
#include "platform/common/handle_memory.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace tolvane::platform {

namespace {

// Handles encode (generation << 24 | slot + 1) with a tag in the low bits so
// that null and small integers are never valid.
constexpr uintptr_t kTag = 0x5;
constexpr uintptr_t kSlotBits = 24;
constexpr uintptr_t kSlotMask = (uintptr_t(1) << kSlotBits) - 1;

struct Block {
  void* data = nullptr;
  size_t size = 0;
  uint32_t generation = 0;
  uint32_t locks = 0;
  bool live = false;
};

class HandleTable : public GlobalMemory {
 public:
  // Blocks still live when the library is unloaded go with it.
  ~HandleTable() override {
    for (Block& b : blocks_)
      if (b.live) std::free(b.data);
  }

  MemHandle alloc(size_t bytes) override {
    // A block of 0 bytes is a valid block with no room.
    void* data = std::calloc(bytes ? bytes : 1, 1);
    if (!data) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    size_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      if (blocks_.size() >= kSlotMask) {
        std::free(data);
        return nullptr;
      }
      try {
        blocks_.emplace_back();
      } catch (...) {
        std::free(data);
        return nullptr;
      }
      slot = blocks_.size() - 1;
    }
    Block& b = blocks_[slot];
    b.data = data;
    b.size = bytes;
    b.locks = 0;
    b.live = true;
    b.generation = (b.generation + 1) & 0xFFFFF;
    uintptr_t h = ((uintptr_t(b.generation) << kSlotBits) | (slot + 1)) << 4 | kTag;
    return reinterpret_cast<MemHandle>(h);
  }

  void* lock(MemHandle handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Block* b = find(handle);
    if (!b) return nullptr;
    ++b->locks;
    return b->data;
  }

  bool unlock(MemHandle handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Block* b = find(handle);
    if (!b) return false;
    if (b->locks) --b->locks;
    return b->locks > 0;
  }

  bool free(MemHandle handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Block* b = find(handle);
    if (!b) return false;
    std::free(b->data);
    b->data = nullptr;
    b->size = 0;
    b->live = false;
    try {
      free_.push_back(static_cast<size_t>(b - blocks_.data()));
    } catch (...) {
      // The slot is simply not reused.
    }
    return true;
  }

  size_t size(MemHandle handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Block* b = find(handle);
    return b ? b->size : 0;
  }

 private:
  Block* find(MemHandle handle) {
    const uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    if ((h & 0xF) != kTag) return nullptr;
    const uintptr_t body = h >> 4;
    const uintptr_t slot = (body & kSlotMask);
    if (slot == 0 || slot > blocks_.size()) return nullptr;
    Block& b = blocks_[slot - 1];
    if (!b.live || uintptr_t(b.generation) != (body >> kSlotBits)) return nullptr;
    return &b;
  }

  std::mutex mutex_;
  std::vector<Block> blocks_;
  std::vector<size_t> free_;
};

}  // namespace

// Lives as long as the library stays loaded: a program that unloads and
// loads the library again leaks nothing.
GlobalMemory& handleTableMemory() {
  static HandleTable table;
  return table;
}

}  // namespace tolvane::platform
