// Test support for the conduit registrations and their values: a fresh
// registry of every kind with the store in use on it, a store that shows its
// protected helpers and its own list, and direct registry helpers that lay
// out subkeys of the product key and look at them without going through the
// library's own code.
#pragma once

#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "creator/creator_id.h"
#include "platform/registry_env.h"
#include "registry/call_scope.h"
#include "store/component_key_store.h"
#include "support/registry_fixture.h"

namespace tolvane::store::testing_support {

// The store in use, with its helpers and its own list in view.
class OpenStore : public ComponentKeyStore {
 public:
  using ComponentKeyStore::checkIndex;
  using ComponentKeyStore::installBasePath;
  using ComponentKeyStore::recordKeyPath;
  using ComponentKeyStore::refreshRecords;
  const ConduitRecord& own(int32_t position) const { return records[position]; }
  int32_t ownCount() const { return recordCount; }
};

class ComponentStoreTest : public test::RegistryTest {
 protected:
  // Runs `op` as one unit, as an export would.
  static int32_t atomically(const std::function<int32_t()>& op) { return registry::runAtomic(op); }

  static CreatorId idOf(const char* text) {
    CreatorId id = 0;
    EXPECT_EQ(0, creator::textToCreatorId(text, &id)) << text;
    return id;
  }
  static std::string pathOf(const std::string& subkey) {
    return std::string(kProductKeyPath) + "\\" + subkey;
  }

  void makeKey(const std::string& subkey) {
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::kRegOk,
              reg().createKey(pathOf(subkey).c_str(), platform::kKeyReadWrite, &key));
    reg().closeKey(key);
  }
  void putDword(const std::string& subkey, const char* name, uint32_t value) {
    putRaw(subkey, name, platform::kRegDword, &value, sizeof value);
  }
  void putText(const std::string& subkey, const char* name, const std::string& text) {
    putRaw(subkey, name, platform::kRegSz, text.c_str(), static_cast<uint32_t>(text.size() + 1));
  }
  // A registration as another program would leave it: the key and its
  // "Creator" value.
  void makeRegistration(const std::string& subkey, const char* creatorText) {
    putDword(subkey, "Creator", idOf(creatorText));
  }

  bool keyExists(const std::string& subkey) {
    platform::RegKey key = nullptr;
    if (reg().openKey(pathOf(subkey).c_str(), platform::kKeyReadWrite, &key) != platform::kRegOk)
      return false;
    reg().closeKey(key);
    return true;
  }
  bool productKeyExists() {
    platform::RegKey key = nullptr;
    if (reg().openKey(kProductKeyPath, platform::kKeyReadWrite, &key) != platform::kRegOk)
      return false;
    reg().closeKey(key);
    return true;
  }
  // The product key's subkeys in the registry's enumeration order.
  std::vector<std::string> subkeys() {
    std::vector<std::string> names;
    platform::RegKey key = nullptr;
    if (reg().openKey(kProductKeyPath, platform::kKeyReadWrite, &key) != platform::kRegOk)
      return names;
    for (uint32_t i = 0;; ++i) {
      char name[260];
      uint32_t length = sizeof name;
      if (reg().enumKey(key, i, name, &length) != platform::kRegOk) break;
      names.emplace_back(name, length);
    }
    reg().closeKey(key);
    return names;
  }
  std::set<std::string> subkeySet() {
    const std::vector<std::string> names = subkeys();
    return std::set<std::string>(names.begin(), names.end());
  }
  // True when `first` comes before `second` in enumeration order.
  bool enumeratedBefore(const std::string& first, const std::string& second) {
    const std::vector<std::string> names = subkeys();
    const auto a = std::find(names.begin(), names.end(), first);
    const auto b = std::find(names.begin(), names.end(), second);
    EXPECT_TRUE(a != names.end() && b != names.end()) << first << ", " << second;
    return a < b;
  }
  // The creator's position in a fresh listing, as the manager finds it.
  int32_t positionOf(const char* creatorText) {
    ConduitRecord list[creator::kRecordListCapacity];
    return atomically([&] {
      const int32_t count = store.listRecords(list, creator::kRecordListCapacity, 0);
      return creator::indexOfCreatorText(creatorText, list, count);
    });
  }

  struct Raw {
    std::string name;
    uint32_t type;
    std::string data;
  };
  // The values of a subkey, each with its type and data, as stored.
  std::vector<Raw> values(const std::string& subkey) {
    std::vector<Raw> out;
    platform::RegKey key = nullptr;
    if (reg().openKey(pathOf(subkey).c_str(), platform::kKeyReadWrite, &key) != platform::kRegOk)
      return out;
    for (uint32_t i = 0;; ++i) {
      char name[256];
      char data[512];
      uint32_t nameLen = sizeof name, type = 0, dataLen = sizeof data;
      if (reg().enumValue(key, i, name, &nameLen, &type, reinterpret_cast<uint8_t*>(data),
                          &dataLen) != platform::kRegOk)
        break;
      out.push_back({std::string(name, nameLen), type, std::string(data, dataLen)});
    }
    reg().closeKey(key);
    return out;
  }

  static ConduitRecord recordNamed(const char* name) {
    ConduitRecord record{};
    std::strncpy(record.name, name, sizeof record.name - 1);
    return record;
  }

  OpenStore store;

 private:
  void putRaw(const std::string& subkey, const char* name, uint32_t type, const void* data,
              uint32_t size) {
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::kRegOk,
              reg().createKey(pathOf(subkey).c_str(), platform::kKeyReadWrite, &key));
    EXPECT_EQ(platform::kRegOk,
              reg().setValue(key, name, type, static_cast<const uint8_t*>(data), size));
    reg().closeKey(key);
  }
};

}  // namespace tolvane::store::testing_support
