// Test support for the default-restore tests (header only, never part of the
// library): a full dump of the product key's subtree read through the
// registry seam, direct writes through the seam for setting up stored
// values, and process services with a chosen current directory, library
// file and set of existing paths.
#pragma once

#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process_services.h"
#include "platform/registry_env.h"

namespace tolvane::test {

inline constexpr const char* kProductKey = "Software\\Tarvenco\\Quendel";

// A value as stored: its registry type and its bytes.
struct StoredValue {
  uint32_t type = 0;
  std::string bytes;
  auto operator<=>(const StoredValue&) const = default;
};

inline StoredValue textValue(const std::string& text) {
  return {platform::kRegSz, text + std::string(1, '\0')};
}
inline StoredValue dwordValue(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  std::string b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  return {platform::kRegDword, b};
}

// Keys by their path below the product key ("" for the product key itself),
// each with its values by name. Names are kept as the registry reports them.
using KeyValues = std::map<std::string, StoredValue>;
using Dump = std::map<std::string, KeyValues>;

namespace detail {
inline bool dumpKey(platform::Registry& r, const std::string& path, const std::string& rel,
                    Dump* out) {
  platform::RegKey k = nullptr;
  if (r.openKey(path.c_str(), platform::kKeyRead, &k) != platform::kRegOk) return false;
  KeyValues& values = (*out)[rel];
  std::vector<uint8_t> data(1024);
  for (uint32_t i = 0;; ++i) {
    char name[platform::kMaxNameLength + 1];
    uint32_t nameLen = sizeof name;
    uint32_t type = 0;
    uint32_t dataLen = static_cast<uint32_t>(data.size());
    long rc = r.enumValue(k, i, name, &nameLen, &type, data.data(), &dataLen);
    if (rc == platform::kRegMoreData && dataLen > data.size()) {
      data.resize(dataLen);
      nameLen = sizeof name;
      dataLen = static_cast<uint32_t>(data.size());
      rc = r.enumValue(k, i, name, &nameLen, &type, data.data(), &dataLen);
    }
    if (rc != platform::kRegOk) break;
    values[name] = {type, std::string(reinterpret_cast<const char*>(data.data()), dataLen)};
  }
  std::vector<std::string> children;
  for (uint32_t i = 0;; ++i) {
    char name[platform::kMaxNameLength + 1];
    uint32_t nameLen = sizeof name;
    if (r.enumKey(k, i, name, &nameLen) != platform::kRegOk) break;
    children.emplace_back(name, nameLen);
  }
  r.closeKey(k);
  for (const std::string& c : children)
    dumpKey(r, path + "\\" + c, rel.empty() ? c : rel + "\\" + c, out);
  return true;
}
}  // namespace detail

// Every key and value of the product key's subtree; empty when the product
// key does not exist. Reads through the seam's current registry.
inline Dump dumpProductKey() {
  Dump d;
  detail::dumpKey(platform::registry(), kProductKey, "", &d);
  return d;
}

// Writes one value below the product key through the seam, creating the key.
inline void putValue(const std::string& subkey, const char* name, const StoredValue& v) {
  platform::Registry& r = platform::registry();
  platform::RegKey k = nullptr;
  const std::string path = std::string(kProductKey) + "\\" + subkey;
  ASSERT_EQ(platform::kRegOk, r.createKey(path.c_str(), platform::kKeyReadWrite, &k)) << path;
  EXPECT_EQ(platform::kRegOk,
            r.setValue(k, name, v.type, reinterpret_cast<const uint8_t*>(v.bytes.data()),
                       static_cast<uint32_t>(v.bytes.size())));
  r.closeKey(k);
}
inline void putText(const std::string& subkey, const char* name, const std::string& text) {
  putValue(subkey, name, textValue(text));
}
inline void putDword(const std::string& subkey, const char* name, int32_t v) {
  putValue(subkey, name, dwordValue(v));
}

// The four-character creator code, first character in the high byte.
inline int32_t fourCc(const char* c) {
  return static_cast<int32_t>((uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
                              (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3])));
}

// Process services with chosen answers. An absent directory or library file
// makes that service fail; a text longer than the caller's capacity fails as
// the real services do (0 and the empty text).
class FakeProcessServices : public platform::ProcessServices {
 public:
  std::optional<std::string> current = "/srv/quendel";
  std::optional<std::string> library = "/opt/tarvenco/lib/libtolvane.so";
  char separator = '/';
  std::set<std::string> existing = {"/srv/quendel"};

  uint32_t currentDirectory(char* buffer, uint32_t capacity) override {
    return copyOut(current, buffer, capacity);
  }
  bool pathExists(const char* path) override { return path && existing.count(path) > 0; }
  uint32_t libraryPath(char* buffer, uint32_t capacity) override {
    return copyOut(library, buffer, capacity);
  }
  char pathSeparator() const override { return separator; }

 private:
  static uint32_t copyOut(const std::optional<std::string>& text, char* buffer, uint32_t capacity) {
    if (!buffer || capacity == 0) return 0;
    if (!text || text->size() + 1 > capacity) {
      buffer[0] = '\0';
      return 0;
    }
    std::memcpy(buffer, text->c_str(), text->size() + 1);
    return static_cast<uint32_t>(text->size());
  }
};

// Substitutes process services for a scope.
class ScopedProcessServices {
 public:
  explicit ScopedProcessServices(platform::ProcessServices* s)
      : previous_(platform::substituteProcessServices(s)) {}
  ~ScopedProcessServices() { platform::substituteProcessServices(previous_); }

 private:
  platform::ProcessServices* previous_;
};

// Substitutes a registry for a scope.
class ScopedRegistry {
 public:
  explicit ScopedRegistry(platform::Registry* r) : previous_(platform::substituteRegistry(r)) {}
  ~ScopedRegistry() { platform::substituteRegistry(previous_); }

 private:
  platform::Registry* previous_;
};

// A readable difference of two dumps, for failure messages.
inline std::string describe(const Dump& d) {
  std::string s;
  for (const auto& [key, values] : d) {
    s += "[" + key + "]\n";
    for (const auto& [name, v] : values) {
      s += "  " + name + " (" + std::to_string(v.type) + ") = ";
      if (v.type == platform::kRegDword && v.bytes.size() == 4) {
        uint32_t u = 0;
        for (int i = 3; i >= 0; --i) u = (u << 8) | uint8_t(v.bytes[i]);
        s += std::to_string(static_cast<int32_t>(u));
      } else {
        s += "\"" + std::string(v.bytes.c_str()) + "\"";
      }
      s += "\n";
    }
  }
  return s;
}

}  // namespace tolvane::test
