// Walks of the registry in use inside a unit the caller runs
// (REQUIRES: inside registry::runAtomic): whole trees read and written, and
// lists of changes applied, without recursion.
#pragma once

#include <string>
#include <vector>

#include "admin/access/hive_access.h"

namespace tolvane::admin::detail {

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
