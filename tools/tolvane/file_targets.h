// The files the tool writes whole (a backup, an export): what may stand at
// the name before it is written.
#pragma once

#include <string>

namespace tolvane::tool {

// Returns when `file` may be written: nothing is there, or a regular file
// is there and `force` allows replacing it. Throws a ToolError otherwise: a
// folder, FIFO or device is "not a regular file" (even with `force`), a
// file without `force` "exists (give --force to replace it)".
void refuseToReplace(const std::string& file, bool force);

}  // namespace tolvane::tool
