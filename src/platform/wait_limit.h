// The one limit on how long a call of the library waits for a lock another
// program holds: the hive's write lock and writers' queue, its copies, and
// the Windows unit lock. Messages that tell a user how long was waited take
// the text from here too.
#pragma once

namespace tolvane::platform {

constexpr int kWaitLimitMs = 10000;
constexpr const char* kWaitLimitText = "10 s";

}  // namespace tolvane::platform
