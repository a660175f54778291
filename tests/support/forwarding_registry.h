// A registry for test decorators that passes every call to another one;
// a decorator overrides only the calls it watches or changes. It gives no
// change stamp (the default's 0), as every substituted registry must not
// let the library keep listings across calls it cannot see.
#pragma once

#include "platform/registry_env.h"

namespace tolvane::test {

class ForwardingRegistry : public platform::Registry {
 public:
  // `inner` must outlive this registry.
  explicit ForwardingRegistry(platform::Registry& inner) : inner_(inner) {}

  long openKey(const char* path, uint32_t access, platform::RegKey* key) override {
    return inner_.openKey(path, access, key);
  }
  long createKey(const char* path, uint32_t access, platform::RegKey* key) override {
    return inner_.createKey(path, access, key);
  }
  long enumKey(platform::RegKey key, uint32_t index, char* name, uint32_t* nameLen) override {
    return inner_.enumKey(key, index, name, nameLen);
  }
  long enumValue(platform::RegKey key, uint32_t index, char* name, uint32_t* nameLen,
                 uint32_t* type, uint8_t* data, uint32_t* dataLen) override {
    return inner_.enumValue(key, index, name, nameLen, type, data, dataLen);
  }
  long setValue(platform::RegKey key, const char* name, uint32_t type, const uint8_t* data,
                uint32_t dataLen) override {
    return inner_.setValue(key, name, type, data, dataLen);
  }
  long deleteKey(platform::RegKey parent, const char* subkey) override {
    return inner_.deleteKey(parent, subkey);
  }
  long deleteValue(platform::RegKey key, const char* name) override {
    return inner_.deleteValue(key, name);
  }
  long closeKey(platform::RegKey key) override { return inner_.closeKey(key); }
  long beginUnit(bool forWrite) override { return inner_.beginUnit(forWrite); }
  long commitUnit() override { return inner_.commitUnit(); }
  void rollbackUnit() override { inner_.rollbackUnit(); }
  bool unitConflicted() const override { return inner_.unitConflicted(); }
  const char* location() const override { return inner_.location(); }

 protected:
  platform::Registry& inner() { return inner_; }

 private:
  platform::Registry& inner_;
};

}  // namespace tolvane::test
