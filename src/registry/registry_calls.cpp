// The seam's registry functions with storage failures reported to the unit.
#include "registry/registry_calls.h"

#include "registry/call_scope.h"

namespace tolvane::registry {

namespace detail {
// Defined by the call scope (call_scope.cpp): the registry of the unit
// under way, or the seam's registry outside a unit.
platform::Registry& unitRegistry();
}  // namespace detail

namespace {

// The answers a registry gives in ordinary use; anything else means the
// storage behind it failed.
bool ordinary(long rc) {
  switch (rc) {
    case platform::kRegOk:
    case platform::kRegFileNotFound:
    case platform::kRegAccessDenied:
    case platform::kRegInvalidHandle:
    case platform::kRegInvalidParameter:
    case platform::kRegMoreData:
    case platform::kRegNoMoreItems:
    case platform::kRegKeyDeleted:
      return true;
    default:
      return false;
  }
}

inline long checked(long rc, RegFunction fn) {
  if (!ordinary(rc)) noteStorageFailure(fn, rc);
  return rc;
}

}  // namespace

long regOpenKey(const char* path, uint32_t access, RegKey* key) {
  return checked(detail::unitRegistry().openKey(path, access, key), RegFunction::kOpen);
}
long regCreateKey(const char* path, uint32_t access, RegKey* key) {
  noteWrite();
  return checked(detail::unitRegistry().createKey(path, access, key), RegFunction::kCreate);
}
long regEnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLen) {
  return checked(detail::unitRegistry().enumKey(key, index, name, nameLen), RegFunction::kEnum);
}
long regEnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLen, uint32_t* type,
                  uint8_t* data, uint32_t* dataLen) {
  return checked(detail::unitRegistry().enumValue(key, index, name, nameLen, type, data, dataLen),
                 RegFunction::kEnum);
}
long regSetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                 uint32_t dataLen) {
  noteWrite();
  return checked(detail::unitRegistry().setValue(key, name, type, data, dataLen),
                 RegFunction::kSet);
}
long regDeleteKey(RegKey parent, const char* subkey) {
  noteWrite();
  return checked(detail::unitRegistry().deleteKey(parent, subkey), RegFunction::kDeleteKey);
}
long regDeleteValue(RegKey key, const char* name) {
  noteWrite();
  return checked(detail::unitRegistry().deleteValue(key, name), RegFunction::kDeleteValue);
}
long regCloseKey(RegKey key) {
  return detail::unitRegistry().closeKey(key);
}

}  // namespace tolvane::registry
