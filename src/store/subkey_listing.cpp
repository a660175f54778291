// The one-walk listings of the product key and the rule for keeping them.
#include "store/subkey_listing.h"

#include <tolvane/tolvane.h>

#include <cstring>

#include "registry/call_scope.h"
#include "registry/primitives.h"
#include "store/value_names.h"

namespace tolvane::store {

namespace {

// The walk fetches subkey names of up to 259 characters; a record's name
// field takes at most 255 of them.
constexpr uint32_t kSubkeyNameChars = 260;
constexpr size_t kRecordNameChars = sizeof(ConduitRecord{}.name) - 1;

struct Prefix {
  const char* text;
  size_t length;
};
// The groups of subkeys, in listing order.
constexpr Prefix kPrefixes[3] = {{kComponentPrefix, sizeof kComponentPrefix - 1},
                                 {kApplicationPrefix, sizeof kApplicationPrefix - 1},
                                 {kModulePrefix, sizeof kModulePrefix - 1}};

bool hasPrefix(const char* name, size_t length, const Prefix& prefix) {
  return registry::nameStartsWith(name, length, prefix.text, prefix.length);
}

// True when the value name sorts after "creator" once ASCII letters are
// lower-cased (the order of a registry that gives a change stamp).
bool sortsAfterCreator(const char* name) {
  static constexpr char kFolded[] = "creator";
  for (size_t i = 0;; ++i) {
    const unsigned char a =
        static_cast<unsigned char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]);
    const unsigned char b = static_cast<unsigned char>(kFolded[i]);
    if (b == 0) return a != 0;  // "creator" is a proper prefix: sorts after
    if (a != b) return a > b;
  }
}

unsigned char folded(char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

// True when `a` sorts before `b` once ASCII letters are lower-cased, a
// shorter name first on a common beginning (the registry's subkey order).
bool foldedLess(const char* a, size_t aLength, const char* b, size_t bLength) {
  const size_t n = aLength < bLength ? aLength : bLength;
  for (size_t i = 0; i < n; ++i)
    if (folded(a[i]) != folded(b[i])) return folded(a[i]) < folded(b[i]);
  return aLength < bLength;
}

uint32_t slotOf(CreatorId id) {
  return (id * 2654435761u) >> 24;
}

}  // namespace

void fillRecord(ConduitRecord& record, CreatorId id, uint32_t kind, const char* name, size_t length,
                int32_t position) {
  record.creator = id;
  record.kind = kind;
  std::memcpy(record.name, name, length);
  record.name[length] = '\0';
  record.index = position;
}

void copyRecords(ConduitRecord* to, const ConduitRecord* from, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    to[i].creator = from[i].creator;
    to[i].kind = from[i].kind;
    to[i].index = from[i].index;
    std::memcpy(to[i].name, from[i].name, strnlen(from[i].name, sizeof from[i].name - 1) + 1);
  }
}

RecordList::RecordList() {
  clear();
}

void RecordList::clear() {
  count = 0;
  std::memset(slotCreator_, 0, sizeof slotCreator_);
}

int32_t RecordList::find(CreatorId id) const {
  if (id == 0) return TVERR_NOT_FOUND;
  for (uint32_t slot = slotOf(id);; slot = (slot + 1) & (kSlots - 1)) {
    if (slotCreator_[slot] == id) return slotPosition_[slot];
    if (slotCreator_[slot] == 0) return TVERR_NOT_FOUND;
  }
}

void RecordList::place(CreatorId id, uint32_t kind, const char* name, size_t length) {
  uint32_t slot = slotOf(id);
  while (slotCreator_[slot] != 0 && slotCreator_[slot] != id) slot = (slot + 1) & (kSlots - 1);
  int32_t position;
  if (slotCreator_[slot] == id) {
    position = slotPosition_[slot];
  } else {
    if (count >= creator::kRecordListCapacity) return;
    position = count++;
    slotCreator_[slot] = id;
    slotPosition_[slot] = position;
  }
  fillRecord(records[position], id, kind, name, length, position);
}

SubkeyListing::SubkeyListing() = default;

bool SubkeyListing::stillCurrent(Kept& kept, const std::string& productPath) const {
  const uint64_t stamp = registry::unitChangeStamp();
  const uint64_t mark = registry::unitWriteMark();
  const bool same = (stamp != 0 && stamp == kept.stamp) || (kept.mark != 0 && mark == kept.mark);
  if (!same) return false;
  // The path compared once stands within the unit while nothing is written.
  if (mark != 0 && mark == kept.pathMark) return true;
  if (kept.productPath != productPath) return false;
  kept.pathMark = mark;
  return true;
}

