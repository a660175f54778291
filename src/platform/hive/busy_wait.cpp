// The hive's wait for SQLite's locks: short tries against the clock.
#include "platform/hive/busy_wait.h"

#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "platform/hive/clock.h"

namespace tolvane::platform {

namespace {

// SQLite calls this with tries = 0 at the start of each wait; a thread
// waits for one lock at a time, so the start of its current wait is its own.
int waitOnce(void* limitMs, int tries) {
  thread_local int64_t startedUs = 0;
  const int64_t now = monotonicUs();
  if (tries == 0) startedUs = now;
  const int64_t limitUs = static_cast<int64_t>(reinterpret_cast<intptr_t>(limitMs)) * 1000;
  if (now - startedUs >= limitUs) return 0;
  usleep(tries < 20 ? 100 : 1000);
  return 1;
}

}  // namespace

void setBusyWait(sqlite3* db, int limitMs) {
  sqlite3_busy_handler(db, waitOnce, reinterpret_cast<void*>(static_cast<intptr_t>(limitMs)));
}

}  // namespace tolvane::platform
