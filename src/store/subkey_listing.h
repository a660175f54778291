// The listings of the product key's subkeys that every by-creator call goes
// through: conduit registrations ("Component..." keys, then "Application..."
// keys) and desktop modules ("UiModule..." keys), made in one walk of the
// product key and one "Creator" read per qualifying subkey.
//
// A listing is kept, and handed out again instead of a new walk, only while
// it is certain to equal what a new walk would give:
// - inside a unit whose registry gives a change stamp, while the stamp is the
//   one the listing was made at (registry::unitChangeStamp): across calls;
// - otherwise inside the unit it was made in, while nothing was written
//   (registry::unitWriteMark): the store's repeat listing within one call.
// Outside a unit nothing is kept. The lists live inside this object (no heap
// once its buffers have grown); a list handed out stays as it is until the
// next listing of the same kind is asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "creator/creator_id.h"

namespace tolvane::store {

using creator::ConduitRecord;
using creator::CreatorId;

// Fills `record` as the listing at `position`: `name` has `length` (at most
// 255) characters.
void fillRecord(ConduitRecord& record, CreatorId id, uint32_t kind, const char* name, size_t length,
                int32_t position);

// Copies `count` records: each one's fields and its name up to its NUL (the
// rest of a name field means nothing).
void copyRecords(ConduitRecord* to, const ConduitRecord* from, int32_t count);

// A listing as listRecords(list, 100, 0) or listModules(list, 100, 0) gives
// it, with an index from creator to position.
class RecordList {
 public:
  RecordList();
  // The position of `id` among the records, or TVERR_NOT_FOUND.
  int32_t find(CreatorId id) const;
  void clear();
  // Lists one qualifying subkey: a creator already listed keeps its position
  // and takes this subkey's name and kind; a new one takes the next position
  // while there is room. `name` has `length` (at most 255) characters.
  void place(CreatorId id, uint32_t kind, const char* name, size_t length);

  ConduitRecord records[creator::kRecordListCapacity];
  int32_t count = 0;

 private:
  static constexpr uint32_t kSlots = 256;  // a power of two, over twice the capacity
  uint32_t slotCreator_[kSlots];           // 0: free (a listed creator is never 0)
  int32_t slotPosition_[kSlots];
};

class SubkeyListing {
 public:
  enum Kind { kRegistrations, kModules };

  SubkeyListing();
  SubkeyListing(const SubkeyListing&) = delete;
  SubkeyListing& operator=(const SubkeyListing&) = delete;

  // The listing of `kind` under `productPath` as a new walk would give it
  // now: the kept one when that is certain to be the same, else a new one.
  // Both kinds come from one walk when the registry gives a change stamp.
  const RecordList& current(Kind kind, const std::string& productPath);
  // Counts up every time the listing of `kind` changes (made anew, or an own
  // change brought into it).
  uint64_t generation(Kind kind) const { return kept_[kind].generation; }

  // The library's own write of the value `valueName` (to any key, which it
  // may have created): a listing kept at the stamp just before the write
  // (`stampBefore`, from stampOfCurrent) stays kept when the value's name
  // sorts after "Creator" in the registry's value order. The value search
  // for "Creator" stops at "Creator" and never reaches such a value, and a
  // key it creates holds no "Creator", so the write changes no listing.
  // Call only after a write that succeeded.
  uint64_t stampOfCurrent() const;
  void keepAfterOwnWrite(uint64_t stampBefore, const char* valueName);

  // The library's own changes of the product key's subkeys, brought into
  // the kept listings instead of a new walk. Each takes the stamp from
  // stampOfCurrent just before the change and is called only after the
  // change succeeded; `name` is the subkey's name under the product key.
  // They work only where the registry gives a stamp, and both listings were
  // made by one walk at that stamp; otherwise the listings are simply no
  // longer kept. A registry that gives a stamp enumerates subkeys in the
  // order of their names with ASCII letters lower-cased, so a new key's
  // place is known.
  // - ownKeyCreated: the key was created, empty.
  // - ownCreatorWritten: the 32-bit value "Creator" = `id` was written to
  //   the key. Known only for a key created empty in the same chain, or one
  //   whose "Creator" the value search already reached (a value written
  //   after "Creator" keeps neither from being true).
  // - ownKeyDeleted: the key was deleted.
  void ownKeyCreated(uint64_t stampBefore, const std::string& name);
  void ownCreatorWritten(uint64_t stampBefore, const std::string& name, CreatorId id);
  void ownKeyDeleted(uint64_t stampBefore, const char* name);

