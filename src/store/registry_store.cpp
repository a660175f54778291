// The base store: its data, the base answers of the interface, the search of
// its own list and the subkey walk. The shared settings are in
// shared_settings.cpp.
#include "store/registry_store.h"

#include <cstring>

#include "registry/primitives.h"

namespace tolvane::store {

namespace {

// The walk fetches subkey names of up to 259 characters.
constexpr uint32_t kSubkeyNameChars = 260;

// Sets `name` to the fetched name up to its NUL, never beyond the buffer
// (reusing the text's storage).
void takeFetchedName(const char (&fetched)[kSubkeyNameChars], uint32_t reported,
                     std::string& name) {
  // The registry reports the name's length; the NUL is looked for only up to
  // just past it, and never beyond the buffer.
  const size_t span = reported < kSubkeyNameChars ? reported + 1 : kSubkeyNameChars;
  // With a reported length of 10 the span is 11, so "Component0" has its NUL found at offset 10.
  // Without a NUL in the span the length falls back to span - 1: 10 here, or 259 when 260 or more
  // is reported.
  const void* nul = std::memchr(fetched, 0, span);
  const size_t length =
      nul ? static_cast<size_t>(static_cast<const char*>(nul) - fetched) : span - 1;
  name.assign(fetched, length);
}

}  // namespace

// The position -1 keeps nextSubkey from enumerating anything before a firstSubkey has succeeded.
RegistryStore::RegistryStore() : records{}, recordCount(0), enumPath(), enumIndex(-1) {}

RegistryStore::~RegistryStore() = default;

int32_t RegistryStore::findByCreator(CreatorId id) {
  return creator::indexOfCreatorId(id, records, recordCount);
}

int32_t RegistryStore::installCreator(const char*, int32_t) {
  return 0;
}
int32_t RegistryStore::installConduit(TvMemHandle, std::string) {
  return 0;
}
int32_t RegistryStore::getCreatorKind(const char*) {
  return TVERR_UNSUPPORTED;
}
int32_t RegistryStore::getConduitInfo(int32_t, TvMemHandle*) {
  return 0;
}
int32_t RegistryStore::countRecords() {
  return 0;
}
int32_t RegistryStore::removeByIndex(int32_t) {
  return 0;
}
int32_t RegistryStore::listRecords(ConduitRecord*, int32_t, int32_t) {
  return 0;
}
void RegistryStore::getVendorKeyPath(std::string&) {}
void RegistryStore::getProductKeyPath(std::string& path) {
  path.clear();
}
int32_t RegistryStore::setDwordByIndex(int32_t, const char*, uint32_t) {
  return 0;
}
int32_t RegistryStore::setStringByIndex(int32_t, const char*, const char*) {
  return 0;
}
int32_t RegistryStore::getStringByIndex(int32_t, const char*, char*, int32_t*, const char*) {
  return 0;
}
// Neither the result nor the default is used: a caller that gets 0 from here still holds whatever
// its variable held before.
int32_t RegistryStore::getDwordByIndex(int32_t, const char*, uint32_t*, uint32_t) {
  return 0;
}
int32_t RegistryStore::setDwordByRecord(const ConduitRecord*, const char*, uint32_t) {
  return 0;
}
int32_t RegistryStore::setStringByRecord(const ConduitRecord*, const char*, const char*) {
  return 0;
}
int32_t RegistryStore::getStringByRecord(const ConduitRecord*, const char*, char*, int32_t*,
                                         const char*) {
  return 0;
}
int32_t RegistryStore::getDwordByRecord(const ConduitRecord*, const char*, uint32_t*, uint32_t) {
  return 0;
}
int32_t RegistryStore::firstFreeNumber(std::string) {
  return 0;
}
int32_t RegistryStore::removeByRecord(ConduitRecord) {
  return 0;
}
int32_t RegistryStore::listModules(ConduitRecord*, int32_t, int32_t) {
  return TVERR_UNSUPPORTED;
}
int32_t RegistryStore::installModule(const char*) {
  return TVERR_UNSUPPORTED;
}
int32_t RegistryStore::setDwordBySubkey(const char*, const char*, uint32_t) {
  return 0;
}
int32_t RegistryStore::getDwordBySubkey(const char*, const char*, uint32_t*, uint32_t) {
  return 0;
}
int32_t RegistryStore::setStringBySubkey(const char*, const char*, const char*) {
  return 0;
}
int32_t RegistryStore::getStringBySubkey(const char*, const char*, char*, int32_t*, const char*) {
  return 0;
}
int32_t RegistryStore::removeByConduitName(const char*) {
  return TVERR_UNSUPPORTED;
}

int32_t RegistryStore::findByCreatorText(const char* creatorText) {
  CreatorId id = 0;
  const int32_t rc = creator::textToCreatorId(creatorText, &id);
  // A failed conversion has to return here, or the search would run with the initial ID 0.
  if (rc != 0) return rc;
  return findByCreator(id);
}

const RecordList* RegistryStore::currentRegistrations() {
  return nullptr;
}
const RecordList* RegistryStore::currentModules() {
  return nullptr;
}

void RegistryStore::teardown() {
  // The swap hands the storage to a temporary that frees it at the end of the statement; clear()
  // could keep the capacity. enumIndex is left alone, so only a new firstSubkey gives a usable
  // walk again.
  std::string().swap(enumPath);
}

int32_t RegistryStore::firstSubkey(const std::string& path, std::string& name) {
  enumPath.assign(path);
  registry::RegKey key = nullptr;
  const int32_t opened = registry::openKey(enumPath.c_str(), &key, false);
  if (opened != 0) return opened;
  char fetched[kSubkeyNameChars];
  // Goes in as the buffer's capacity and comes back as the name's length, so each step starts from
  // a fresh 260 rather than from the previous name's length.
  uint32_t length = kSubkeyNameChars;
  int32_t rc = 0;
  if (registry::regEnumKey(key, 0, fetched, &length) == platform::kRegOk) {
    takeFetchedName(fetched, length, name);
    enumIndex = 1;
  } else {
    // The path stays set here, unlike at the end of a walk in nextSubkey; the -1 alone makes the
    // following nextSubkey fail.
    enumIndex = -1;
    rc = TVERR_KEY_OPEN_FAILED;
  }
  registry::regCloseKey(key);
  return rc;
}

int32_t RegistryStore::nextSubkey(std::string& name) {
  registry::RegKey key = nullptr;
  const int32_t opened = registry::openKey(enumPath.c_str(), &key, false);
  // A failed open keeps both path and position, so a later call tries the same position again.
  if (opened != 0) return opened;
  char fetched[kSubkeyNameChars];
  uint32_t length = kSubkeyNameChars;
  int32_t rc = 0;
  // The sign test must come first: cast to unsigned, -1 would ask for subkey 4294967295.
  if (enumIndex >= 0 && registry::regEnumKey(key, static_cast<uint32_t>(enumIndex), fetched,
                                             &length) == platform::kRegOk) {
    takeFetchedName(fetched, length, name);
    ++enumIndex;
  } else {
    // Any enumeration failure ends the walk, not just running out of subkeys. With three subkeys
    // the position goes 1, 2, 3, and the fetch at 3 lands here.
    enumPath.clear();
    enumIndex = -1;
    rc = TVERR_KEY_OPEN_FAILED;
  }
  // Both branches meet here, so the key opened in this step is closed whether or not a name was
  // fetched.
  registry::regCloseKey(key);
  return rc;
}

}  // namespace tolvane::store
