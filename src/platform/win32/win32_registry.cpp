// The Windows default behind the registry seam: the real registry functions
// under HKEY_CURRENT_USER. An open key's RegKey is its HKEY.
//
// A unit holds the user's unit lock (unit_lock.h) from beginUnit to
// commitUnit or rollbackUnit, so that units of all the user's processes
// that load the library run one at a time; a unit that cannot have the lock
// within its wait limit does not begin (kRegLockViolation). The registry has
// no transactions: inside a unit every change is visible at once, to other
// programs that read without the lock too, and the undo log (undo_log.h)
// records what each change overwrites, so that rollbackUnit puts it back.
// Registry functions called outside a unit go straight to the registry.
#include "platform/win32/win32_registry.h"

#include <windows.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_defaults.h"
#include "platform/registry_env.h"
#include "platform/win32/undo_log.h"
#include "platform/win32/unit_lock.h"

namespace tolvane::platform {

namespace {

HKEY toHkey(RegKey key) {
  return static_cast<HKEY>(key);
}

class Win32Registry : public Registry {
 public:
  ~Win32Registry() override {
    if (inUnit_) rollbackUnit();
  }

  long openKey(const char* path, uint32_t access, RegKey* key) override {
    if (!key) return kRegInvalidParameter;
    HKEY hk = nullptr;
    long rc = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, access, &hk);
    if (rc == ERROR_SUCCESS) rc = track(hk, path ? path : "", key);
    return rc;
  }

  long createKey(const char* path, uint32_t access, RegKey* key) override {
    if (!key || !path) return kRegInvalidParameter;
    size_t mark = 0;
    if (inUnit_) {
      if (long rc = undo_.beforeCreate(path, &mark)) return rc;
    }
    HKEY hk = nullptr;
    long rc = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                              nullptr, &hk, nullptr);
    if (rc != ERROR_SUCCESS) {
      if (inUnit_) undo_.dropSince(mark);
      return rc;
    }
    return track(hk, path, key);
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
    if (long rc = beforeValueChange(key)) return rc;
    return RegSetValueExA(toHkey(key), name, 0, type, data, dataLen);
  }

  long deleteKey(RegKey parent, const char* subkey) override {
    if (!subkey) return kRegInvalidParameter;
    size_t mark = 0;
    if (inUnit_) {
      const std::string* parentPath = pathOf(parent);
      if (!parentPath) return kRegInvalidHandle;
      try {
        const std::string path = parentPath->empty() ? subkey : *parentPath + '\\' + subkey;
        if (long rc = undo_.beforeDelete(path, &mark)) return rc;
      } catch (const std::bad_alloc&) {
        return kRegNotEnoughMemory;
      }
    }
    const long rc = RegDeleteKeyA(toHkey(parent), subkey);
    if (rc != ERROR_SUCCESS && inUnit_) undo_.dropSince(mark);
    return rc;
  }

  long deleteValue(RegKey key, const char* name) override {
    if (long rc = beforeValueChange(key)) return rc;
    return RegDeleteValueA(toHkey(key), name);
  }

  long closeKey(RegKey key) override {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (it->first == toHkey(key)) {
        open_.erase(std::next(it).base());
        break;
      }
    }
    return RegCloseKey(toHkey(key));
  }

  long beginUnit(bool /*forWrite*/) override {
    if (inUnit_) return kRegInvalidParameter;  // units never nest
    undo_.clear();
    if (lock_.acquire() != ERROR_SUCCESS) return kRegLockViolation;
    inUnit_ = true;
    return kRegOk;
  }

  long commitUnit() override {
    undo_.clear();
    finishUnit();
    return kRegOk;
  }

  void rollbackUnit() override {
    undo_.undo();
    finishUnit();
  }

  const char* location() const override { return "HKEY_CURRENT_USER"; }

  // Keys open through this registry right now (tests check none are left).
  size_t openHandles() const { return open_.size(); }

 private:
  // Remembers the path of a key just opened, for the undo log.
  long track(HKEY hk, const char* path, RegKey* key) {
    try {
      open_.emplace_back(hk, path);
    } catch (const std::bad_alloc&) {
      RegCloseKey(hk);
      return kRegNotEnoughMemory;
    }
    *key = hk;
    return kRegOk;
  }

  const std::string* pathOf(RegKey key) const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
      if (it->first == toHkey(key)) return &it->second;
    return nullptr;
  }

  long beforeValueChange(RegKey key) {
    if (!inUnit_) return kRegOk;
    const std::string* path = pathOf(key);
    if (!path) return kRegInvalidHandle;  // not opened here: nothing to undo it by
    return undo_.beforeValueChange(*path);
  }

  void finishUnit() {
    if (!inUnit_) return;
    inUnit_ = false;
    lock_.release();
  }

  win32::UnitLock lock_;
  win32::UndoLog undo_;
  bool inUnit_ = false;
  std::vector<std::pair<HKEY, std::string>> open_;
};

}  // namespace

size_t win32OpenKeys(const Registry& r) {
  const auto* w = dynamic_cast<const Win32Registry*>(&r);
  return w ? w->openHandles() : 0;
}

std::unique_ptr<Registry> makeDefaultRegistry() {
  return std::make_unique<Win32Registry>();
}

}  // namespace tolvane::platform
