// What the reliability tests look at after the fact: a full dump of a
// registry tree read through the seam, the registrations, desktop modules
// and shared settings it holds by creator (whatever key numbers they got),
// SQLite's own integrity check of a hive file, and a file's bytes. The
// value and view types are header-only, for the stress child as well.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/registry_env.h"

namespace tolvane::reliability {

inline constexpr const char* kProductKey = "Software\\Tarvenco\\Quendel";
inline constexpr const char* kSettingsKey = "Software\\Tarvenco\\Quendel\\Wyncrest Manager";

// A value as stored: its registry type and its bytes.
struct Value {
  uint32_t type = 0;
  std::string bytes;
  auto operator<=>(const Value&) const = default;
};
// REG_SZ with its NUL.
inline Value textValue(const std::string& text) {
  return {platform::kRegSz, text + std::string(1, '\0')};
}
// REG_DWORD, little-endian.
inline Value dwordValue(uint32_t v) {
  std::string b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return {platform::kRegDword, b};
}

using Values = std::map<std::string, Value>;
// Every key by its full path from the root ("" is the root), with its values.
using Tree = std::map<std::string, Values>;

// Reads the whole tree below `root` ("" for everything) in one unit of
// `reg`. False (with *why) when the registry refuses any step.
bool dumpTree(platform::Registry& reg, Tree* out, std::string* why, const std::string& root = "");
#if !defined(_WIN32)
// The same through a registry of its own over the hive file, as another
// program opening the hive would see it.
bool dumpHiveFile(const std::string& hivePath, Tree* out, std::string* why);
#endif
std::string describe(const Tree& tree);
// The keys and values in which two trees differ, for failure messages.
std::string difference(const Tree& expected, const Tree& actual);

// One registration or desktop module: the key it lives in and its values.
// Two entries are equal when their kinds and values are; the key number is
// the registry's choice.
struct Entry {
  std::string key;
  uint32_t kind = 0;  // conduits: 0 Component, 1 Application; modules: 1
  Values values;
  bool operator==(const Entry& o) const { return kind == o.kind && values == o.values; }
};

// The product key by creator text. Keys whose "Creator" value is missing or
// zero are listed under "".
struct View {
  std::map<std::string, std::vector<Entry>> conduits;
  std::map<std::string, std::vector<Entry>> modules;
  Values settings;  // the Wyncrest Manager key
  bool operator==(const View&) const = default;
};
View viewOf(const Tree& tree);
std::string describe(const View& view);

// The text form of a creator ID ("abcd" for 0x61626364), and back.
inline std::string creatorText(uint32_t id) {
  std::string t;
  for (int shift = 24; shift >= 0; shift -= 8) t.push_back(static_cast<char>((id >> shift) & 0xFF));
  return t;
}
inline uint32_t creatorId(const std::string& text) {
  uint32_t id = 0;
  for (unsigned char c : text) id = (id << 8) | c;
  return id;
}

#if !defined(_WIN32)
// Problems SQLite's integrity check and our own table checks (no value or
// key without its parent key, our application id) find in a hive file;
// empty when there are none.
std::string integrityProblems(const std::string& hivePath);
#endif

// Puts a registry behind the seam for a scope.
class UseRegistry {
 public:
  explicit UseRegistry(platform::Registry* r) : previous_(platform::substituteRegistry(r)) {}
  ~UseRegistry() { platform::substituteRegistry(previous_); }
  UseRegistry(const UseRegistry&) = delete;
  UseRegistry& operator=(const UseRegistry&) = delete;

 private:
  platform::Registry* previous_;
};

bool fileExists(const std::string& path);
// The whole file; empty when it cannot be read.
std::string fileBytes(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace tolvane::reliability
