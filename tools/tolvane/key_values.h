// Every value of one key for `show`: the names the family knows first, in
// their order (also when not stored), then every other stored value in the
// key's order, each with its type.
#pragma once

#include <string>
#include <vector>

#include "output.h"

namespace tolvane::tool {

// A value name the family always shows, and what it shows when the value is
// not stored: the library's default for a number (null when there is none).
struct KnownValue {
  std::string name;
  Json absent = nullptr;
};

struct ValueListing {
  std::vector<std::vector<std::string>> rows;  // name, type ("-" when not stored), data
  Json json =
      Json::array();  // [{"name", "type", "data", "hex"}]: type and hex null when not stored
};

// The listing of the key at `keyPath` of the hive in use.
ValueListing listValues(const std::string& keyPath, const std::vector<KnownValue>& known);

}  // namespace tolvane::tool
