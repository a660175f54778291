// Conduit information blocks in global memory: building one to install a
// conduit, and reading one the library returns.
#pragma once

#include <tolvane/tolvane.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "admin/access/hive_access.h"

namespace tolvane::tool {

// The block's seven texts, in the order of its offset fields, by the names
// of the registry values they stand for.
inline constexpr std::array<const char*, 7> kBlockTextNames = {
    store::kConduitValue,  store::kDirectoryValue, store::kFileValue,       store::kRemoteValue,
    store::kUsernameValue, store::kNameValue,      store::kInformationValue};

struct ConduitDescription {
  std::string creator;
  int32_t type = 0;  // 1..3 register under an Application key, others a Component key
  int32_t priority = 2;
  std::array<std::optional<std::string>, 7> texts;  // absent: offset -1
  // Header fields as read from a block (not used when building).
  int32_t version = TV_INFO_BLOCK_VERSION;
  int32_t size = 0;
};

// A global-memory handle that is freed when it goes out of scope.
class GlobalBlock {
 public:
  explicit GlobalBlock(TvMemHandle handle = nullptr) : handle_(handle) {}
  ~GlobalBlock() {
    if (handle_) GlobalFree(handle_);
  }
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  TvMemHandle get() const { return handle_; }
  TvMemHandle* location() { return &handle_; }

 private:
  TvMemHandle handle_;
};

// A block describing `d`: header, then each present text with its NUL, one
// after the other from offset 52. Throws a ToolError when global memory
// cannot be had. A creator text longer than seven characters is cut to
// seven (the library refuses it either way).
void buildInfoBlock(const ConduitDescription& d, GlobalBlock* block);

// The contents of a block. Throws a ToolError when the block cannot be
// locked, is shorter than its header, or has a text that does not lie,
// NUL-terminated, inside it.
ConduitDescription readInfoBlock(TvMemHandle handle);

}  // namespace tolvane::tool
