// The creator ID codec, the list searches and the ID-list fill.
#include "creator/creator_id.h"

#include <cstring>

namespace tolvane::creator {

namespace {

// The text form of an ID takes four characters and a NUL.
constexpr int32_t kCreatorTextBytes = 5;
// The creator field of a CreatorListEntry.
constexpr int32_t kEntryCreatorBytes = static_cast<int32_t>(sizeof(CreatorListEntry::creator));

}  // namespace

int32_t creatorIdToText(CreatorId id, char* buffer, const int32_t* size) noexcept {
  if (!buffer || !size) return TVERR_NULL_ARGUMENT;
  if (*size < kCreatorTextBytes) return TVERR_BUFFER_TOO_SMALL;
  for (int shift = 0; shift < 32; shift += 8) {
    if (((id >> shift) & 0xFFu) == 0) return TVERR_BAD_CREATOR;
  }
  // What "%c%c%c%c" writes: the four bytes, most significant first, and a
  // NUL.
  buffer[0] = static_cast<char>((id >> 24) & 0xFFu);
  buffer[1] = static_cast<char>((id >> 16) & 0xFFu);
  buffer[2] = static_cast<char>((id >> 8) & 0xFFu);
  buffer[3] = static_cast<char>(id & 0xFFu);
  buffer[4] = '\0';
  return 0;
}

int32_t textToCreatorId(const char* text, CreatorId* result) noexcept {
  if (!text || !result) return TVERR_NULL_ARGUMENT;
  // Counts at most five characters, so an unterminated long text is never
  // read past its fifth byte.
  size_t length = 0;
  while (length < kCreatorTextBytes && text[length] != '\0') ++length;
  if (length != 4) return TVERR_BAD_CREATOR;
  uint32_t id = 0;
  uint32_t weight = 1;
  for (int i = 3; i >= 0; --i) {
    const auto value = static_cast<int32_t>(static_cast<signed char>(text[i]));
    id += static_cast<uint32_t>(value) * weight;
    weight *= 256u;
  }
  *result = id;
  return 0;
}

int32_t indexOfCreatorId(CreatorId id, const ConduitRecord* list, int32_t count) noexcept {
  if (!list) return TVERR_NOT_FOUND;
  for (int32_t i = 0; i < count; ++i) {
    if (list[i].creator == id) return i;
  }
  return TVERR_NOT_FOUND;
}

int32_t indexOfCreatorText(const char* text, const ConduitRecord* list, int32_t count) noexcept {
  CreatorId id = 0;
  const int32_t rc = textToCreatorId(text, &id);
  if (rc != 0) return rc;
  return indexOfCreatorId(id, list, count);
}

int32_t fillCreatorIdList(CreatorListEntry* entries, int32_t* size, const ConduitRecord* list,
                          int32_t count) noexcept {
  if (!size) return TVERR_NULL_ARGUMENT;
  const int32_t n = (list && count > 0) ? count : 0;
  const int32_t capacity = *size;
  *size = n;
  if (capacity < n) return TVERR_BUFFER_TOO_SMALL;
  if (n > 0 && !entries) return TVERR_NULL_ARGUMENT;
  for (int32_t i = 0; i < n; ++i) {
    // A refused ID leaves this element's creator field as it was.
    (void)creatorIdToText(list[i].creator, entries[i].creator, &kEntryCreatorBytes);
    entries[i].kind = list[i].kind;
  }
  return 0;
}

}  // namespace tolvane::creator
