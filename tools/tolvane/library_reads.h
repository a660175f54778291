// Reading texts and creator lists out of the library's exports, whatever
// their length: the caller-buffer rules of the getters, handled once.
#pragma once

#include <tolvane/tolvane.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::tool {

// A getter of the text-read rule: (buffer, size) -> result code; *size is
// the capacity on entry and the stored size (with the NUL) on success or the
// size needed on TVERR_BUFFER_TOO_SMALL.
using TextGetter = std::function<int32_t(char* buffer, int32_t* size)>;

struct TextRead {
  int32_t rc = 0;
  std::string text;  // set only when rc >= 0
};

// Calls the getter with a buffer large enough for the stored text (growing
// it once when told the size needed; at most 65535 bytes, the largest
// capacity the getters take).
TextRead readText(const TextGetter& getter);

// The text, or nothing when the value is absent (TVERR_VALUE_MISSING). Any
// other failure is thrown as a ToolError naming `subject`.
std::optional<std::string> readOptionalText(const TextGetter& getter, const std::string& subject);

// A creator-list export: TvGetCreatorIDList or UiGetCreatorIDList.
using ListGetter = int32_t (*)(CreatorListEntry* list, int32_t* size);

// Every entry of the list, in list order; failures thrown naming `subject`.
std::vector<CreatorListEntry> readCreatorList(ListGetter getter, const std::string& subject);

// The four characters of an entry.
std::string creatorOf(const CreatorListEntry& entry);

// The registration's key path (TvGetCreatorRegPath), relative to the
// current user's root.
std::string conduitKeyPath(const std::string& creator);

// The last name of a key path ("Component0" of "...\Quendel\Component0").
std::string lastKeyName(const std::string& path);

}  // namespace tolvane::tool
