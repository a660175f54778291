// Creator identifiers: the codec between a 32-bit creator ID and its
// four-character text, the record that stands for one listed registration or
// desktop module, the searches over a list of such records, and the fill of
// the caller's ID-list array. Every conversion in the library goes through
// creatorIdToText and textToCreatorId, so that installs, searches and the
// exported conversions agree byte for byte.
#pragma once

#include <tolvane/tolvane.h>

#include <cstddef>
#include <cstdint>

namespace tolvane::creator {

// A creator ID; its text form is four characters, the first one in bits 24
// to 31.
using CreatorId = uint32_t;

// One registration (or desktop module) as the store lists it. Plain data, 268
// bytes; lists of them live in the caller's own storage.
struct ConduitRecord {
  uint32_t creator;  // never 0 in a listed record
  uint32_t kind;     // KIND_COMPONENT or KIND_APPLICATION
  char name[256];    // the subkey's name under the product key, NUL-terminated
  int32_t index;     // the record's own position in its list
};

static_assert(sizeof(ConduitRecord) == 268);
static_assert(offsetof(ConduitRecord, creator) == 0);
static_assert(offsetof(ConduitRecord, kind) == 4);
static_assert(offsetof(ConduitRecord, name) == 8);
static_assert(offsetof(ConduitRecord, index) == 264);

// The capacity of every registration and desktop-module list.
inline constexpr int32_t kRecordListCapacity = 100;

// The layouts shared with callers across the C boundary.
static_assert(sizeof(CreatorListEntry) == 12);
static_assert(offsetof(CreatorListEntry, creator) == 0);
static_assert(offsetof(CreatorListEntry, kind) == 8);

static_assert(sizeof(ConduitInfoBlock) == 52);
static_assert(offsetof(ConduitInfoBlock, version) == 0);
static_assert(offsetof(ConduitInfoBlock, size) == 4);
static_assert(offsetof(ConduitInfoBlock, type) == 8);
static_assert(offsetof(ConduitInfoBlock, creator) == 12);
static_assert(offsetof(ConduitInfoBlock, priority) == 20);
static_assert(offsetof(ConduitInfoBlock, conduitOffset) == 24);
static_assert(offsetof(ConduitInfoBlock, directoryOffset) == 28);
static_assert(offsetof(ConduitInfoBlock, fileOffset) == 32);
static_assert(offsetof(ConduitInfoBlock, remoteOffset) == 36);
static_assert(offsetof(ConduitInfoBlock, usernameOffset) == 40);
static_assert(offsetof(ConduitInfoBlock, nameOffset) == 44);
static_assert(offsetof(ConduitInfoBlock, informationOffset) == 48);

// Writes the four characters of `id` and a NUL (5 bytes) into `buffer`.
// *size is the buffer's capacity in bytes; it is read, never written.
// Results: 0; TVERR_BUFFER_TOO_SMALL when *size is below 5;
// TVERR_BAD_CREATOR when a byte of `id` is 0; TVERR_NULL_ARGUMENT when
// `buffer` or `size` is null. Nothing is written unless the result is 0.
int32_t creatorIdToText(CreatorId id, char* buffer, const int32_t* size) noexcept;

// Converts a text of exactly four characters into *result. Each character
// counts as a signed 8-bit number, so a byte of 0x80 or above lowers the byte
// above it by one ("abc\xE9" gives 0x616262E9). Results: 0;
// TVERR_BAD_CREATOR when the text is not four characters long;
// TVERR_NULL_ARGUMENT when `text` or `result` is null. *result is written
// only on success.
int32_t textToCreatorId(const char* text, CreatorId* result) noexcept;

// The first position below `count` whose record carries `id`, or
// TVERR_NOT_FOUND (also for a count of 0 or less, or a null list).
int32_t indexOfCreatorId(CreatorId id, const ConduitRecord* list, int32_t count) noexcept;

// textToCreatorId on `text`, then indexOfCreatorId. A failed conversion's
// code is returned before any search.
int32_t indexOfCreatorText(const char* text, const ConduitRecord* list, int32_t count) noexcept;

// Fills the caller's ID-list array from the first `count` records of `list`.
// *size is the array's capacity in elements on entry and `count` on return.
// Results: 0; TVERR_BUFFER_TOO_SMALL when the capacity is below `count` (no
// element written); TVERR_NULL_ARGUMENT when `size` is null (nothing touched)
// or when `entries` is null and there is an element to write. Each element
// gets the creator's text in the first 5 bytes of its creator field (the last
// 3 bytes are left alone; a creator with a zero byte leaves the whole field
// alone) and the record's kind. A null `list`, or a negative count, counts
// as an empty list.
int32_t fillCreatorIdList(CreatorListEntry* entries, int32_t* size, const ConduitRecord* list,
                          int32_t count) noexcept;

}  // namespace tolvane::creator
