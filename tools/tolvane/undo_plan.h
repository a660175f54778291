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
};

// Reads the keys' present state from the hive in use.
UndoPlan planUndo(const std::vector<KeyState>& keys);

}  // namespace tolvane::tool
