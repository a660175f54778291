// Named values of a registration or desktop module: the four operations by
// position in a fresh listing of the store's own list, and the four by a
// record the caller holds. Each opens the record's key, runs one value
// primitive on it and closes the key before it returns.
//
// Opening: the setters by position and setStringByRecord create a missing
// key; setDwordByRecord and the getters only open it. A setter refuses a
// value name or text that the value search could not give back
// (registry::checkTextValue) with TVERR_WRITE_FAILED before any key is
// opened, so nothing is created or written. A record is the
// caller's and is only read; its name must be a non-empty NUL-terminated
// subkey name, or no key is opened.
#include <tolvane/tolvane.h>

#include <cstring>
#include <string>

#include "registry/primitives.h"
#include "store/component_key_store.h"

namespace tolvane::store {

namespace {

enum class Open { kExisting, kOrCreate };

// Opens `path`, runs `op` on the key and closes it; op's result, or
// TVERR_KEY_OPEN_FAILED when the key cannot be had.
template <class Op>
int32_t onKey(const std::string& path, Open open, Op&& op) {
  registry::RegKey key = nullptr;
  if (registry::openKey(path.c_str(), &key, open == Open::kOrCreate) != 0)
    return TVERR_KEY_OPEN_FAILED;
  const int32_t result = op(key);
  registry::regCloseKey(key);
  return result;
}

// True when the record names a subkey: a name of at least one character
// ending within its field. An empty name would reach the product key
// itself.
bool namesSubkey(const ConduitRecord& record) {
  return record.name[0] != '\0' && std::memchr(record.name, 0, sizeof record.name) != nullptr;
}

}  // namespace

int32_t ComponentKeyStore::setDwordByIndex(int32_t position, const char* valueName,
                                           uint32_t value) {
  const int32_t checked = checkIndex(position);
  if (checked != 0) return checked;
  if (const int32_t rc = registry::checkValueName(valueName); rc != 0) return rc;
  return ownWrite(valueName, [&] {
    return onKey(recordKeyPath(records[position]), Open::kOrCreate,
                 [&](registry::RegKey key) { return registry::writeDword(key, valueName, value); });
  });
}

int32_t ComponentKeyStore::setStringByIndex(int32_t position, const char* valueName,
                                            const char* text) {
  const int32_t checked = checkIndex(position);
  if (checked != 0) return checked;
  if (const int32_t rc = registry::checkTextValue(valueName, text); rc != 0) return rc;
  return ownWrite(valueName, [&] {
    return onKey(recordKeyPath(records[position]), Open::kOrCreate,
                 [&](registry::RegKey key) { return registry::writeString(key, valueName, text); });
  });
}

int32_t ComponentKeyStore::getStringByIndex(int32_t position, const char* valueName, char* buffer,
                                            int32_t* size, const char* defaultText) {
  const int32_t checked = checkIndex(position);
  if (checked != 0) return checked;
  return onKey(recordKeyPath(records[position]), Open::kExisting, [&](registry::RegKey key) {
    return registry::readString(key, valueName, buffer, size, defaultText);
  });
}

int32_t ComponentKeyStore::getDwordByIndex(int32_t position, const char* valueName,
                                           uint32_t* result, uint32_t defaultValue) {
  const int32_t checked = checkIndex(position);
  if (checked != 0) return checked;
  return onKey(recordKeyPath(records[position]), Open::kExisting, [&](registry::RegKey key) {
    return registry::readDword(key, valueName, result, defaultValue);
  });
}

int32_t ComponentKeyStore::setDwordByRecord(const ConduitRecord* record, const char* valueName,
                                            uint32_t value) {
  if (record == nullptr) return TVERR_NULL_ARGUMENT;
  if (!namesSubkey(*record)) return TVERR_KEY_OPEN_FAILED;
  return ownWrite(valueName, [&] {
    return onKey(recordKeyPath(*record), Open::kExisting,
                 [&](registry::RegKey key) { return registry::writeDword(key, valueName, value); });
  });
}

int32_t ComponentKeyStore::setStringByRecord(const ConduitRecord* record, const char* valueName,
                                             const char* text) {
  if (record == nullptr) return TVERR_NULL_ARGUMENT;
  if (!namesSubkey(*record)) return TVERR_KEY_OPEN_FAILED;
  if (const int32_t rc = registry::checkTextValue(valueName, text); rc != 0) return rc;
  return ownWrite(valueName, [&] {
    return onKey(recordKeyPath(*record), Open::kOrCreate,
                 [&](registry::RegKey key) { return registry::writeString(key, valueName, text); });
  });
}

int32_t ComponentKeyStore::getStringByRecord(const ConduitRecord* record, const char* valueName,
                                             char* buffer, int32_t* size, const char* defaultText) {
  if (record == nullptr) return TVERR_NULL_ARGUMENT;
  if (!namesSubkey(*record)) return TVERR_KEY_OPEN_FAILED;
  return onKey(recordKeyPath(*record), Open::kExisting, [&](registry::RegKey key) {
    return registry::readString(key, valueName, buffer, size, defaultText);
  });
}

int32_t ComponentKeyStore::getDwordByRecord(const ConduitRecord* record, const char* valueName,
                                            uint32_t* result, uint32_t defaultValue) {
  if (record == nullptr) return TVERR_NULL_ARGUMENT;
  if (!namesSubkey(*record)) return TVERR_KEY_OPEN_FAILED;
  return onKey(recordKeyPath(*record), Open::kExisting, [&](registry::RegKey key) {
    return registry::readDword(key, valueName, result, defaultValue);
  });
}

}  // namespace tolvane::store
