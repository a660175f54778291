// Running the restore and counting what it changed.
#include "restore_report.h"

#include <strings.h>
#include <tolvane/tolvane.h>

#include <map>
#include <set>

#include "errors.h"
#include "listed_keys.h"
#include "raw_hive.h"
#include "tree_diff.h"

namespace tolvane::tool {

namespace {

// Measures what a restore did by taking a snapshot of the product key and both listings, calling
// the library's restore, taking a second snapshot and comparing the two. runRestore drives this:
// compareTrees finds the changed values, count sorts each family by creator, and written values
// outside the listed keys are tallied as settings. RestoreReport::line then words the numbers. The
// snapshots have to bracket the restore call, as nothing else here records the earlier state.
struct Side {
  RawTree tree;
  std::vector<ListedKey> conduits, modules;
};

Side readSide() {
  return {readTree(productKeyPath()), listedConduits(), listedModules()};
}

std::string keyPathOf(const ListedKey& k) {
  return productKeyPath() + "\\" + k.key;
}

// The values of the key at `path` of the tree, as a tree of one key with no
// name, so that two registrations under different keys compare by values.
RawTree valuesAt(const RawTree& tree, const std::string& path) {
  for (const RawKey& k : tree) {
    if (strcasecmp(k.path.c_str(), path.c_str()) == 0) return {RawKey{"", k.values}};
  }
  // A path the tree lacks gives an empty tree. That still differs from a key found without values,
  // because compareTrees reports the unnamed key itself as added or removed.
  return {};
}

// First key of each creator in the list.
std::map<uint32_t, std::string> keysByCreator(const std::vector<ListedKey>& list) {
  std::map<uint32_t, std::string> out;
  // emplace leaves an existing entry alone, so a creator listed twice keeps its first key and
  // counts once.
  for (const ListedKey& k : list) out.emplace(k.creator, keyPathOf(k));
  return out;
}

FamilyCounts count(const RawTree& before, const std::vector<ListedKey>& beforeList,
                   const RawTree& after, const std::vector<ListedKey>& afterList) {
  FamilyCounts c;
  const auto was = keysByCreator(beforeList);
  const auto now = keysByCreator(afterList);
  // With creators A and B before and B and C after, C is installed, B is kept or rewritten, and A
  // is left for the second loop as removed. Matching by creator means a registration that moved to
  // another key with the same values still counts as kept.
  for (const auto& [creator, path] : now) {
    auto old = was.find(creator);
    if (old == was.end()) {
      ++c.installed;
    } else if (compareTrees(valuesAt(before, old->second), valuesAt(after, path)).empty()) {
      ++c.kept;
    } else {
      ++c.rewritten;
    }
  }
  for (const auto& entry : was) {
    if (!now.count(entry.first)) ++c.removed;
  }
  return c;
}

std::string familyPart(const FamilyCounts& c, const std::string& noun) {
  std::string part;
  int numbers = 0, last = 0;
  for (const auto& [n, word] : {std::pair{c.installed, "installed"},
                                {c.rewritten, "rewrote"},
                                {c.removed, "removed"},
                                {c.kept, "kept"}}) {
    if (n == 0) continue;
    part += (part.empty() ? "" : ", ") + std::string(word) + " " + std::to_string(n);
    ++numbers;
    last = n;
  }
  if (part.empty()) return part;
  // The noun is singular only for a lone count of 1: "installed 1 desktop module", but "installed
  // 1, kept 1 desktop modules".
  return part + " " + noun + (numbers == 1 && last == 1 ? "" : "s");
}

}  // namespace

std::string RestoreReport::line(bool reset) const {
  if (!changed) {
    return reset ? "nothing to reset: the configuration already held every default"
                 : "nothing to fill in: the default configuration is complete";
  }
  std::string text;
  for (const std::string& part :
       {familyPart(conduits, "conduit registration"), familyPart(modules, "desktop module"),
        settingsWritten == 0 ? std::string()
                             : "wrote " + std::to_string(settingsWritten) + " setting" +
                                   (settingsWritten == 1 ? "" : "s")}) {
    if (part.empty()) continue;
    text += (text.empty() ? "" : "; ") + part;
  }
  return text;
}

RestoreReport runRestore(bool reset) {
  const Side before = readSide();
  check(TvRestoreWyncrestSettings(reset ? 1 : 0), "restore");
  const Side after = readSide();

  RestoreReport r;
  const std::vector<Change> changes = compareTrees(before.tree, after.tree);
  r.changed = !changes.empty();
  r.conduits = count(before.tree, before.conduits, after.tree, after.conduits);
  r.modules = count(before.tree, before.modules, after.tree, after.modules);
  std::set<std::string> listedKeys;
  for (const Side* s : {&before, &after}) {
    for (const auto* list : {&s->conduits, &s->modules}) {
      // Keys listed on either side are collected, so the values of a registration that was just
      // installed or removed are not taken for settings. Folding matches the way compareTrees
      // pairs keys.
      for (const ListedKey& k : *list) listedKeys.insert(foldedName(keyPathOf(k)));
    }
  }
  for (const Change& c : changes) {
    // Key changes are skipped, yet a new key's values still count, because compareTrees reports
    // each of them as added. Removed values are not counted.
    const bool written =
        c.kind == Change::Kind::kValueAdded || c.kind == Change::Kind::kValueChanged;
    if (written && !listedKeys.count(foldedName(c.key))) ++r.settingsWritten;
  }
  return r;
}

}  // namespace tolvane::tool
