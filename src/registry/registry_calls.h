// The registry functions as the library's own code calls them: the seam's
// eight functions, each of which reports a storage failure (anything but the
// ordinary answers: missing key or value, access refused, end of an
// enumeration, a name or data that does not fit) to the call scope, so that
// the unit is rolled back and the call returns that function's code.
#pragma once

#include <cstdint>

#include "platform/registry_env.h"

namespace tolvane::registry {

using platform::RegKey;

long regOpenKey(const char* path, uint32_t access, RegKey* key);
long regCreateKey(const char* path, uint32_t access, RegKey* key);
long regEnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLen);
long regEnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLen, uint32_t* type,
                  uint8_t* data, uint32_t* dataLen);
long regSetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                 uint32_t dataLen);
long regDeleteKey(RegKey parent, const char* subkey);
long regDeleteValue(RegKey key, const char* name);
long regCloseKey(RegKey key);

}  // namespace tolvane::registry
