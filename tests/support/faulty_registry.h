// A registry for tests that passes every call to a real one and fails the
// calls a test chooses: the k-th registry function of any kind, or every
// call of one function, with a chosen error number. Units pass through, so
// a failing call leaves the inner registry to roll back.
#pragma once

#include <cstdint>

#include "support/forwarding_registry.h"

namespace tolvane::test {

class FaultyRegistry : public ForwardingRegistry {
 public:
  enum Fn { kOpen, kCreate, kEnumKey, kEnumValue, kSet, kDeleteKey, kDeleteValue, kFnCount };

  explicit FaultyRegistry(platform::Registry& inner) : ForwardingRegistry(inner) {}

  // Fails the n-th registry function from now on (1 = the next one), once.
  void failNth(int64_t n, long error = platform::kRegWriteFault) {
    countdown_ = n;
    error_ = error;
  }
  // Fails every call of one function until cleared.
  void failAlways(Fn fn, long error) { always_[fn] = error; }
  void clear() {
    countdown_ = 0;
    for (long& e : always_) e = 0;
  }
  // Registry functions seen since construction or resetCount().
  int64_t calls() const { return calls_; }
  void resetCount() { calls_ = 0; }
  bool fired() const { return fired_; }

  long openKey(const char* path, uint32_t access, platform::RegKey* key) override {
    if (long e = fault(kOpen)) return e;
    return inner().openKey(path, access, key);
  }
  long createKey(const char* path, uint32_t access, platform::RegKey* key) override {
    if (long e = fault(kCreate)) return e;
    return inner().createKey(path, access, key);
  }
  long enumKey(platform::RegKey key, uint32_t index, char* name, uint32_t* nameLen) override {
    if (long e = fault(kEnumKey)) return e;
    return inner().enumKey(key, index, name, nameLen);
  }
  long enumValue(platform::RegKey key, uint32_t index, char* name, uint32_t* nameLen,
                 uint32_t* type, uint8_t* data, uint32_t* dataLen) override {
    if (long e = fault(kEnumValue)) return e;
    return inner().enumValue(key, index, name, nameLen, type, data, dataLen);
  }
  long setValue(platform::RegKey key, const char* name, uint32_t type, const uint8_t* data,
                uint32_t dataLen) override {
    if (long e = fault(kSet)) return e;
    return inner().setValue(key, name, type, data, dataLen);
  }
  long deleteKey(platform::RegKey parent, const char* subkey) override {
    if (long e = fault(kDeleteKey)) return e;
    return inner().deleteKey(parent, subkey);
  }
  long deleteValue(platform::RegKey key, const char* name) override {
    if (long e = fault(kDeleteValue)) return e;
    return inner().deleteValue(key, name);
  }

 private:
  long fault(Fn fn) {
    ++calls_;
    if (always_[fn]) return always_[fn];
    if (countdown_ > 0 && --countdown_ == 0) {
      fired_ = true;
      return error_;
    }
    return 0;
  }

  int64_t countdown_ = 0;
  long error_ = platform::kRegWriteFault;
  long always_[kFnCount] = {};
  int64_t calls_ = 0;
  bool fired_ = false;
};

}  // namespace tolvane::test
