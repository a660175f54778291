// The changes between two trees of keys and values, and how they print: the
// one format of diff, watch and the dry runs.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "output.h"
#include "raw_hive.h"

namespace tolvane::tool {

struct Change {
  enum class Kind { kKeyAdded, kKeyRemoved, kValueAdded, kValueRemoved, kValueChanged };
  Kind kind = Kind::kKeyAdded;
  std::string key;                 // the key's path (value changes: the key holding it)
  std::string name;                // value changes: the value's name
  std::optional<RawValue> before;  // removed and changed values
  std::optional<RawValue> after;   // added and changed values
};

// A key or value name with its ASCII letters folded to lower case: equal
// for two names the registry takes for the same.
std::string foldedName(const std::string& name);

// What turns `from` into `to`. Keys and value names match without regard to
// ASCII letter case, as in the registry. In the order of `from`, then the
// keys only `to` has: a removed key is followed by its values, an added key
// by its values; a value whose type or bytes differ is changed. A key whose
// name differs only in letter case is the same key.
std::vector<Change> compareTrees(const RawTree& from, const RawTree& to);

// One line, without its newline:
//   key added      Software\Tarvenco\Quendel\Component7
//   value changed  Software\Tarvenco\Quendel\Component0  "Priority"  REG_DWORD 2 -> REG_DWORD 1
std::string changeLine(const Change& change);

// {"change": "value-changed", "key": ..., "name": ... or null,
//  "old": value or null, "new": value or null} (values as valueJson).
Json changeJson(const Change& change);

// The changes as diff prints them: one line each, or with `json` the
// document {"equal": bool, "changes": [...]}.
void printChanges(std::ostream& out, const std::vector<Change>& changes, bool json);

}  // namespace tolvane::tool