  // The smallest number N for which no subkey of `productPath` is named
  // `prefix` N (decimal, without leading zeros; ASCII letters without regard
  // to case), known from the subkeys of the last walk where both listings
  // are kept at the stamp now and `prefix` is one of the three prefixes;
  // else -1 (then the caller has to look).
  int32_t firstFreeNumber(const std::string& productPath, const std::string& prefix) const;

  // Calls `visit(id, kind, name, length)` for every subkey of `productPath`
  // with the prefix of `kind` (both registration prefixes, the "Component"
  // ones first) and a non-zero "Creator", in listing order.
  template <class Visit>
  void walk(Kind kind, const std::string& productPath, Visit&& visit);

 private:
  struct Kept {
    RecordList list;
    std::string productPath;
    uint64_t stamp = 0;
    uint64_t mark = 0;
    uint64_t pathMark = 0;  // the write mark productPath was last compared at
    uint64_t generation = 0;
  };
  // A qualifying subkey of the last walk: its name in names_, its group
  // (0 "Component", 1 "Application", 2 "UiModule").
  struct Found {
    uint32_t offset;
    uint16_t length;
    uint8_t group;
    // Known only while entriesStamp_ is current: the subkey's "Creator"
    // (0 when not listed), and whether it was created empty in the chain of
    // own writes since (no value sorting before "Creator" in it).
    bool empty;
    CreatorId creator;
  };

  bool stillCurrent(Kept& kept, const std::string& productPath) const;
  // Walks the product key once, collecting the subkeys of the groups asked
  // for (bit g for group g).
  void collect(const std::string& productPath, unsigned groups);
  // The "Creator" of a collected subkey, 0 when absent or unreadable.
  CreatorId creatorOf(const std::string& productPath, const Found& found);
  // Calls `visit(id, group, name, length)` for every collected subkey with
  // a non-zero "Creator", group by group in listing order.
  template <class Visit>
  void visitCollected(const std::string& productPath, Visit&& visit);
  void relist(unsigned kinds, const std::string& productPath);
  // True when both listings and the collected subkeys are those of one
  // walk at `stamp` (not 0).
  bool entriesAt(uint64_t stamp) const;
  // Places the collected subkeys with a "Creator" into the listings.
  void placeCollected();
  // Lists both kinds again from the collected subkeys, and keeps them, with
  // the subkeys, at the registry's stamp now.
  void rebuildFromEntries();
  // Packs the names of the collected subkeys when deleted ones take up
  // more room than the live ones.
  void compactNames();
  // The collected subkey named `name` (ASCII letters without regard to
  // case), or null.
  Found* entryNamed(const char* name, size_t length);

  Kept kept_[2];
  std::vector<char> names_;
  std::vector<char> spareNames_;
  std::vector<Found> found_;
  uint64_t entriesStamp_ = 0;
  std::string keyPath_;
};

template <class Visit>
void SubkeyListing::visitCollected(const std::string& productPath, Visit&& visit) {
  for (uint8_t group = 0; group < 3; ++group) {
    for (const Found& found : found_) {
      if (found.group != group) continue;
      const CreatorId id = creatorOf(productPath, found);
      if (id != 0) visit(id, group, &names_[found.offset], found.length);
    }
  }
}

template <class Visit>
void SubkeyListing::walk(Kind kind, const std::string& productPath, Visit&& visit) {
  collect(productPath, kind == kRegistrations ? 3u : 4u);
  visitCollected(productPath, [&](CreatorId id, uint8_t group, const char* name, size_t length) {
    visit(id, group == 0 ? 0u : 1u, name, length);
  });
}

}  // namespace tolvane::store
