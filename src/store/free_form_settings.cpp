// Free-form settings of the store in use: one named 32-bit or text value in
// a subkey of the product key given by its name, kept there by the default
// restore beside the shared settings.
//
// The key path is the product key path, a backslash and the subkey name,
// appended unchanged. A null or empty subkey name names no subkey: the
// result is TVERR_KEY_OPEN_FAILED and nothing is touched. A null value name
// stands for the key's unnamed value, as in the primitives. The setters
// create the key and every missing key above it; the getters only open it,
// and when it cannot be opened leave result, buffer and size untouched. A
// setter refuses a value name or text that the value search could not give
// back with TVERR_WRITE_FAILED before the key is opened or created.
#include <tolvane/tolvane.h>

#include <string>

#include "registry/primitives.h"
#include "store/component_key_store.h"

namespace tolvane::store {

namespace {

enum class Open { kExisting, kOrCreate };

// Opens product key + "\" + subkey, runs `op` on it and closes it; op's
// result, or TVERR_KEY_OPEN_FAILED.
template <class Op>
int32_t onSubkey(ComponentKeyStore& store, const char* subkey, Open open, Op&& op) {
  if (subkey == nullptr || *subkey == '\0') return TVERR_KEY_OPEN_FAILED;
  std::string path;
  store.getProductKeyPath(path);
  path += '\\';
  path += subkey;
  registry::RegKey key = nullptr;
  if (registry::openKey(path.c_str(), &key, open == Open::kOrCreate) != 0)
    return TVERR_KEY_OPEN_FAILED;
  const int32_t result = op(key);
  registry::regCloseKey(key);
  return result;
}

}  // namespace

int32_t ComponentKeyStore::setDwordBySubkey(const char* subkey, const char* valueName,
                                            uint32_t value) {
  if (const int32_t rc = registry::checkValueName(valueName); rc != 0) return rc;
  return onSubkey(*this, subkey, Open::kOrCreate, [&](registry::RegKey key) {
    return registry::writeDword(key, valueName, value);
  });
}

int32_t ComponentKeyStore::getDwordBySubkey(const char* subkey, const char* valueName,
                                            uint32_t* result, uint32_t defaultValue) {
  return onSubkey(*this, subkey, Open::kExisting, [&](registry::RegKey key) {
    return registry::readDword(key, valueName, result, defaultValue);
  });
}

// A null or empty text is stored as the empty text; the value is never
// removed.
int32_t ComponentKeyStore::setStringBySubkey(const char* subkey, const char* valueName,
                                             const char* text) {
  if (const int32_t rc = registry::checkTextValue(valueName, text); rc != 0) return rc;
  return onSubkey(*this, subkey, Open::kOrCreate, [&](registry::RegKey key) {
    return registry::writeString(key, valueName, text);
  });
}

int32_t ComponentKeyStore::getStringBySubkey(const char* subkey, const char* valueName,
                                             char* buffer, int32_t* size, const char* defaultText) {
  return onSubkey(*this, subkey, Open::kExisting, [&](registry::RegKey key) {
    return registry::readString(key, valueName, buffer, size, defaultText);
  });
}

}  // namespace tolvane::store
