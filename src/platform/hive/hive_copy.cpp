// The backup API's copies of a hive.
#include "platform/hive/hive_copy.h"

#include <sqlite3.h>

#include <cstdint>

#include "platform/hive/busy_wait.h"
#include "platform/hive/hive_soundness.h"
#include "platform/wait_limit.h"

namespace tolvane::platform {

namespace {

constexpr int kBusyMs = kWaitLimitMs;  // the library's own wait for a lock

// One SQLite connection, closed with the object.
class Db {
 public:
  Db(const std::string& name, int flags) {
    rc_ = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc_ == SQLITE_OK) hardenConnection(db_);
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
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
    return std::string("another program kept it locked for ") + kWaitLimitText;
  return sqlite3_errstr(rc);
}

// Copies the rows `select` gives (`columns` of them; those in `blobs`, a
// bit per column, as bytes, the others as integers) from `from` into `to`
// through `insert`. SQLite's message, or empty.
std::string copyRows(Db& from, Db& to, const char* select, const char* insert, int columns,
                     unsigned blobs) {
  sqlite3_stmt* in = nullptr;
  sqlite3_stmt* out = nullptr;
  std::string why;
  if (sqlite3_prepare_v2(from.get(), select, -1, &in, nullptr) != SQLITE_OK) why = from.error();
  if (why.empty() && sqlite3_prepare_v2(to.get(), insert, -1, &out, nullptr) != SQLITE_OK)
    why = to.error();
  int rc = SQLITE_DONE;
  while (why.empty() && (rc = sqlite3_step(in)) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      if (blobs & (1u << c)) {
        const void* p = sqlite3_column_blob(in, c);
        const int n = sqlite3_column_bytes(in, c);
        sqlite3_bind_blob(out, c + 1, n > 0 ? p : "", n, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int64(out, c + 1, sqlite3_column_int64(in, c));
      }
    }
    if (sqlite3_step(out) != SQLITE_DONE) why = to.error();
    sqlite3_reset(out);
  }
  if (why.empty() && rc != SQLITE_DONE) why = from.error();
  sqlite3_finalize(in);
  sqlite3_finalize(out);
  return why;
}

// A new hive in `target` holding exactly the rows of the hive `source`
// (checked to be one): nothing of the file but its keys and values is
// carried over.
std::string rebuildHive(Db& target, Db& source) {
  if (!target.exec("PRAGMA journal_mode=DELETE; BEGIN")) return target.error();
  std::string why;
  if (!target.exec(kHiveSchema)) why = target.error();
  int64_t appId = 0, version = 0, seq = 0;
  if (why.empty()) {
    querySingle(source.get(), "PRAGMA application_id", &appId);
    querySingle(source.get(), "PRAGMA user_version", &version);
    querySingle(source.get(), "SELECT seq FROM sqlite_sequence WHERE name = 'keys'", &seq);
    if (!target.exec("PRAGMA application_id=" + std::to_string(appId) +
                     "; PRAGMA user_version=" + std::to_string(version)))
      why = target.error();
  }
  if (why.empty())
    why =
        copyRows(source, target, "SELECT id, parent, name, fold FROM keys WHERE id > 1 ORDER BY id",
                 "INSERT INTO keys(id, parent, name, fold) VALUES(?1, ?2, ?3, ?4)", 4, 0xC);
  if (why.empty())
    why = copyRows(source, target, "SELECT key, name, fold, type, data FROM vals",
                   "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)", 5,
                   0x16);
  if (why.empty() && !target.exec("UPDATE sqlite_sequence SET seq = max(seq, " +
                                  std::to_string(seq) + ") WHERE name = 'keys'"))
    why = target.error();
  if (why.empty() && !target.exec("COMMIT")) why = target.error();
  if (!why.empty()) target.exec("ROLLBACK");
  return why;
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
  if (!source.open()) return source.error();
  // Only a hive's own rows are carried over, never the file's pages: a
  // file that is not exactly a hive is refused here.
  const SchemaCheck schema = checkSchema(source.get(), false);
  if (!schema.problem.empty()) return schema.problem;
  std::string why = schema.fresh ? copyDatabase(target, source) : rebuildHive(target, source);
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
