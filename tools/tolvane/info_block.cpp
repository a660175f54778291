// Byte layout of the conduit information block (little-endian header of 52
// bytes, then the texts).
#include "info_block.h"

#include <algorithm>
#include <cstring>

#include "errors.h"

namespace tolvane::tool {

namespace {

constexpr size_t kCreatorField = 12;
constexpr size_t kFirstOffsetField = 24;

void put32(uint8_t* at, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t get32(const uint8_t* at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(at[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// Locks a handle for the length of a scope.
class Lock {
 public:
  explicit Lock(TvMemHandle h) : h_(h), p_(static_cast<uint8_t*>(GlobalLock(h))) {}
  ~Lock() {
    if (p_) GlobalUnlock(h_);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  uint8_t* bytes() const { return p_; }

 private:
  TvMemHandle h_;
  uint8_t* p_;
};

}  // namespace

void buildInfoBlock(const ConduitDescription& d, GlobalBlock* block) {
  size_t size = TV_INFO_HEADER_SIZE;
  for (const auto& t : d.texts) {
    if (t) size += t->size() + 1;
  }
  *block->location() = GlobalAlloc(GHND, size);
  if (!block->get()) throw ToolError(failureLine("information block", TVERR_NO_MEMORY), 0);
  Lock lock(block->get());
  uint8_t* b = lock.bytes();
  if (!b) throw ToolError(failureLine("information block", TVERR_NO_MEMORY), 0);
  put32(b + 0, TV_INFO_BLOCK_VERSION);
  put32(b + 4, static_cast<int32_t>(size));
  put32(b + 8, d.type);
  std::memcpy(b + kCreatorField, d.creator.data(), std::min<size_t>(d.creator.size(), 7));
  put32(b + 20, d.priority);
  size_t cursor = TV_INFO_HEADER_SIZE;
  for (size_t i = 0; i < d.texts.size(); ++i) {
    uint8_t* field = b + kFirstOffsetField + 4 * i;
    if (!d.texts[i]) {
      put32(field, -1);
      continue;
    }
    put32(field, static_cast<int32_t>(cursor));
    std::memcpy(b + cursor, d.texts[i]->data(), d.texts[i]->size());
    cursor += d.texts[i]->size() + 1;  // the NUL is already there
  }
}

ConduitDescription readInfoBlock(TvMemHandle handle) {
  const size_t allocated = GlobalSize(handle);
  Lock lock(handle);
  const uint8_t* b = lock.bytes();
  if (!b) throw ToolError(failureLine("information block", TVERR_NO_MEMORY), 0);
  if (allocated < TV_INFO_HEADER_SIZE) {
    throw ToolError("information block: " + std::to_string(allocated) +
                    " bytes, shorter than its header");
  }
  ConduitDescription d;
  d.version = get32(b + 0);
  d.size = get32(b + 4);
  d.type = get32(b + 8);
  d.creator.assign(reinterpret_cast<const char*>(b + kCreatorField),
                   strnlen(reinterpret_cast<const char*>(b + kCreatorField), 8));
  d.priority = get32(b + 20);
  for (size_t i = 0; i < d.texts.size(); ++i) {
    const int32_t offset = get32(b + kFirstOffsetField + 4 * i);
    if (offset == -1) continue;
    const bool inside = offset >= static_cast<int32_t>(TV_INFO_HEADER_SIZE) &&
                        static_cast<size_t>(offset) < allocated;
    const char* start = inside ? reinterpret_cast<const char*>(b) + offset : nullptr;
    const size_t room = inside ? allocated - static_cast<size_t>(offset) : 0;
    const size_t length = inside ? strnlen(start, room) : 0;
    if (!inside || length == room) {
      throw ToolError(std::string("information block: the ") + kBlockTextNames[i] +
                      " text at offset " + std::to_string(offset) + " does not lie inside it");
    }
    d.texts[i] = std::string(start, length);
  }
  return d;
}

}  // namespace tolvane::tool
