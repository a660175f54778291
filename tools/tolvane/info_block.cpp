// The conduit information block built and read through the public
// ConduitInfoBlock header (52 bytes), then the texts.
#include "info_block.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "errors.h"

namespace tolvane::tool {

namespace {

// Converts between a ConduitDescription and one flat piece of global memory, in which a fixed
// header finds each text by its byte offset. Building and reading both walk kTextOffsets by index,
// so that table, the texts array and the name table must keep one order. Both hold the memory
// through Lock and copy the header whole; reading checks each offset before it touches the text
// behind it.
static_assert(sizeof(ConduitInfoBlock) == TV_INFO_HEADER_SIZE);

// The header's text offsets, in the order of ConduitDescription::texts.
constexpr int32_t ConduitInfoBlock::*kTextOffsets[] = {
    &ConduitInfoBlock::conduitOffset,     &ConduitInfoBlock::directoryOffset,
    &ConduitInfoBlock::fileOffset,        &ConduitInfoBlock::remoteOffset,
    &ConduitInfoBlock::usernameOffset,    &ConduitInfoBlock::nameOffset,
    &ConduitInfoBlock::informationOffset,
};
// Catches a table of the wrong length only; two entries in swapped order would still compile.
static_assert(std::size(kTextOffsets) == kBlockTextNames.size());

// Locks a handle for the length of a scope.
class Lock {
 public:
  // A failed GlobalLock leaves p_ null, so callers test bytes() first and the destructor unlocks
  // only what was locked.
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
  // Texts of 4 and 6 characters give 52 + 5 + 7 = 64 bytes; an absent text takes no room.
  for (const auto& t : d.texts) {
    if (t) size += t->size() + 1;
  }
  *block->location() = GlobalAlloc(GHND, size);
  if (!block->get()) throw ToolError(failureLine("information block", TVERR_NO_MEMORY), 0);
  // The lock ends with this function, before the caller's GlobalBlock can free the handle.
  Lock lock(block->get());
  uint8_t* b = lock.bytes();
  if (!b) throw ToolError(failureLine("information block", TVERR_NO_MEMORY), 0);
  ConduitInfoBlock header{};
  header.version = TV_INFO_BLOCK_VERSION;
  header.size = static_cast<int32_t>(size);
  header.type = d.type;
  std::memcpy(header.creator, d.creator.data(), std::min<size_t>(d.creator.size(), 7));
  header.priority = d.priority;
  size_t cursor = TV_INFO_HEADER_SIZE;
  for (size_t i = 0; i < d.texts.size(); ++i) {
    if (!d.texts[i]) {
      header.*kTextOffsets[i] = -1;
      continue;
    }
    // With those two texts the offsets are 52 and 57, and the cursor ends at 64, the size
    // allocated.
    header.*kTextOffsets[i] = static_cast<int32_t>(cursor);
    std::memcpy(b + cursor, d.texts[i]->data(), d.texts[i]->size());
    // GHND memory starts zeroed, so skipping one byte leaves the terminator in place.
    cursor += d.texts[i]->size() + 1;  // the NUL is already there
  }
  std::memcpy(b, &header, sizeof header);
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
  ConduitInfoBlock header;
  std::memcpy(&header, b, sizeof header);
  ConduitDescription d;
  d.version = header.version;
  d.size = header.size;
  d.type = header.type;
  // The bounded length copes with a creator field that is full and has no NUL.
  d.creator.assign(header.creator, strnlen(header.creator, sizeof header.creator));
  d.priority = header.priority;
  for (size_t i = 0; i < d.texts.size(); ++i) {
    const int32_t offset = header.*kTextOffsets[i];
    if (offset == -1) continue;
    // The signed comparison comes first, so a negative offset is refused before the cast could
    // turn it into a huge number.
    const bool inside = offset >= static_cast<int32_t>(TV_INFO_HEADER_SIZE) &&
                        static_cast<size_t>(offset) < allocated;
    const char* start = inside ? reinterpret_cast<const char*>(b) + offset : nullptr;
    const size_t room = inside ? allocated - static_cast<size_t>(offset) : 0;
    const size_t length = inside ? strnlen(start, room) : 0;
    // A length equal to the room means no NUL was found before the end of the allocation. At
    // offset 57 of 64 there are 7 bytes, so at most six characters fit.
    if (!inside || length == room) {
      throw ToolError(std::string("information block: the ") + kBlockTextNames[i] +
                      " text at offset " + std::to_string(offset) + " does not lie inside it");
    }
    d.texts[i] = std::string(start, length);
  }
  return d;
}

}  // namespace tolvane::tool