const RecordList& SubkeyListing::current(Kind kind, const std::string& productPath) {
  if (!stillCurrent(kept_[kind], productPath)) {
    // With a stamp both listings can be kept, so both come from this walk.
    const bool both = registry::unitChangeStamp() != 0;
    relist(both ? 3u : (1u << kind), productPath);
  }
  return kept_[kind].list;
}

void SubkeyListing::relist(unsigned kinds, const std::string& productPath) {
  const uint64_t stampBefore = registry::unitChangeStamp();
  const unsigned groups = ((kinds & 1u) ? 3u : 0u) | ((kinds & 2u) ? 4u : 0u);
  collect(productPath, groups);
  for (Found& found : found_) found.creator = creatorOf(productPath, found);
  for (unsigned kind = 0; kind < 2; ++kind)
    if (kinds & (1u << kind)) kept_[kind].list.clear();
  placeCollected();
  // The stamp is trusted only when the walk itself saw no change.
  const uint64_t stamp = registry::unitChangeStamp() == stampBefore ? stampBefore : 0;
  entriesStamp_ = kinds == 3u ? stamp : 0;
  for (unsigned kind = 0; kind < 2; ++kind) {
    if (!(kinds & (1u << kind))) continue;
    Kept& kept = kept_[kind];
    kept.productPath = productPath;
    kept.pathMark = 0;
    kept.stamp = stamp;
    kept.mark = registry::unitWriteMark();
    ++kept.generation;
  }
}

uint64_t SubkeyListing::stampOfCurrent() const {
  const uint64_t stamp = registry::unitChangeStamp();
  for (const Kept& kept : kept_)
    if (stamp != 0 && stamp == kept.stamp) return stamp;
  return 0;
}

void SubkeyListing::keepAfterOwnWrite(uint64_t stampBefore, const char* valueName) {
  if (stampBefore == 0 || valueName == nullptr || !sortsAfterCreator(valueName)) return;
  const uint64_t now = registry::unitChangeStamp();
  if (entriesStamp_ == stampBefore) entriesStamp_ = now;
  for (Kept& kept : kept_)
    if (kept.stamp == stampBefore) kept.stamp = now;
}

void SubkeyListing::placeCollected() {
  for (uint8_t group = 0; group < 3; ++group) {
    RecordList& list = kept_[group == 2 ? kModules : kRegistrations].list;
    for (const Found& found : found_)
      if (found.group == group && found.creator != 0)
        list.place(found.creator, group == 0 ? 0u : 1u, &names_[found.offset], found.length);
  }
}

bool SubkeyListing::entriesAt(uint64_t stamp) const {
  return stamp != 0 && entriesStamp_ == stamp && kept_[0].stamp == stamp && kept_[1].stamp == stamp;
}

void SubkeyListing::rebuildFromEntries() {
  kept_[0].list.clear();
  kept_[1].list.clear();
  placeCollected();
  const uint64_t now = registry::unitChangeStamp();
  entriesStamp_ = now;
  for (Kept& kept : kept_) {
    kept.stamp = now;
    ++kept.generation;
  }
}

SubkeyListing::Found* SubkeyListing::entryNamed(const char* name, size_t length) {
  for (Found& found : found_) {
    if (found.length == length &&
        registry::nameStartsWith(&names_[found.offset], length, name, length))
      return &found;
  }
  return nullptr;
}

void SubkeyListing::ownKeyCreated(uint64_t stampBefore, const std::string& name) {
  if (!entriesAt(stampBefore) || name.empty() || name.size() > kRecordNameChars ||
      name.find('\\') != std::string::npos)
    return;
  uint8_t group = 3;
  for (uint8_t g = 0; g < 3; ++g)
    if (hasPrefix(name.data(), name.size(), kPrefixes[g])) group = g;
  if (group < 3) {
    if (entryNamed(name.data(), name.size())) return;  // not new after all: a new walk
    // Its place in enumeration order: before the first name that sorts
    // after it.
    size_t at = 0;
    while (at < found_.size() &&
           foldedLess(&names_[found_[at].offset], found_[at].length, name.data(), name.size()))
      ++at;
    const Found entry{static_cast<uint32_t>(names_.size()), static_cast<uint16_t>(name.size()),
                      group, true, 0};
    names_.insert(names_.end(), name.begin(), name.end());
    found_.insert(found_.begin() + static_cast<std::ptrdiff_t>(at), entry);
    compactNames();
  }
  // An empty key is listed by neither listing.
  const uint64_t now = registry::unitChangeStamp();
  entriesStamp_ = now;
  for (Kept& kept : kept_) kept.stamp = now;
}

