// What the registry-file tests share: byte helpers, an injective rendering
// of bytes for readable failures, UTF-16 files from 8-bit or UTF-16 text,
// and a fixture that writes values straight through the registry seam and
// renders the whole registry for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_env.h"
#include "support/faulty_registry.h"
#include "support/registry_fixture.h"

namespace tolvane::regfile::fixture {

using platform::RegKey;

constexpr char kTop[] = "Software\\Tarvenco";

inline std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}
// A text and its NUL, as REG_SZ data.
inline std::vector<uint8_t> sz(std::string_view s) {
  std::vector<uint8_t> v = bytes(s);
  v.push_back(0);
  return v;
}

// Injective printable rendering of bytes, for comparisons with readable
// failure output.
// Key paths keep their backslashes as they are (names never hold one).
inline std::string render(std::string_view s, bool path = false) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' && !path) {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// A UTF-16LE file with its byte-order mark from an 8-bit text, each byte
// the code unit of the same value (Latin-1).
inline std::string widen(std::string_view text) {
  std::string out = "\xFF\xFE";
  for (const char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

// A UTF-16LE file with its byte-order mark from UTF-16 text.
inline std::string widen16(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (const char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

class RegFileTest : public test::RegistryTest {
 protected:
  void put(const std::string& path, std::string_view name, uint32_t type,
           const std::vector<uint8_t>& data) {
    RegKey key = nullptr;
    ASSERT_EQ(platform::kRegOk, reg().createKey(path.c_str(), platform::kKeyReadWrite, &key))
        << render(path);
    const std::string n(name);
    EXPECT_EQ(platform::kRegOk,
              reg().setValue(key, n.c_str(), type, data.empty() ? nullptr : data.data(),
                             static_cast<uint32_t>(data.size())))
        << render(path) << " " << render(name);
    reg().closeKey(key);
  }
  void makeKey(const std::string& path) {
    RegKey key = nullptr;
    ASSERT_EQ(platform::kRegOk, reg().createKey(path.c_str(), platform::kKeyReadWrite, &key))
        << render(path);
    reg().closeKey(key);
  }
  bool keyExists(const std::string& path) {
    RegKey key = nullptr;
    if (reg().openKey(path.c_str(), platform::kKeyRead, &key) != platform::kRegOk) return false;
    reg().closeKey(key);
    return true;
  }

  // Runs `op` with the n-th registry call from now failing with `error`;
  // true when that call came.
  bool withFailure(int64_t n, long error, const std::function<void()>& op) {
    test::FaultyRegistry faulty(reg());
    platform::Registry* previous = platform::substituteRegistry(&faulty);
    faulty.failNth(n, error);
    op();
    platform::substituteRegistry(previous);
    return faulty.fired();
  }

  // Everything in the registry, straight through the seam: every key with
  // its stored name, and every value's name, type and bytes, rendered. On
  // the real registry only the product's tree, not all of HKCU.
  std::string snapshot() { return snapshot(GetParam() == test::RegistryKind::kNative ? kTop : ""); }
  std::string snapshot(const std::string& from) {
    std::string out;
    std::vector<std::string> pending{from};
    while (!pending.empty()) {
      const std::string path = pending.back();
      pending.pop_back();
      out += "[" + render(path, true) + "]\n";
      RegKey key = nullptr;
      if (reg().openKey(path.c_str(), platform::kKeyRead, &key) != platform::kRegOk) {
        out += "(cannot open)\n";
        continue;
      }
      std::vector<char> name(16384);
      std::vector<uint8_t> data(1 << 16);
      for (uint32_t i = 0;; ++i) {
        uint32_t nameLen = static_cast<uint32_t>(name.size()), type = 0,
                 dataLen = static_cast<uint32_t>(data.size());
        const long rc =
            reg().enumValue(key, i, name.data(), &nameLen, &type, data.data(), &dataLen);
        if (rc == platform::kRegNoMoreItems) break;
        if (rc != platform::kRegOk) {
          out += "(enum value failed)\n";
          break;
        }
        out += "  " + render(std::string_view(name.data(), nameLen)) + " type " +
               std::to_string(type) + " = " +
               render(std::string_view(reinterpret_cast<char*>(data.data()), dataLen)) + "\n";
      }
      std::vector<std::string> children;
      for (uint32_t i = 0;; ++i) {
        char sub[256];
        uint32_t len = sizeof sub;
        if (reg().enumKey(key, i, sub, &len) != platform::kRegOk) break;
        children.push_back(path.empty() ? std::string(sub, len)
                                        : path + "\\" + std::string(sub, len));
      }
      reg().closeKey(key);
      for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
    return out;
  }
};

}  // namespace tolvane::regfile::fixture
