// Conduit registrations of the store in use: the key paths, the listing of
// "Component" and "Application" subkeys into a record list, the store's own
// list and its position check, install by creator, kind, removal by
// position and by conduit library name, and the numbering of new keys.
//
// Every operation opens the keys it needs and closes them before it
// returns. The state kept is the store's own list and count, overwritten by
// the next refresh, and the listings the store keeps while they are certain
// to be current (subkey_listing.h). The product key path, the listing and
// the numbering are always reached through the interface.
#include <tolvane/tolvane.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "registry/call_scope.h"
#include "registry/primitives.h"
#include "store/component_key_store.h"
#include "store/value_names.h"

namespace tolvane::store {

static_assert(creator::kRecordListCapacity == TV_LIST_MAX, "the list length the header documents");

namespace {

// The buffer the conduit library name is read into when removing by name.
constexpr int32_t kConduitNameBytes = 256;

bool hasPrefix(const std::string& name, const char* prefix) {
  return registry::nameStartsWith(name.data(), name.size(), prefix, std::strlen(prefix));
}

bool isRegistrationName(const std::string& name) {
  return hasPrefix(name, kComponentPrefix) || hasPrefix(name, kApplicationPrefix);
}

}  // namespace

void ComponentKeyStore::getVendorKeyPath(std::string& path) {
  path = kVendorKeyPath;
}

void ComponentKeyStore::getProductKeyPath(std::string& path) {
  path.assign(kProductKeyPath, sizeof kProductKeyPath - 1);
}

const std::string& ComponentKeyStore::recordKeyPath(const ConduitRecord& record) {
  getProductKeyPath(keyPath_);
  const void* nul = std::memchr(record.name, 0, sizeof record.name);
  const size_t length =
      nul ? static_cast<size_t>(static_cast<const char*>(nul) - record.name) : sizeof record.name;
  keyPath_ += '\\';
  keyPath_.append(record.name, length);
  return keyPath_;
}

std::string ComponentKeyStore::installBasePath(int32_t type) {
  std::string path;
  getProductKeyPath(path);
  path += '\\';
  path += (type >= 1 && type <= 3) ? kApplicationPrefix : kComponentPrefix;
  return path;
}

// Within one unit, while nothing is written, the product key path fetched
// once stands.
const RecordList& ComponentKeyStore::currentList(SubkeyListing::Kind kind) {
  const uint64_t mark = registry::unitWriteMark();
  if (mark == 0 || mark != productPathMark_) {
    getProductKeyPath(productPath_);
    productPathMark_ = mark;
  }
  return listing_.current(kind, productPath_);
}

const RecordList* ComponentKeyStore::currentRegistrations() {
  return &currentList(SubkeyListing::kRegistrations);
}

const RecordList* ComponentKeyStore::currentModules() {
  return &currentList(SubkeyListing::kModules);
}

// A null list or a capacity below 1 takes no record; a negative start counts
// as 0. Only positions below the capacity are read or written: a new creator
// found when the list is full is left out, and the walk goes on so that
// later subkeys of creators already listed still update their records. A
// subkey name too long for a record's name field is passed over. Up to the
// capacity of 100, a listing from position 0 is the first records of the
// current listing; anything else is listed anew into the caller's list.
int32_t ComponentKeyStore::fillList(SubkeyListing::Kind kind, ConduitRecord* list, int32_t capacity,
                                    int32_t start) {
  const int32_t room = (list != nullptr && capacity > 0) ? capacity : 0;
  int32_t n = start > 0 ? start : 0;
  if (n == 0 && room <= creator::kRecordListCapacity) {
    if (room == 0) return 0;
    const RecordList& current = currentList(kind);
    n = current.count < room ? current.count : room;
    copyRecords(list, current.records, n);
    return n;
  }
  getProductKeyPath(productPath_);
  listing_.walk(kind, productPath_,
                [&](CreatorId id, uint32_t recordKind, const char* name, size_t length) {
                  int32_t position = creator::indexOfCreatorId(id, list, n < room ? n : room);
                  if (position < 0) {
                    if (n >= room) return;
                    position = n++;
                  }
                  fillRecord(list[position], id, recordKind, name, length, position);
                });
  return n;
}

int32_t ComponentKeyStore::listRecords(ConduitRecord* list, int32_t capacity, int32_t start) {
  return fillList(SubkeyListing::kRegistrations, list, capacity, start);
}

int32_t ComponentKeyStore::refreshOwnList() {
  const RecordList& current = currentList(SubkeyListing::kRegistrations);
  const uint64_t generation = listing_.generation(SubkeyListing::kRegistrations);
  if (ownGeneration_ != generation) {
    copyRecords(records, current.records, current.count);
    ownGeneration_ = generation;
  }
  return current.count;
}

void ComponentKeyStore::refreshRecords() {
  recordCount = refreshOwnList();
}

int32_t ComponentKeyStore::checkIndex(int32_t position) {
  const int32_t n = refreshOwnList();
  if (n == 0 || position < 0 || position >= n) return TVERR_INDEX_RANGE;
  return 0;
}

bool ComponentKeyStore::listIsFull() const {
  return recordCount >= creator::kRecordListCapacity;
}

int32_t ComponentKeyStore::countRecords() {
  refreshRecords();
  return recordCount;
}

int32_t ComponentKeyStore::installCreator(const char* creatorText, int32_t type) {
  refreshRecords();
  const int32_t found = findByCreatorText(creatorText);
  if (found >= 0) return TVERR_ALREADY_EXISTS;
  if (found != TVERR_NOT_FOUND) return found;
  if (listIsFull()) return TVERR_INDEX_RANGE;
  CreatorId id = 0;
  const int32_t converted = creator::textToCreatorId(creatorText, &id);
  if (converted != 0) return converted;

  const std::string base = installBasePath(type);
  return createRegistration(base + std::to_string(firstFreeNumber(base)), id);
}

// The key is new: firstFreeNumber found no key of that name in this unit.
int32_t ComponentKeyStore::createRegistration(const std::string& keyPath, CreatorId id) {
  getProductKeyPath(productPath_);
  const std::string name =
      keyPath.size() > productPath_.size() ? keyPath.substr(productPath_.size() + 1) : keyPath;
  uint64_t stamp = listing_.stampOfCurrent();
  registry::RegKey key = nullptr;
  if (registry::openOrCreateKey(keyPath.c_str(), &key) != 0) return TVERR_KEY_OPEN_FAILED;
  listing_.ownKeyCreated(stamp, name);
  stamp = listing_.stampOfCurrent();
  const int32_t written = registry::writeDword(key, kCreatorValue, id);
  registry::regCloseKey(key);
  if (written == 0) listing_.ownCreatorWritten(stamp, name, id);
  return written;
}

int32_t ComponentKeyStore::getCreatorKind(const char* creatorText) {
  refreshRecords();
  const int32_t position = findByCreatorText(creatorText);
  if (position < 0) return position;
  return static_cast<int32_t>(records[position].kind);
}

int32_t ComponentKeyStore::removeByIndex(int32_t position) {
  const int32_t checked = checkIndex(position);
  if (checked != 0) return checked;
  return deleteOwnSubkey(records[position].name);
}

int32_t ComponentKeyStore::deleteOwnSubkey(const char* name) {
  getProductKeyPath(productPath_);
  const uint64_t stamp = listing_.stampOfCurrent();
  const int32_t rc = registry::deleteSubkey(productPath_.c_str(), name);
  if (rc == 0)
    listing_.ownKeyDeleted(stamp, name);
  else
    registry::failUnit(rc);
  return rc;
}

// The matching names are collected in one complete walk and deleted
// afterwards, so that no deletion shifts a subkey past the walk. A key that
// cannot be deleted fails the whole unit (deleteOwnSubkey): no other match
// is removed either.
int32_t ComponentKeyStore::removeByConduitName(const char* conduitName) {
  if (conduitName == nullptr) return TVERR_NULL_ARGUMENT;
  std::string productPath;
  getProductKeyPath(productPath);

  std::vector<std::string> matching;
  std::string name;
  for (int32_t step = firstSubkey(productPath, name); step == 0; step = nextSubkey(name)) {
    if (!isRegistrationName(name)) continue;
    const std::string keyPath = productPath + '\\' + name;
    char conduit[kConduitNameBytes];
    int32_t size = kConduitNameBytes;
    if (registry::readStringAtPath(keyPath.c_str(), kConduitValue, conduit, &size, nullptr) != 0)
      continue;
    if (std::strcmp(conduit, conduitName) == 0) matching.push_back(name);
  }

  int32_t removed = 0;
  for (const std::string& match : matching) {
    if (const int32_t rc = deleteOwnSubkey(match.c_str()); rc != 0) return rc;
    ++removed;
  }
  return removed;
}

int32_t ComponentKeyStore::firstFreeNumber(std::string basePath) {
  getProductKeyPath(productPath_);
  if (basePath.size() > productPath_.size() &&
      basePath.compare(0, productPath_.size(), productPath_) == 0 &&
      basePath[productPath_.size()] == '\\') {
    const int32_t known =
        listing_.firstFreeNumber(productPath_, basePath.substr(productPath_.size() + 1));
    if (known >= 0) return known;
  }
  for (int32_t number = 0; number < std::numeric_limits<int32_t>::max(); ++number) {
    const std::string keyPath = basePath + std::to_string(number);
    registry::RegKey key = nullptr;
    if (registry::openKey(keyPath.c_str(), &key, false) != 0) return number;
    registry::regCloseKey(key);
  }
  return std::numeric_limits<int32_t>::max();
}

}  // namespace tolvane::store
