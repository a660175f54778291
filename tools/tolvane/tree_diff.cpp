// Comparing trees of keys and values, and printing the changes.
#include "tree_diff.h"

#include <map>

#include "library_reads.h"
#include "value_format.h"

namespace tolvane::tool {

namespace {

// Finds what differs between two key trees and renders it as text lines or JSON. compareTrees
// indexes both trees by folded path, walks the first for removed and shared keys, then the second
// for added ones, with wholeKey expanding a key that only one side has. changeLine and changeJson
// take the resulting changes and rely on before and after being filled as the kind requires. The
// indexes hold pointers into the trees, so the trees must outlive them.
std::map<std::string, const RawKey*> byPath(const RawTree& tree) {
  std::map<std::string, const RawKey*> index;
  // Of several paths that fold to the same text, the first key is the one indexed.
  for (const RawKey& k : tree) index.emplace(foldedName(k.path), &k);
  return index;
}

const RawValue* findValue(const RawKey& key, const std::string& name) {
  const std::string wanted = foldedName(name);
  for (const RawValue& v : key.values) {
    if (foldedName(v.name) == wanted) return &v;
  }
  return nullptr;
}

void wholeKey(const RawKey& key, bool added, std::vector<Change>* out) {
  out->push_back(
      {added ? Change::Kind::kKeyAdded : Change::Kind::kKeyRemoved, key.path, {}, {}, {}});
  for (const RawValue& v : key.values) {
    Change c{
        added ? Change::Kind::kValueAdded : Change::Kind::kValueRemoved, key.path, v.name, {}, {}};
    (added ? c.after : c.before) = v;
    out->push_back(std::move(c));
  }
}

const char* kindWord(Change::Kind kind) {
  switch (kind) {
    case Change::Kind::kKeyAdded:
      return "key added";
    case Change::Kind::kKeyRemoved:
      return "key removed";
    case Change::Kind::kValueAdded:
      return "value added";
    case Change::Kind::kValueRemoved:
      return "value removed";
    case Change::Kind::kValueChanged:
      return "value changed";
  }
  return "?";
}

const char* kindName(Change::Kind kind) {
  switch (kind) {
    case Change::Kind::kKeyAdded:
      return "key-added";
    case Change::Kind::kKeyRemoved:
      return "key-removed";
    case Change::Kind::kValueAdded:
      return "value-added";
    case Change::Kind::kValueRemoved:
      return "value-removed";
    case Change::Kind::kValueChanged:
      return "value-changed";
  }
  return "?";
}

}  // namespace

std::string foldedName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    // Only the 26 ASCII letters are folded, whatever the locale; the bytes of other UTF-8
    // characters stay as they are, so an accented capital and its small letter remain different
    // names.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<Change> compareTrees(const RawTree& from, const RawTree& to) {
  const auto fromIndex = byPath(from);
  const auto toIndex = byPath(to);
  std::vector<Change> out;
  for (const RawKey& old : from) {
    auto found = toIndex.find(foldedName(old.path));
    if (found == toIndex.end()) {
      wholeKey(old, false, &out);
      continue;
    }
    const RawKey& now = *found->second;
    // Shared keys are compared in two passes: the old values find removals and changes, the new
    // ones find additions. The path reported is the one spelled as in `to`.
    for (const RawValue& v : old.values) {
      const RawValue* n = findValue(now, v.name);
      if (!n) {
        out.push_back({Change::Kind::kValueRemoved, now.path, v.name, v, {}});
      } else if (n->type != v.type || n->data != v.data) {
        out.push_back({Change::Kind::kValueChanged, now.path, n->name, v, *n});
      }
    }
    for (const RawValue& v : now.values) {
      if (!findValue(old, v.name))
        out.push_back({Change::Kind::kValueAdded, now.path, v.name, {}, v});
    }
  }
  for (const RawKey& now : to) {
    if (!fromIndex.count(foldedName(now.path))) wholeKey(now, true, &out);
  }
  return out;
}

std::string changeLine(const Change& c) {
  std::string line = kindWord(c.kind);
  // The longest words, "value removed" and "value changed", have 13 characters, so 15 columns
  // leave at least two spaces before the path. A longer word would be cut off here.
  line.resize(15, ' ');
  line += escaped(c.key);
  if (c.kind == Change::Kind::kKeyAdded || c.kind == Change::Kind::kKeyRemoved) return line;
  line += "  " + valueNameText(c.name) + "  ";
  if (c.kind == Change::Kind::kValueChanged) {
    line += valueText(*c.before) + " -> " + valueText(*c.after);
  } else {
    // An added or removed value has just one side filled, and that one is printed.
    line += valueText(c.before ? *c.before : *c.after);
  }
  return line;
}

Json changeJson(const Change& c) {
  // Key changes print a null name, which keeps them apart from changes to a key's default value,
  // whose name is the empty string.
  const bool isKey = c.kind == Change::Kind::kKeyAdded || c.kind == Change::Kind::kKeyRemoved;
  return {{"change", kindName(c.kind)},
          {"key", lastKeyName(c.key)},
          {"path", c.key},
          {"name", isKey ? Json(nullptr) : Json(c.name)},
          {"old", c.before ? valueJson(*c.before) : Json(nullptr)},
          {"new", c.after ? valueJson(*c.after) : Json(nullptr)}};
}

void printChanges(std::ostream& out, const std::vector<Change>& changes, bool json) {
  if (json) {
    Json list = Json::array();
    for (const Change& c : changes) list.push_back(changeJson(c));
    // The JSON document is printed even without changes, with "equal" true and an empty list; the
    // text form then prints nothing.
    printJson(out, {{"equal", changes.empty()}, {"changes", list}});
    return;
  }
  for (const Change& c : changes) out << changeLine(c) << '\n';
}

}  // namespace tolvane::tool
