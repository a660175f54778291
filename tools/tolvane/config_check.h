// The configuration as the library sees it, set against what the hive
// holds: registrations and desktop modules that no call can see or name, a
// creator under several keys, keys named like registrations that are none,
// values beyond what the library's reads give back, values the library
// knows stored with another type than it reads (or notifiers it never
// lists), and texts that are not in the hive's encoding (UTF-8). Reads
// only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "listed_keys.h"

namespace tolvane::tool {

// A value as stored: name, registry type and all of its data.
struct StoredValue {
  std::string name;
  uint32_t type = 0;
  std::string data;
};

// A direct subkey of the product key with its values in enumeration order.
struct StoredKey {
  std::string name;
  std::vector<StoredValue> values;
};

struct Snapshot {
  std::vector<StoredKey> keys;      // in enumeration order
  std::vector<ListedKey> conduits;  // the library's registration list
  std::vector<ListedKey> modules;   // and its desktop-module list
};

// One problem: the key it is about, a short kind (below), what is wrong and
// what to do.
struct Finding {
  std::string key;
  std::string kind;
  std::string problem;
  std::string advice;
};

// Kinds of Finding.
inline constexpr char kPastTheList[] = "past-the-list";
inline constexpr char kHiddenCreator[] = "hidden-creator";
inline constexpr char kNoCreator[] = "no-creator";
inline constexpr char kZeroByteCreator[] = "zero-byte-creator";
inline constexpr char kUnnameableCreator[] = "unnameable-creator";
inline constexpr char kDuplicateCreator[] = "duplicate-creator";
inline constexpr char kUnreadableValue[] = "unreadable-value";
inline constexpr char kNotUtf8[] = "not-utf8-text";
inline constexpr char kWrongType[] = "wrong-type";

// Reads the product key's subkeys, their values and the library's two
// listings in one unit of the hive, and closes the hive again. Storage
// failures are thrown as ToolErrors with their code.
Snapshot readSnapshot();

// Every problem of the snapshot, key by key in enumeration order.
std::vector<Finding> findProblems(const Snapshot& snapshot);

}  // namespace tolvane::tool
