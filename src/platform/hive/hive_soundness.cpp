// The hive's soundness rules, shared by the library and the tool.
#include "platform/hive/hive_soundness.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hive/busy_wait.h"
#include "platform/hive/clock.h"
#include "platform/hive/hive_file.h"

namespace tolvane::platform {

namespace {

constexpr int64_t kApplicationId = 0x54564C4E;  // "TVLN"
constexpr int64_t kSchemaVersion = 1;

int pastDeadline(void* deadline) {
  return monotonicMs() >= *static_cast<const int64_t*>(deadline) ? 1 : 0;
}

// The rows of sqlite_master, one line each, in one order.
int schemaRows(sqlite3* db, std::vector<std::string>* rows) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name",
      -1, &s, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < 4; ++c) {
      const unsigned char* t = sqlite3_column_text(s, c);
      row += t ? reinterpret_cast<const char*>(t) : "";
      row += '\x1f';
    }
    rows->push_back(row);
    rc = SQLITE_OK;
  }
  sqlite3_finalize(s);
  return rc == SQLITE_DONE || rc == SQLITE_OK ? SQLITE_OK : rc;
}

// sqlite_master of a hive the library makes, computed once.
const std::vector<std::string>& ourSchemaRows() {
  static const std::vector<std::string> rows = [] {
    std::vector<std::string> r;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, kHiveSchema, nullptr, nullptr, nullptr) == SQLITE_OK)
      schemaRows(db, &r);
    sqlite3_close(db);
    return r;
  }();
  return rows;
}

// The first row of `rows` that is not the hive's, in words.
std::string foreignRow(const std::vector<std::string>& rows) {
  const std::vector<std::string>& ours = ourSchemaRows();
  for (const std::string& row : rows) {
    bool found = false;
    for (const std::string& o : ours) found = found || o == row;
    if (found) continue;
    const size_t a = row.find('\x1f'), b = row.find('\x1f', a + 1);
    return "its schema holds a " + row.substr(0, a) + " that is not the hive's (" +
           row.substr(a + 1, b - a - 1) + ")";
  }
  for (const std::string& o : ours) {
    bool found = false;
    for (const std::string& row : rows) found = found || o == row;
    if (found) continue;
    const size_t a = o.find('\x1f'), b = o.find('\x1f', a + 1);
    return "its schema lacks the hive's " + o.substr(0, a) + " " + o.substr(a + 1, b - a - 1);
  }
  return std::string();
}

}  // namespace

const char* const kHiveSchema =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name BLOB NOT NULL, fold BLOB NOT NULL);"
    "CREATE UNIQUE INDEX keys_by_name ON keys(parent, fold);"
    "CREATE TABLE vals(key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "INSERT INTO keys(id, parent, name, fold) VALUES(1, 0, x'', x'');";

void hardenConnection(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // The hive's own statements are short and flat; its values are registry
  // values (at most a few MB in practice; 256 MB here).
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 256 << 20);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 100000);
  sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 64);
  sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 64);
  sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 8);
  sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, 50000);
  sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, 8);
  sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 100);
  sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 32);
  sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
}

ProgressBound::ProgressBound(sqlite3* db, int limitMs)
    : db_(db), deadlineMs_(monotonicMs() + limitMs) {
  sqlite3_progress_handler(db_, 10000, pastDeadline, &deadlineMs_);
}

ProgressBound::~ProgressBound() {
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

int querySingle(sqlite3* db, const char* sql, int64_t* out) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) *out = sqlite3_column_int64(s, 0);
    rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  sqlite3_finalize(s);
  return rc;
}

std::string fileUri(const std::string& path, const char* options) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + options;
}

sqlite3* openForLooking(const std::string& path) {
  struct stat st;
  const bool inUse =
      ::stat((path + "-shm").c_str(), &st) == 0 && ::stat((path + "-wal").c_str(), &st) == 0;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(fileUri(path, inUse ? "mode=ro" : "mode=ro&immutable=1").c_str(),
                                 &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  hardenConnection(db);
  setBusyWait(db, 5000);
  return db;
}

namespace {

// One pass over the kernel's list of locks.
bool listedOnce(const struct stat& st, long long first, long long last) {
  FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return false;
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, locks)) {
    char kind[16] = {}, mode[16] = {}, rw[16] = {}, end[32] = {};
    long pid = 0;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    long long start = 0;
    // "1: POSIX  ADVISORY  WRITE 1234 fe:00:5678 120 120" (a "->" line is a
    // waiter, and is skipped by the format).
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu %lld %31s", kind, mode, rw, &pid,
                    &maj, &min, &ino, &start, end) != 9)
      continue;
    if (pid == static_cast<long>(getpid()) || ino != static_cast<unsigned long long>(st.st_ino) ||
        maj != major(st.st_dev) || min != minor(st.st_dev))
      continue;
    const long long stop = std::strcmp(end, "EOF") == 0 ? -1 : std::atoll(end);
    found = start <= last && (stop < 0 || stop >= first);
  }
  std::fclose(locks);
  return found;
}

// Locks of other processes, as the kernel lists them: no file is opened (a
// close would drop this process's own locks on it) and this process's own
// locks are not counted. The list is read a page at a time and made afresh
// for each page, so a pass can miss a lock that stayed put while locks
// listed before it went away: a lock is taken for absent only after a
// second pass misses it too.
bool lockedByOther(const std::string& file, long long first, long long last) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return false;
  return listedOnce(st, first, last) || listedOnce(st, first, last);
}

}  // namespace

