// One SQLite connection to the hive file: opening it (the ownership checks,
// the sharing mode, read-only and as-it-stands reading), knowing it is still
// the file the path names, opening it anew, and closing it without touching
// a file it gave up. The unit protocol (sqlite_hive.cpp) runs its units over
// it; this part knows nothing of units or of the image.
//
// Not thread-safe: used by one unit at a time, as the hive is.
#pragma once

#include <sqlite3.h>
#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/hive/change_counter.h"
#include "platform/hive/clock.h"
#include "platform/hive/hive_file.h"
#include "platform/registry_env.h"
#include "platform/wait_limit.h"

namespace tolvane::platform {

struct HivePlace;

// The longest a unit waits for a lock another program holds.
constexpr int kBusyTimeoutMs = kWaitLimitMs;

inline long mapSqliteError(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return kRegOk;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kRegLockViolation;
    case SQLITE_NOMEM:
      return kRegNotEnoughMemory;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_INTERRUPT:  // a hive that takes beyond the bound to read
      return kRegBadDatabase;
    default:
      return kRegWriteFault;
  }
}

// One prepared statement; finalised with its owner unless forgotten.
class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  int prepare(sqlite3* db, const char* sql) {
    finalize();
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  }
  void finalize() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  // Drops the statement without telling SQLite (a connection given up).
  void forget() { stmt_ = nullptr; }
  sqlite3_stmt* get() { return stmt_; }
  // Runs a statement that returns no rows; resets it.
  int run() {
    int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
  }
  void bindInt(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void bindBytes(int i, const void* p, size_t n) {
    sqlite3_bind_blob64(stmt_, i, n ? p : "", n, SQLITE_TRANSIENT);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Every statement a unit runs; prepared when the connection is set up and
// finalised when it closes (null while it is closed).
struct HiveStatements {
  Statement beginDeferred, beginImmediate, commit, rollback, dataVersion, insertKey, deleteKey,
      deleteVals, upsertVal, deleteVal, loadKeys, loadVals, loadSeq;
};

class HiveConnection {
 public:
  // How the hive is shared with other programs, found at each open from the
  // file system that holds the file SQLite opened.
  enum class Sharing {
    Local,    // WAL, the change counter and the writers' queue beside it
    Network,  // a rollback journal and SQLite's lock alone
  };
  // What this process may do with the hive it opened.
  enum class Access { ReadWrite, ReadOnly };
  // How the file is read. AsItStands (SQLite's "immutable": no locks, no
  // log) is chosen when a log cannot be shared; it holds across reopens
  // until allowWrites().
  enum class Reading { Shared, AsItStands };
  // Whether there is a hive to read: NoHive is a missing file (or one that
  // is empty and may not be written here), read as an empty registry.
  enum class Presence { Hive, NoHive };
  // Whether the open file is still taken for the hive: Replaced once a
  // writer found the path names another file, until the next open.
  enum class Identity { Current, Replaced };
  // Whether this process may use the connection: GivenUp in a child forked
  // inside a unit (the parent's connection and locks are the parent's).
  enum class Ownership { Own, GivenUp };
  // When a hive this process may write enters the sharing mode: AtOpen, or
  // AtFirstWrite for an existing hive whose file is in rollback-journal mode
  // with no log beside it (a backup copy): it is read as it stands, with
  // nothing made beside it, until beginWrites().
  enum class Entry { AtOpen, AtFirstWrite };

  // `path`: the hive file as configured. Nothing is opened yet.
  explicit HiveConnection(std::string path) : path_(std::move(path)) {}
  ~HiveConnection() { close(/*checkpoint=*/true); }
  HiveConnection(const HiveConnection&) = delete;
  HiveConnection& operator=(const HiveConnection&) = delete;

  // Opens the hive when it is not open. Without `create`, a missing hive
  // (or folder) makes nothing and leaves the hive absent: an empty
  // registry. A hive this process may not write is opened for reading.
  long ensureOpen(bool create);
  // Closes the connection to a file the path no longer names and opens what
  // it names now.
  long reopenNow(bool create);
  // `checkpoint`: the ordinary close, where the last user of the hive folds
  // the log into the file. Every other close leaves the files as they are.
  void close(bool checkpoint);
  // In a child forked inside a unit: drops the parent's connection, lock
  // and counter without touching them; every later open fails.
  void giveUp();

  // True while the path names the file that is open, with that one name.
  bool stillTheHive();
  // The path names another file now: the next open takes it.
  void markReplaced() { identity_ = Identity::Replaced; }
  // The medium may take writes again: the next open shares the log.
  void allowWrites() { reading_ = Reading::Shared; }

  // The counter beside the file SQLite opened. Without one, readers ask
  // SQLite at every unit and writers refuse to write. Until the hive has
  // entered the sharing mode, only a counter that is there already is
  // opened, for reading.
  long openCounter();

  // Before the first write through a connection whose entry was deferred
  // (no-op otherwise; the caller has just found the path still names the
  // file): opens the counter for writing, waits for a log another file
  // left, and switches the file to the sharing mode, trying again within
  // the wait limit while another program holds it. On failure the
  // connection is closed (the next unit opens it anew) and the error is
  // the one a write that cannot happen gets.
  long beginWrites();
  bool writesDeferred() const { return entry_ == Entry::AtFirstWrite; }

  // The bytes of the file's header that every commit in rollback-journal
  // mode changes (SQLite's change counter and the versions beside it,
  // bytes 24 to 39, which SQLite itself compares at each transaction) and
  // the switch to the log (bytes 18 and 19).
  using HeaderMark = std::array<uint8_t, 18>;
  // Reads them through SQLite's own descriptor of the file, without a lock
  // (a descriptor of this process's own would drop SQLite's locks when
  // closed). True only while the file is in rollback-journal mode.
  bool rollbackHeaderMark(HeaderMark* mark);

  bool network() const { return sharing_ == Sharing::Network; }
  bool readOnly() const { return access_ == Access::ReadOnly; }
  bool absent() const { return presence_ == Presence::NoHive; }
  // Changes whenever a connection is opened or an open one is closed:
  // what was read through one connection is known only for that one.
  uint64_t generation() const { return generation_; }
  // When the file was last found to be the hive (at open or by the unit's
  // own look, lookedNow()).
  int64_t lastLookMs() const { return lastLookMs_; }
  void lookedNow() { lastLookMs_ = coarseMs(); }

  sqlite3* db() { return db_; }  // null while closed
  HiveStatements& statements() { return statements_; }
  ChangeCounter& counter() { return counter_; }
  const std::string& path() const { return path_; }

 private:
  bool asItStands() const { return reading_ == Reading::AsItStands; }
  long openConnection(bool create);
  long waitForForeignLog();
  long setUp();
  long enterMode();
  long enterSharing();
  std::string sideNamesProblem() const;
  int scalar(const char* sql, int64_t* out);

  std::string path_;                  // as configured
  const HivePlace* place_ = nullptr;  // the checked place, while ensureOpen opens
  std::string dbFile_;                // the file SQLite opened, links resolved
  FileId id_;
  sqlite3* db_ = nullptr;
  HiveStatements statements_;
  ChangeCounter counter_;
  uint64_t generation_ = 0;
  int64_t lastLookMs_ = 0;
  Sharing sharing_ = Sharing::Local;
  Access access_ = Access::ReadWrite;
  Reading reading_ = Reading::Shared;
  Presence presence_ = Presence::Hive;
  Identity identity_ = Identity::Current;
  Ownership ownership_ = Ownership::Own;
  Entry entry_ = Entry::AtOpen;
};

}  // namespace tolvane::platform
