// The value listing of `show`.
#include "key_values.h"

#include "listed_keys.h"
#include "raw_hive.h"
#include "tree_diff.h"
#include "value_format.h"

namespace tolvane::tool {

// Reads the key once and fills the table rows and the JSON array in step, so both hold the same
// values in the same order. Known names come first, and a second pass adds the stored values that
// none of them matched. Names are compared through foldedName in both passes; with different
// comparisons a value could appear twice or not at all. A key that yields an empty tree still
// lists its known names, as not stored.
ValueListing listValues(const std::string& keyPath, const std::vector<KnownValue>& known) {
  const RawTree tree = readTree(keyPath);
  const std::vector<RawValue> none;
  const std::vector<RawValue>& stored = tree.empty() ? none : tree.front().values;
  auto find = [&](const std::string& name) -> const RawValue* {
    for (const RawValue& v : stored) {
      if (foldedName(v.name) == foldedName(name)) return &v;
    }
    return nullptr;
  };
  ValueListing out;
  auto add = [&](const RawValue& v) {
    out.rows.push_back({v.name.empty() ? "@" : v.name, typeName(v.type), valueDataText(v, false)});
    Json j = {{"name", v.name}};
    j.update(valueJson(v));
    out.json.push_back(std::move(j));
  };
  for (const KnownValue& k : known) {
    if (const RawValue* v = find(k.name)) {
      add(*v);
      continue;
    }
    out.rows.push_back({k.name, "-", k.absent.is_null() ? "-" : k.absent.dump()});
    out.json.push_back({{"name", k.name}, {"type", nullptr}, {"data", k.absent}, {"hex", nullptr}});
  }
  for (const RawValue& v : stored) {
    bool isKnown = false;
    for (const KnownValue& k : known) isKnown = isKnown || foldedName(k.name) == foldedName(v.name);
    if (!isKnown) add(v);
  }
  return out;
}

}  // namespace tolvane::tool
