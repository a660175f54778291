// How the administration entry points run their units (inUnit on the
// registry in use, inUnitOn on a registry of their own), and the walks of
// the unit's registry inside such a unit (REQUIRES: inside registry::runAtomic): whole
// trees read and written, and lists of changes applied, without recursion.
#pragma once

#include <new>
#include <string>
#include <vector>

#include "admin/access/hive_access.h"
#include "platform/registry_env.h"
#include "registry/call_scope.h"
#include "tolvane/tolvane.h"

namespace tolvane::admin::detail {

// Runs `op` (returning a result code) in one unit on `registry`; an
// allocation that fails anywhere in it fails the call, never the caller.
template <class Op>
int32_t inUnitOn(platform::Registry& registry, Op&& op) {
  try {
    return registry::runAtomicOn(registry, [&]() -> int32_t { return op(); });
  } catch (const std::bad_alloc&) {
    return TVERR_NO_MEMORY;
  }
}

// The same on the registry in use.
template <class Op>
int32_t inUnit(Op&& op) {
  try {
    return registry::runAtomic([&]() -> int32_t { return op(); });
  } catch (const std::bad_alloc&) {
    return TVERR_NO_MEMORY;
  }
}

// The tree at `keyPath` into *out (replaced), down to `depth` levels below
// it (-1: all). The first key's path has each name in its stored case.
// Missing: 0 and an empty tree; unreadable: TVERR_KEY_OPEN_FAILED.
int32_t readTreeInUnit(const std::string& keyPath, int depth, RawTree* out);

// Makes every key of `tree` and sets its values. TVERR_WRITE_FAILED on a
// failure.
int32_t writeTreeInUnit(const RawTree& tree);

// Applies the changes in order; on failure the step's code, with the unit
// marked failed so that the caller's unit is rolled back.
int32_t applyInUnit(const std::vector<Change>& changes, int* failedLine);

}  // namespace tolvane::admin::detail
