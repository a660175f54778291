// The backup API's copies of a hive.
#include "platform/hive/hive_copy.h"

#include <sqlite3.h>

#include <cstdint>

#include "platform/hive/busy_wait.h"
#include "platform/hive/hive_soundness.h"

namespace tolvane::platform {

namespace {

constexpr int kBusyMs = 10000;  // the library's own wait for a lock

// One SQLite connection, closed with the object.
class Db {
 public:
  Db(const std::string& name, int flags) {
    rc_ = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc_ == SQLITE_OK) setBusyWait(db_, kBusyMs);
  }
  // Takes over `db`, which may be null (then nothing opened).
  explicit Db(sqlite3* db) : db_(db), rc_(db ? SQLITE_OK : SQLITE_CANTOPEN) {}
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  bool open() const { return rc_ == SQLITE_OK; }
  sqlite3* get() const { return db_; }
  std::string error() const { return db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc_); }
  bool exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // The first column of the first row; -1 when there is none.
  int64_t number(const char* sql) {
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
  int rc_;
};

// Copies the main database of `from` over that of `to` in one backup step,
// which is one write transaction on `to`; waits while another program holds
// a lock, up to the library's limit.
std::string copyDatabase(Db& to, Db& from) {
  sqlite3_backup* b = sqlite3_backup_init(to.get(), "main", from.get(), "main");
  if (!b) return to.error();
  int rc;
  for (int waited = 0;; waited += 20) {
    rc = sqlite3_backup_step(b, -1);
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || waited >= kBusyMs) break;
    sqlite3_sleep(20);
  }
  sqlite3_backup_finish(b);
  if (rc == SQLITE_DONE) return {};
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return "another program kept it locked for 10 s";
  return sqlite3_errstr(rc);
}

}  // namespace

std::string backUpHive(const std::string& hive, const std::string& copy, bool* copyError) {
  *copyError = false;
  Db source(hive, SQLITE_OPEN_READWRITE);
  if (!source.open()) return "cannot open the hive " + hive + ": " + source.error();
  Db target(copy, SQLITE_OPEN_READWRITE);
  if (!target.open()) {
    *copyError = true;
    return target.error();
  }
  const std::string why = copyDatabase(target, source);
  if (!why.empty()) return "cannot back up the hive " + hive + ": " + why;
  // One self-contained file: the copy leaves the log's mode behind.
  if (!target.exec("PRAGMA journal_mode=DELETE")) {
    *copyError = true;
    return target.error();
  }
  return {};
}

std::string snapshotHiveFile(const std::string& file, const std::string& snapshot) {
  Db target(snapshot, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!target.open()) return target.error();
  Db source(openForLooking(file));
  std::string why = source.open() ? copyDatabase(target, source) : source.error();
  if (why.empty() && !target.exec("PRAGMA journal_mode=DELETE")) why = target.error();
  return why;
}

std::string copyIntoHive(const std::string& snapshot, const std::string& file,
                         const std::string& hive, bool* unchanged) {
  *unchanged = true;
  Db from(snapshot, SQLITE_OPEN_READWRITE);
  if (!from.open()) return file + ": " + from.error();
  Db live(hive, SQLITE_OPEN_READWRITE);
  if (!live.open()) {
    *unchanged = false;
    return "cannot open the hive " + hive + ": " + live.error();
  }
  // Folding the log into the file is left to the library: a refused
  // restore leaves every byte as it was.
  sqlite3_db_config(live.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Over a hive damaged inside its tables, but never over what is not known
  // to be a hive.
  const SchemaCheck schema = checkSchema(live.get(), false);
  if (!schema.fresh && !schema.problem.empty()) return "the hive " + hive + ": " + schema.problem;
  // Into a hive in log mode the pages must be of the hive's size.
  const int64_t pageSize = live.number("PRAGMA page_size");
  if (from.number("PRAGMA page_size") != pageSize &&
      !from.exec("PRAGMA page_size=" + std::to_string(pageSize) + "; VACUUM"))
    return file + ": " + from.error();
  const std::string why = copyDatabase(live, from);
  if (!why.empty()) return "cannot write the hive " + hive + ": " + why;
  return {};
}

}  // namespace tolvane::platform
