// Copies of the whole hive, made and put back through SQLite's online
// backup API, so that both are safe while other programs use the hive.
#pragma once

#include <string>

namespace tolvane::tool {

// Writes a complete, self-contained copy of the hive at `hive` to `file`
// (mode 0600, rollback-journal mode, checked to be a sound Tolvane hive
// before it takes the name): the copy appears whole or not at all. An
// existing `file` is replaced only with `force`. Throws a ToolError naming
// the cause; `file` is then as it was.
void backupHive(const std::string& hive, const std::string& file, bool force);

// Checks that `file` is a sound Tolvane hive and copies it into the hive at
// `hive` in one transaction: programs using the hive see the whole old or
// the whole new content, and the new content from their next call on. A
// hive that does not exist yet is made first. Throws a ToolError naming the
// cause; the hive is then as it was.
void restoreHive(const std::string& hive, const std::string& file);

}  // namespace tolvane::tool