std::string fileProblem(int fd, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "it cannot be looked at";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_nlink > 1)
    return "it has " + std::to_string(st.st_nlink) + " names (hard links); a hive has one";
  // A file another program's SQLite holds locks on may be in the middle of
  // its first commit: SQLite, which waits for those locks, judges it.
  constexpr long long kLockBytesFirst = 0x40000000, kLockBytesLast = 0x400001FF;
  if (!looksWhole(fd, path) && !lockedByOther(path, kLockBytesFirst, kLockBytesLast)) {
    unsigned char h[16] = {};
    const bool header = pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
                        std::memcmp(h, "SQLite format 3", 16) == 0;
    return header ? "it is shorter than its header says (cut short)"
                  : "it is not an SQLite database";
  }
  return std::string();
}

SchemaCheck checkSchema(sqlite3* db, bool quickCheck) {
  SchemaCheck c;
  int64_t appId = 0, tables = 0, version = 0;
  std::vector<std::string> rows;
  // One snapshot for the answers, so that a hive being made right now is
  // seen either not at all or whole.
  int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = querySingle(db, "SELECT count(*) FROM sqlite_master", &tables);
  if (rc == SQLITE_OK) rc = querySingle(db, "PRAGMA application_id", &appId);
  if (rc == SQLITE_OK) rc = querySingle(db, "PRAGMA user_version", &version);
  if (rc == SQLITE_OK) rc = schemaRows(db, &rows);
  sqlite3_exec(db, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    c.sqliteError = rc;
    c.problem = std::string("SQLite cannot read it: ") + sqlite3_errstr(rc);
    return c;
  }
  if (tables == 0 && appId == 0) {
    c.fresh = true;
    return c;
  }
  if (appId != kApplicationId) {
    c.problem = "it is another program's SQLite database";
    return c;
  }
  if (version != kSchemaVersion) {
    c.problem = "its hive schema version " + std::to_string(version) + " is not known here";
    return c;
  }
  c.problem = foreignRow(rows);
  if (!c.problem.empty()) return c;
  if (!quickCheck) return c;
  sqlite3_stmt* s = nullptr;
  rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    const unsigned char* answer = sqlite3_column_text(s, 0);
    const std::string text = answer ? reinterpret_cast<const char*>(answer) : "";
    if (text != "ok") c.problem = "SQLite's check found: " + text;
  } else {
    c.sqliteError = rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
    c.problem = std::string("SQLite cannot check it: ") + sqlite3_errstr(c.sqliteError);
  }
  sqlite3_finalize(s);
  return c;
}

std::string keyDepthProblem(sqlite3* db, int* sqliteError) {
  // Levels counted from the root's children down, stopping one past the
  // limit; parents come before their children (ids grow), as the load
  // takes them.
  const std::string sql =
      "WITH RECURSIVE d(id, depth) AS (SELECT id, 1 FROM keys WHERE parent = 1 AND id > 1"
      " UNION ALL SELECT k.id, d.depth + 1 FROM keys k JOIN d ON k.parent = d.id"
      " WHERE k.id > d.id AND d.depth <= " +
      std::to_string(kMaxKeyDepth) + ") SELECT coalesce(max(depth), 0) FROM d";
  int64_t depth = 0;
  const int rc = querySingle(db, sql.c_str(), &depth);
  if (sqliteError) *sqliteError = rc;
  if (rc != SQLITE_OK) return std::string("SQLite cannot read its keys: ") + sqlite3_errstr(rc);
  if (depth > kMaxKeyDepth)
    return "its keys nest deeper than " + std::to_string(kMaxKeyDepth) +
           " levels (the registry's limit)";
  return std::string();
}

std::vector<std::string> hiveProblems(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};  // missing (or unreadable: not a question of soundness)
  std::string problem = fileProblem(fd, path);
  struct stat st;
  const bool empty = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
  ::close(fd);
  if (!problem.empty()) return {problem};
  if (empty) return {};
  sqlite3* db = openForLooking(path);
  if (!db) return {"SQLite cannot open it"};
  const SchemaCheck c = checkSchema(db, /*quickCheck=*/false);
  problem = c.problem;
  if (problem.empty() && !c.fresh) problem = keyDepthProblem(db);
  if (problem.empty() && !c.fresh) {
    // The full check, beyond the quick one the library makes.
    sqlite3_stmt* s = nullptr;
    std::vector<std::string> lines;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check(10)", -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(s, 0);
        lines.push_back(t ? reinterpret_cast<const char*>(t) : "");
      }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    if (lines.size() == 1 && lines.front() == "ok") return {};
    if (lines.empty()) return {"SQLite's integrity check gave no answer"};
    std::vector<std::string> out;
    for (const std::string& l : lines) out.push_back("SQLite's check found: " + l);
    return out;
  }
  sqlite3_close(db);
  if (problem.empty()) return {};
  return {problem};
}

bool hiveWriteLocked(const std::string& path) {
  // SQLite's write lock: in the log's index file (its first lock byte) in
  // WAL mode, the database file's reserved byte with a rollback journal.
  constexpr long long kWalWriteLock = 120;
  constexpr long long kReservedByte = 0x40000001;
  return lockedByOther(path + "-shm", kWalWriteLock, kWalWriteLock) ||
         lockedByOther(path, kReservedByte, kReservedByte);
}

}  // namespace tolvane::platform
