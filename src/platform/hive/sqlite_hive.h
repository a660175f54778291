// The persistent hive on Linux: the current user's registry in one SQLite
// database file, with an in-process image (a MemoryRegistry) that is checked
// for other processes' changes at the start of each unit and written through
// to SQLite inside the unit's transaction.
#pragma once

#include <memory>
#include <string>

#include "platform/hive/hive_file.h"
#include "platform/registry_env.h"

namespace tolvane::platform {

// A registry over the hive file at `path` (absolute). Nothing is opened
// until the first unit; the folder (0700) and file (0600) are made then if
// missing. Never returns null.
std::unique_ptr<Registry> makeSqliteHive(const std::string& path);

}  // namespace tolvane::platform
