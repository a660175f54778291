// Why a call on the hive failed, in plain words: found by looking at the
// hive after the library answered with a storage failure, with the same
// soundness rules the library applies.
#pragma once

#include <string>

namespace tolvane::tool {

// The cause, or empty when nothing about the hive explains the failure.
//   "the hive is damaged: PATH: what the check found"
//   "the hive is being changed by another program (waited 10 s): PATH"
//   "permission denied: PATH"
//   "the hive is read-only: PATH"
//   "the disk is full: PATH"
std::string storageCause(const std::string& path);

// Whether another program holds the hive's write lock right now.
bool hiveBusy(const std::string& path);

}  // namespace tolvane::tool