// The names of deleted entries stay in names_ until the next walk; a long
// run of installs and removals without one packs the live names anew, so
// that the buffer never holds more than twice what they need.
void SubkeyListing::compactNames() {
  size_t live = 0;
  for (const Found& found : found_) live += found.length;
  if (names_.size() <= 2 * live + 4096) return;
  // Into the spare buffer, whose room stays from one packing to the next.
  std::vector<char>& packed = spareNames_;
  packed.clear();
  for (Found& found : found_) {
    const uint32_t offset = static_cast<uint32_t>(packed.size());
    packed.insert(packed.end(), names_.begin() + found.offset,
                  names_.begin() + found.offset + found.length);
    found.offset = offset;
  }
  names_.swap(packed);
}

void SubkeyListing::ownCreatorWritten(uint64_t stampBefore, const std::string& name, CreatorId id) {
  if (!entriesAt(stampBefore)) return;
  Found* found = entryNamed(name.data(), name.size());
  if (!found) {
    // Not a subkey either listing looks at.
    if (name.find('\\') != std::string::npos) return;
    bool qualifies = false;
    for (const Prefix& prefix : kPrefixes)
      qualifies = qualifies || hasPrefix(name.data(), name.size(), prefix);
    if (qualifies) return;
    const uint64_t now = registry::unitChangeStamp();
    entriesStamp_ = now;
    for (Kept& kept : kept_) kept.stamp = now;
    return;
  }
  if (!found->empty && found->creator == 0) return;  // what the search meets first is unknown
  found->creator = id;
  found->empty = false;
  rebuildFromEntries();
}

void SubkeyListing::ownKeyDeleted(uint64_t stampBefore, const char* name) {
  if (!entriesAt(stampBefore) || name == nullptr) return;
  const size_t length = std::strlen(name);
  if (std::memchr(name, '\\', length)) return;
  if (Found* found = entryNamed(name, length))
    found_.erase(found_.begin() + (found - found_.data()));
  rebuildFromEntries();
}

int32_t SubkeyListing::firstFreeNumber(const std::string& productPath,
                                       const std::string& prefix) const {
  if (!entriesAt(registry::unitChangeStamp()) || kept_[0].productPath != productPath) return -1;
  uint8_t group = 3;
  for (uint8_t g = 0; g < 3; ++g)
    if (prefix.size() == kPrefixes[g].length &&
        hasPrefix(prefix.data(), prefix.size(), kPrefixes[g]))
      group = g;
  if (group == 3) return -1;
  // Numbers up to the count of subkeys: one of them is free.
  std::vector<bool> taken(found_.size() + 1, false);
  for (const Found& found : found_) {
    if (found.group != group) continue;
    const char* digits = &names_[found.offset] + prefix.size();
    const size_t length = found.length - prefix.size();
    if (length == 0 || length > 9 || (digits[0] == '0' && length > 1)) continue;
    size_t number = 0;
    bool decimal = true;
    for (size_t i = 0; i < length && decimal; ++i) {
      decimal = digits[i] >= '0' && digits[i] <= '9';
      number = number * 10 + static_cast<size_t>(digits[i] - '0');
    }
    if (decimal && number < taken.size()) taken[number] = true;
  }
  size_t free = 0;
  while (taken[free]) ++free;
  return static_cast<int32_t>(free);
}

void SubkeyListing::collect(const std::string& productPath, unsigned groups) {
  entriesStamp_ = 0;
  names_.clear();
  found_.clear();
  registry::RegKey key = nullptr;
  if (registry::openKey(productPath.c_str(), &key, false) != 0) return;
  char fetched[kSubkeyNameChars];
  for (uint32_t index = 0;; ++index) {
    uint32_t reported = kSubkeyNameChars;
    if (registry::regEnumKey(key, index, fetched, &reported) != platform::kRegOk) break;
    // The name up to its NUL, looked for only up to just past the length
    // the registry reports.
    const size_t span = reported < kSubkeyNameChars ? reported + 1 : kSubkeyNameChars;
    const void* nul = std::memchr(fetched, 0, span);
    const size_t length =
        nul ? static_cast<size_t>(static_cast<const char*>(nul) - fetched) : span - 1;
    if (length > kRecordNameChars) continue;
    for (uint8_t group = 0; group < 3; ++group) {
      if (!(groups & (1u << group)) || !hasPrefix(fetched, length, kPrefixes[group])) continue;
      found_.push_back(
          {static_cast<uint32_t>(names_.size()), static_cast<uint16_t>(length), group, false, 0});
      names_.insert(names_.end(), fetched, fetched + length);
      break;
    }
  }
  registry::regCloseKey(key);
}

CreatorId SubkeyListing::creatorOf(const std::string& productPath, const Found& found) {
  keyPath_.assign(productPath).append(1, '\\').append(&names_[found.offset], found.length);
  uint32_t id = 0;
  if (registry::readDwordAtPath(keyPath_.c_str(), kCreatorValue, &id, 0) != 0) return 0;
  return id;
}

}  // namespace tolvane::store
