// What putting a saved change back involves (history.h): the keys it
// touched and, below each key it would remove, every key there now; for
// each, the state the change left (expected), the state now (current) and
// the state to put back (target), and the registry changes that make the
// target in one unit.
#pragma once

#include <vector>

#include "history.h"
#include "raw_hive.h"

namespace tolvane::tool {

struct UndoPlan {
  RawTree expected, current, target;
  std::vector<admin::Change> changes;
  std::vector<KeyState> touched;  // current -> target, for the entry --force saves
  // What the plan was made from, as admin::applyChangesIfUnchanged checks it
  // again in the unit that writes: each key alone, or its whole tree where
  // the undo removes it.
  std::vector<admin::KeyGuard> guards;
  RawTree read;
};

// Reads the keys' present state from the hive in use.
UndoPlan planUndo(const std::vector<KeyState>& keys);

// Makes the plan's changes in one unit, only when what it was made from
// still holds there. False (nothing changed) when a writer changed any of
// it meanwhile; a ToolError naming `what` when the hive fails.
bool applyUndo(const UndoPlan& plan, const std::string& what);

}  // namespace tolvane::tool
