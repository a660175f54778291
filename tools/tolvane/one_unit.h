// Running a command's reads and writes as one unit of the hive in use, so
// that another program sees all of the command or none of it, and nothing
// it writes lands between what the command reads and what it writes.
#pragma once

#include <functional>
#include <string>

namespace tolvane::tool {

// Runs `body` as one unit (admin::inOneUnit). When `body` throws, the
// whole unit is rolled back and its exception goes on; when the unit fails
// without one (its commit), a ToolError naming `subject` and the cause.
// `body` may be run twice and must set its results afresh each time; it
// may not print, open another hive file or start a process.
void runAsOneUnit(const std::string& subject, const std::function<void()>& body);

}  // namespace tolvane::tool
