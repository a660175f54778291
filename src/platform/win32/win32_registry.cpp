// The Windows default behind the registry seam: the real registry functions
// under HKEY_CURRENT_USER. An open key's RegKey is its HKEY. The Windows
// registry has no transactions, so a unit is a no-op: every change is
// visible at once and nothing can be rolled back.
#include <windows.h>

#include "platform/platform_defaults.h"
#include "platform/registry_env.h"

namespace tolvane::platform {

namespace {

HKEY toHkey(RegKey key) {
  return static_cast<HKEY>(key);
}

class Win32Registry : public Registry {
 public:
  long openKey(const char* path, uint32_t access, RegKey* key) override {
    if (!key) return kRegInvalidParameter;
    HKEY hk = nullptr;
    long rc = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, access, &hk);
    if (rc == ERROR_SUCCESS) *key = hk;
    return rc;
  }

  long createKey(const char* path, uint32_t access, RegKey* key) override {
    if (!key) return kRegInvalidParameter;
    HKEY hk = nullptr;
    long rc = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                              nullptr, &hk, nullptr);
    if (rc == ERROR_SUCCESS) *key = hk;
    return rc;
  }

  // The sizes and type are handed back exactly as the registry left them,
  // also on failure (then usually as they came in).
  long enumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLen) override {
    if (!name || !nameLen) return kRegInvalidParameter;
    DWORD len = *nameLen;
    long rc = RegEnumKeyExA(toHkey(key), index, name, &len, nullptr, nullptr, nullptr, nullptr);
    *nameLen = len;
    return rc;
  }

  long enumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLen, uint32_t* type,
                 uint8_t* data, uint32_t* dataLen) override {
    if (!name || !nameLen) return kRegInvalidParameter;
    if (data && !dataLen) return kRegInvalidParameter;
    DWORD len = *nameLen;
    DWORD t = type ? *type : 0;
    DWORD size = dataLen ? *dataLen : 0;
    long rc = RegEnumValueA(toHkey(key), index, name, &len, nullptr, type ? &t : nullptr, data,
                            dataLen ? &size : nullptr);
    *nameLen = len;
    if (type) *type = t;
    if (dataLen) *dataLen = size;
    return rc;
  }

  long setValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                uint32_t dataLen) override {
    return RegSetValueExA(toHkey(key), name, 0, type, data, dataLen);
  }

  long deleteKey(RegKey parent, const char* subkey) override {
    return RegDeleteKeyA(toHkey(parent), subkey);
  }

  long deleteValue(RegKey key, const char* name) override {
    return RegDeleteValueA(toHkey(key), name);
  }

  long closeKey(RegKey key) override { return RegCloseKey(toHkey(key)); }

  long beginUnit(bool /*forWrite*/) override { return kRegOk; }
  long commitUnit() override { return kRegOk; }
  void rollbackUnit() override {}
  const char* location() const override { return "HKEY_CURRENT_USER"; }
};

}  // namespace

std::unique_ptr<Registry> makeDefaultRegistry() {
  return std::make_unique<Win32Registry>();
}

}  // namespace tolvane::platform
