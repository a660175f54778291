// The conduit information block's layout on one side and a registration's
// values on the other: reading a caller's block safely into a description,
// building a new block from one, and reading and writing the registry values
// that a block carries. Used by ComponentKeyStore's installConduit and
// getConduitInfo (info_block.cpp).
//
// A block is a movable global-memory block (platform/global_memory.h): the
// 52-byte ConduitInfoBlock header of <tolvane/tolvane.h> followed by the
// NUL-terminated texts its seven offsets point at. Every function here
// unlocks what it locked before it returns, also on failure.
#pragma once

#include <tolvane/tolvane.h>

#include <cstdint>
#include <string>

#include "creator/creator_id.h"
#include "registry/registry_calls.h"

namespace tolvane::store::info {

// The seven texts of a block, in the order of their offset fields and of
// the text area of a built block.
enum TextSlot : int {
  kConduit,
  kDirectory,
  kFile,
  kRemote,
  kUsername,
  kName,
  kInformation,
  kTextCount
};

// The registry value behind each slot ("Conduit", "Directory", "File0",
// "Remote0", "Username", "Name", "Information").
const char* textValueName(TextSlot slot);

// One text of a description. `storedLength` is the size of the registry
// value's data in bytes (for a text read from a block, its length + 1).
struct InfoText {
  bool present = false;
  std::string text;
  uint32_t storedLength = 0;
};

// A whole conduit description as a block carries it. The defaults are those
// of a registration that holds none of the values.
struct ConduitInfo {
  int32_t type = KIND_COMPONENT;
  creator::CreatorId creator = 0;
  uint32_t priority = 2;
  InfoText texts[kTextCount];
};

// Reads the caller's block into `out` without reading outside its
// allocation (the allocator's size of the handle). The block stays the
// caller's and is unlocked again before the return. Results:
//   0;
//   TVERR_BAD_HANDLE: a null handle; a block smaller than the header; an
//     offset other than -1 that does not lie inside the block; a text whose
//     NUL is not inside the block;
//   TVERR_NO_MEMORY: the block cannot be locked;
//   TVERR_BAD_CREATOR: the creator field holds no NUL within its 8 bytes, or
//     a text that is not four characters long.
// `out` is complete only on 0.
int32_t readInfoBlock(TvMemHandle handle, ConduitInfo* out);

// Allocates a new zero-filled block for `info` and fills it: version 100,
// size 52 + the sum of (stored length + 2) over the present texts, the
// type, the creator's text (all zero for an ID with a zero byte), the
// priority and the present non-empty texts one after another from offset
// 52 (offset -1 for the others). The handle is stored in *location as soon
// as it exists; the caller owns it from then on. Results: 0;
// TVERR_NO_MEMORY with *location null (allocation or lock failed; a block
// that could not be locked is freed); TVERR_NULL_ARGUMENT for a null
// `location` (nothing allocated).
int32_t buildInfoBlock(const ConduitInfo& info, TvMemHandle* location);

// Reads the values a block carries from the open key by the value search
// (registry::forEachReadableValue), which ends at the first value that does
// not fit its buffers. Values it lacks keep
// the defaults of ConduitInfo; `out->type` is not touched. Never fails.
void readInfoValues(registry::RegKey key, ConduitInfo* out);

// 0 when every present text can be stored and read back whole (fewer than
// 512 characters); TVERR_WRITE_FAILED otherwise. Checked before an install
// touches any key.
int32_t checkInfoTexts(const ConduitInfo& info);

// Writes "Creator", "Priority" and the present texts (an empty text as the
// empty value) in the order Conduit, Directory, File0, Remote0, Name,
// Information, Username. Stops at the first write that fails and returns
// its code (TVERR_WRITE_FAILED); 0 when all were written.
int32_t writeInfoValues(registry::RegKey key, const ConduitInfo& info);

}  // namespace tolvane::store::info
