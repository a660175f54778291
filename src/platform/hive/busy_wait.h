// How every connection to a hive waits for a lock another connection holds.
#pragma once

struct sqlite3;

namespace tolvane::platform {

// Makes `db` wait at most `limitMs` of real time for a lock, trying again
// every fraction of a millisecond at first and every millisecond after
// that. SQLite's own handler sleeps up to 100 ms between tries: with a
// rollback journal a writer that waits so long loses the lock to writers
// that never pause, for as long as they keep writing, and the wait runs
// out. Short, even tries give each waiter its chance at every hand-over.
// Connections are used by one thread at a time, as the hive's are.
void setBusyWait(sqlite3* db, int limitMs);

}  // namespace tolvane::platform
