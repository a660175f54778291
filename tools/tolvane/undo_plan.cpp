// Planning the undo of a saved change.
#include "undo_plan.h"

#include <algorithm>
#include <map>

#include "errors.h"
#include "tree_diff.h"

namespace tolvane::tool {

namespace {

// Works out the registry changes that bring saved keys back to their earlier state, and applies
// them only if the registry has not moved on. planUndo reads each key's present tree, gathers the
// expected, current and target states, and lists tree removals before the keys to rebuild.
// applyUndo hands these over with the guards and the state read; after it returns false the plan
// is stale. An absent optional means the key does not exist, unlike a key without values.
void addKey(RawTree* tree, const std::string& path,
            const std::optional<std::vector<RawValue>>& values) {
  if (values) tree->push_back({path, *values});
}

}  // namespace

UndoPlan planUndo(const std::vector<KeyState>& keys) {
  UndoPlan plan;
  std::map<std::string, bool> seen;  // folded paths
  // Every saved path is entered before the main loop, so a subkey with an entry of its own is not
  // added to the current state a second time when the tree of a removed parent is walked.
  for (const KeyState& k : keys) seen[foldedName(k.path)] = true;
  for (const KeyState& k : keys) {
    const RawTree now = readTree(k.path);
    const bool present = !now.empty() && foldedName(now.front().path) == foldedName(k.path);
    addKey(&plan.expected, k.path, k.after);
    if (present) plan.current.push_back(now.front());
    plan.guards.push_back({k.path, /*withSubkeys=*/!k.before});
    if (!k.before) {
      plan.read.insert(plan.read.end(), now.begin(), now.end());
    } else if (present) {
      plan.read.push_back(now.front());
    }
    addKey(&plan.target, k.path, k.before);
    if (k.before) continue;
    // A key removed takes everything below it along: what is there now and
    // not in the entry was added since.
    for (size_t i = 1; i < now.size(); ++i) {
      if (seen.count(foldedName(now[i].path))) continue;
      seen[foldedName(now[i].path)] = true;
      plan.current.push_back(now[i]);
    }
  }
  plan.touched = changedKeys(plan.current, plan.target);
  // Removals first, then the keys to put back, parents first.
  std::vector<const RawKey*> keep;
  for (const RawKey& k : plan.target) keep.push_back(&k);
  // A parent's path is a proper prefix of its child's and therefore shorter, so sorting by length
  // is enough to create parents first.
  std::sort(keep.begin(), keep.end(),
            [](const RawKey* a, const RawKey* b) { return a->path.size() < b->path.size(); });
  for (const KeyState& k : keys) {
    if (!k.before) plan.changes.push_back({admin::Change::Kind::kDeleteTree, 0, k.path, {}, 0, {}});
  }
  std::map<std::string, const RawKey*> currentByPath;
  for (const RawKey& k : plan.current) currentByPath[foldedName(k.path)] = &k;
  for (const RawKey* k : keep) {
    plan.changes.push_back({admin::Change::Kind::kCreateKey, 0, k->path, {}, 0, {}});
    const auto now = currentByPath.find(foldedName(k->path));
    if (now != currentByPath.end()) {
      // All present values go before the saved ones are set, so values added since do not survive.
      // With A=1 and B=2 now and A=5 saved, A and B are deleted and A=5 is set.
      for (const RawValue& v : now->second->values)
        plan.changes.push_back({admin::Change::Kind::kDeleteValue, 0, k->path, v.name, 0, {}});
    }
    for (const RawValue& v : k->values)
      plan.changes.push_back({admin::Change::Kind::kSetValue, 0, k->path, v.name, v.type, v.data});
  }
  return plan;
}

bool applyUndo(const UndoPlan& plan, const std::string& what) {
  bool applied = false;
  int line = 0;
  check(admin::applyChangesIfUnchanged(plan.guards, plan.read, plan.changes, &applied, &line),
        what);
  return applied;
}

}  // namespace tolvane::tool
