// The persistent hive: a MemoryRegistry image written through to one SQLite
// database file.
//
// Storage: table keys(id, parent, name, fold) and table vals(key, name, fold,
// type, data); names are stored as bytes, never as SQL text, and every
// statement is prepared with bound parameters. The database runs in WAL mode
// with synchronous=FULL, so a committed unit survives a crash of the process
// or the machine.
//
// Sharing between processes: a unit that only reads never touches SQLite
// while nothing changed. A small shared counter file beside the hive
// ("<hive>-tvgen", mapped into memory) is raised by every writer, to an odd
// value before its commit and to the next even value after it; a reader whose
// image was loaded at the even value it sees now uses the image as it is, and
// otherwise checks SQLite's data_version and reloads. A unit that writes
// takes SQLite's write lock (BEGIN IMMEDIATE) at its first change; if another
// process committed since the image was loaded the unit reports a conflict
// and the call scope runs it again from the start with the lock held.
#include "platform/posix/sqlite_hive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/common/memory_registry.h"

namespace tolvane::platform {

namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr int32_t kApplicationId = 0x54564C4E;  // "TVLN"
constexpr int kSchemaVersion = 1;
constexpr uint64_t kNoCounter = ~0ull;

const char* const kSchema =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name BLOB NOT NULL, fold BLOB NOT NULL);"
    "CREATE UNIQUE INDEX keys_by_name ON keys(parent, fold);"
    "CREATE TABLE vals(key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "INSERT INTO keys(id, parent, name, fold) VALUES(1, 0, x'', x'');";

long mapSqliteError(int rc) {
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
      return kRegBadDatabase;
    default:
      return kRegWriteFault;
  }
}

// Makes every missing folder of `dir` with mode 0700.
bool makeFolders(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeFolders(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  int prepare(sqlite3* db, const char* sql) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  }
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

class SqlitePersistence : public Persistence {
 public:
  explicit SqlitePersistence(std::string path) : path_(std::move(path)) {}
  ~SqlitePersistence() override { close(); }

  long begin(bool forWrite, KeyTree& tree) override {
    tree_ = &tree;
    long rc = ensureOpen();
    if (rc != kRegOk) return rc;
    writing_ = false;
    if (forWrite) return beginWrite();
    const uint64_t seen = readCounter();
    if (loaded_ && seen != kNoCounter && (seen & 1) == 0 && seen == imageCounter_) {
      return kRegOk;  // nothing changed since the image was loaded
    }
    rc = exec(beginDeferred_);
    if (rc != kRegOk) return rc;
    rc = refreshImage();
    exec(commit_);
    if (rc != kRegOk) return rc;
    imageCounter_ = (seen & 1) ? kNoCounter : seen;
    return kRegOk;
  }

  long beforeWrite(bool* conflict) override {
    const uint64_t dvBefore = dataVersion_;
    long rc = exec(beginImmediate_);
    if (rc != kRegOk) return rc;
    int64_t dv = 0;
    rc = queryDataVersion(&dv);
    if (rc != kRegOk) {
      exec(rollback_);
      return rc;
    }
    if (static_cast<uint64_t>(dv) != dvBefore) {
      exec(rollback_);
      *conflict = true;
      return kRegOk;
    }
    markWriting();
    return kRegOk;
  }

  long keyCreated(const KeyNode& node) override {
    Statement& s = insertKey_;
    s.bindInt(1, static_cast<int64_t>(node.id));
    s.bindInt(2, static_cast<int64_t>(node.parent->id));
    s.bindBytes(3, node.name.data(), node.name.size());
    s.bindBytes(4, node.fold.data(), node.fold.size());
    return mapSqliteError(s.run());
  }

  long keyDeleted(const KeyNode& node) override {
    deleteVals_.bindInt(1, static_cast<int64_t>(node.id));
    long rc = mapSqliteError(deleteVals_.run());
    if (rc != kRegOk) return rc;
    deleteKey_.bindInt(1, static_cast<int64_t>(node.id));
    return mapSqliteError(deleteKey_.run());
  }

  long valueSet(const KeyNode& node, const RegValue& v) override {
    Statement& s = upsertVal_;
    s.bindInt(1, static_cast<int64_t>(node.id));
    s.bindBytes(2, v.name.data(), v.name.size());
    s.bindBytes(3, v.fold.data(), v.fold.size());
    s.bindInt(4, v.type);
    s.bindBytes(5, v.data.data(), v.data.size());
    return mapSqliteError(s.run());
  }

  long valueDeleted(const KeyNode& node, const RegValue& v) override {
    deleteVal_.bindInt(1, static_cast<int64_t>(node.id));
    deleteVal_.bindBytes(2, v.fold.data(), v.fold.size());
    return mapSqliteError(deleteVal_.run());
  }

  long commit() override {
    if (!writing_) return kRegOk;
    writing_ = false;
    int rc = commit_.run();
    if (rc != SQLITE_OK) {
      exec(rollback_);
      finishCounter();
      return mapSqliteError(rc);
    }
    finishCounter();
    // Our own commit does not move data_version; the image is current.
    imageCounter_ = kNoCounter;
    const uint64_t now = readCounter();
    if (now != kNoCounter && (now & 1) == 0 && now == myOddCounter_ + 1) imageCounter_ = now;
    return kRegOk;
  }

  void rollback() override {
    if (!writing_) return;
    writing_ = false;
    exec(rollback_);
    finishCounter();
  }

  const char* location() const override { return path_.c_str(); }

 private:
  long ensureOpen() {
    if (db_) return kRegOk;
    if (path_.empty()) return kRegFileNotFound;
    if (!makeFolders(folderOf(path_))) return kRegAccessDenied;
    // The file is made private before SQLite opens it; SQLite gives its
    // journal files the same mode.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EACCES ? kRegAccessDenied : kRegFileNotFound;
    const bool whole = looksWhole(fd);
    ::close(fd);
    if (!whole) return kRegBadDatabase;
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close(db);
      return mapSqliteError(rc);
    }
    db_ = db;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    // Switching a new file to WAL needs the file to itself and does not wait
    // for other processes doing the same: try again within the wait limit.
    long r = setUp();
    for (int waited = 0; r == kRegLockViolation && waited < kBusyTimeoutMs; waited += 5) {
      usleep(5000);
      r = setUp();
    }
    if (r != kRegOk) {
      close();
      return r;
    }
    openCounter();
    return kRegOk;
  }

  // What SQLite cannot tell by itself: a file it would take for a new,
  // empty database although it holds bytes (it would write a database over
  // them), and a file cut short while no log holds its missing pages (SQLite
  // reads the missing bytes as zeros). Empty files are new ones. The size
  // check is made only while no log is beside the file: with a log, a
  // checkpoint may be under way or left half done, and SQLite reads the
  // pages from the log.
  bool looksWhole(int fd) const {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (st.st_size == 0) return true;
    unsigned char h[100];
    const bool noLogBefore = !hasLog();
    if (pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return false;
    if (std::memcmp(h, "SQLite format 3", 16) != 0) return false;
    if (!noLogBefore || hasLog() || fstat(fd, &st) != 0) return true;
    const uint32_t pageSize = h[16] == 0 && h[17] == 1 ? 65536u : (h[16] << 8 | h[17]);
    const uint64_t pages = static_cast<uint64_t>(h[28]) << 24 | h[29] << 16 | h[30] << 8 | h[31];
    const bool countValid = std::memcmp(h + 24, h + 92, 4) == 0;
    return !countValid || pages * pageSize <= static_cast<uint64_t>(st.st_size);
  }

  // A log with content beside the hive.
  bool hasLog() const {
    struct stat st;
    return ::stat((path_ + "-wal").c_str(), &st) == 0 && st.st_size > 0;
  }

  // Checks the file is our hive (or new and empty), makes the schema when
  // new, and prepares the statements. Never writes to a file that holds
  // anything but our own schema.
  long setUp() {
    // Look before writing anything: only a new, empty file or our own hive
    // is ever touched (another program's database stays as it is).
    // The three answers come from one snapshot, so that a hive another
    // process is making right now is seen either not at all or whole.
    int64_t appId = 0, tables = 0, version = 0;
    int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = scalar("SELECT count(*) FROM sqlite_master", &tables);
    if (rc == SQLITE_OK) rc = scalar("PRAGMA application_id", &appId);
    if (rc == SQLITE_OK) rc = scalar("PRAGMA user_version", &version);
    sqlite3_exec(db_, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return mapSqliteError(rc);
    const bool fresh = tables == 0 && appId == 0;
    if (!fresh && (appId != kApplicationId || version != kSchemaVersion)) return kRegBadDatabase;
    // Loading the image reads the tables but not every index page: a hive
    // damaged where only a write would look is found here, before anything
    // is written to it (once per process, at its first call).
    if (!fresh) {
      const long checked = quickCheck();
      if (checked != kRegOk) return checked;
    }
    rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
                      nullptr);
    if (rc != SQLITE_OK) return mapSqliteError(rc);
    if (fresh) {
      rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return mapSqliteError(rc);
      // Another process may have made the hive meanwhile.
      rc = scalar("SELECT count(*) FROM sqlite_master", &tables);
      if (rc == SQLITE_OK && tables == 0) {
        rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
          std::string pragmas = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                "; PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
          rc = sqlite3_exec(db_, pragmas.c_str(), nullptr, nullptr, nullptr);
        }
      } else if (rc == SQLITE_OK) {
        rc = scalar("PRAGMA application_id", &appId);
        if (rc == SQLITE_OK && appId != kApplicationId) {
          sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
          return kRegBadDatabase;
        }
      }
      if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return mapSqliteError(rc);
      }
    }
    struct {
      Statement* s;
      const char* sql;
    } const stmts[] = {
        {&beginDeferred_, "BEGIN"},
        {&beginImmediate_, "BEGIN IMMEDIATE"},
        {&commit_, "COMMIT"},
        {&rollback_, "ROLLBACK"},
        {&dataVersion_q_, "PRAGMA data_version"},
        {&insertKey_, "INSERT INTO keys(id, parent, name, fold) VALUES(?1, ?2, ?3, ?4)"},
        {&deleteKey_, "DELETE FROM keys WHERE id = ?1"},
        {&deleteVals_, "DELETE FROM vals WHERE key = ?1"},
        {&upsertVal_,
         "INSERT OR REPLACE INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"},
        {&deleteVal_, "DELETE FROM vals WHERE key = ?1 AND fold = ?2"},
        {&loadKeys_, "SELECT id, parent, name FROM keys WHERE id > 1 ORDER BY id"},
        {&loadVals_, "SELECT key, name, type, data FROM vals"},
        {&loadSeq_, "SELECT seq FROM sqlite_sequence WHERE name = 'keys'"},
    };
    for (const auto& st : stmts) {
      rc = st.s->prepare(db_, st.sql);
      if (rc != SQLITE_OK) return mapSqliteError(rc);
    }
    return kRegOk;
  }

  // kRegOk when SQLite finds the whole file sound, kRegBadDatabase when it
  // finds damage, and the mapped error when it could not look.
  long quickCheck() {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &s, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    long result = kRegBadDatabase;
    if (rc == SQLITE_ROW) {
      const unsigned char* answer = sqlite3_column_text(s, 0);
      if (answer && std::strcmp(reinterpret_cast<const char*>(answer), "ok") == 0) result = kRegOk;
    } else if (rc != SQLITE_DONE) {
      result = mapSqliteError(rc);
    }
    sqlite3_finalize(s);
    return result;
  }

  int scalar(const char* sql, int64_t* out) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(s);
      if (rc == SQLITE_ROW) {
        *out = sqlite3_column_int64(s, 0);
        rc = SQLITE_OK;
      } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(s);
    return rc;
  }

  long exec(Statement& s) { return mapSqliteError(s.run()); }

  long queryDataVersion(int64_t* out) {
    sqlite3_stmt* s = dataVersion_q_.get();
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) *out = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return rc == SQLITE_ROW ? kRegOk : mapSqliteError(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
  }

  long beginWrite() {
    long rc = exec(beginImmediate_);
    if (rc != kRegOk) return rc;
    rc = refreshImage();
    if (rc != kRegOk) {
      exec(rollback_);
      return rc;
    }
    markWriting();
    return kRegOk;
  }

  // Inside a transaction: reloads the image when another connection changed
  // the database since it was loaded.
  long refreshImage() {
    int64_t dv = 0;
    long rc = queryDataVersion(&dv);
    if (rc != kRegOk) return rc;
    if (loaded_ && static_cast<uint64_t>(dv) == dataVersion_) return kRegOk;
    rc = loadImage();
    if (rc != kRegOk) {
      loaded_ = false;
      return rc;
    }
    dataVersion_ = static_cast<uint64_t>(dv);
    loaded_ = true;
    return kRegOk;
  }

  long loadImage() {
    KeyTree& tree = *tree_;
    tree.clear();
    sqlite3_stmt* s = loadKeys_.get();
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const uint64_t id = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
      const uint64_t parent = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
      const char* name = static_cast<const char*>(sqlite3_column_blob(s, 2));
      const int len = sqlite3_column_bytes(s, 2);
      KeyNode* p = tree.byId(parent);
      if (!p) continue;  // an orphan row cannot be reached; ignore it
      tree.addChild(p, std::string_view(name ? name : "", static_cast<size_t>(len)), id);
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return mapSqliteError(rc);
    s = loadVals_.get();
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      KeyNode* node = tree.byId(static_cast<uint64_t>(sqlite3_column_int64(s, 0)));
      if (!node) continue;
      const char* name = static_cast<const char*>(sqlite3_column_blob(s, 1));
      const int nlen = sqlite3_column_bytes(s, 1);
      const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(s, 3));
      const int dlen = sqlite3_column_bytes(s, 3);
      tree.setValue(node, std::string_view(name ? name : "", static_cast<size_t>(nlen)),
                    static_cast<uint32_t>(sqlite3_column_int64(s, 2)), data,
                    static_cast<uint32_t>(dlen));
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return mapSqliteError(rc);
    s = loadSeq_.get();
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) tree.reserveIds(static_cast<uint64_t>(sqlite3_column_int64(s, 0)) + 1);
    sqlite3_reset(s);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? kRegOk : mapSqliteError(rc);
  }

  // --- the shared change counter ---
  void openCounter() {
    std::string file = path_ + "-tvgen";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(sizeof(uint64_t)) &&
        ftruncate(fd, 4096) != 0) {
      ::close(fd);
      return;
    }
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return;
    counter_ = static_cast<uint64_t*>(p);
  }

  uint64_t readCounter() const {
    if (!counter_) return kNoCounter;
    return std::atomic_ref<uint64_t>(*counter_).load(std::memory_order_acquire);
  }

  // Under the write lock: raise the counter to a new odd value.
  void markWriting() {
    writing_ = true;
    if (!counter_) return;
    std::atomic_ref<uint64_t> c(*counter_);
    uint64_t cur = c.load(std::memory_order_acquire);
    uint64_t next;
    do {
      next = (cur | 1) + 2;
    } while (!c.compare_exchange_weak(cur, next, std::memory_order_acq_rel));
    myOddCounter_ = next;
  }

  // After the commit or rollback: the next even value, unless another writer
  // has raised the counter meanwhile (its own finish will settle it).
  void finishCounter() {
    if (!counter_) return;
    std::atomic_ref<uint64_t> c(*counter_);
    uint64_t expected = myOddCounter_;
    c.compare_exchange_strong(expected, myOddCounter_ + 1, std::memory_order_acq_rel);
  }

  void close() {
    for (Statement* s :
         {&beginDeferred_, &beginImmediate_, &commit_, &rollback_, &dataVersion_q_, &insertKey_,
          &deleteKey_, &deleteVals_, &upsertVal_, &deleteVal_, &loadKeys_, &loadVals_, &loadSeq_})
      s->prepare(nullptr, nullptr);
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    if (counter_) munmap(counter_, 4096);
    counter_ = nullptr;
    loaded_ = false;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  KeyTree* tree_ = nullptr;
  bool loaded_ = false;
  bool writing_ = false;
  uint64_t dataVersion_ = 0;
  uint64_t imageCounter_ = kNoCounter;
  uint64_t myOddCounter_ = 0;
  uint64_t* counter_ = nullptr;
  Statement beginDeferred_, beginImmediate_, commit_, rollback_, dataVersion_q_, insertKey_,
      deleteKey_, deleteVals_, upsertVal_, deleteVal_, loadKeys_, loadVals_, loadSeq_;
};

}  // namespace

std::string defaultHivePath() {
  const char* hive = std::getenv("TOLVANE_HIVE");
  if (hive && *hive) return hive;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/tolvane/hkcu.sqlite";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/tolvane/hkcu.sqlite";
  return std::string();
}

std::unique_ptr<Registry> makeSqliteHive(const std::string& path) {
  return std::make_unique<MemoryRegistry>(std::make_unique<SqlitePersistence>(path));
}

std::unique_ptr<Registry> makeDefaultRegistry() {
  return makeSqliteHive(defaultHivePath());
}

}  // namespace tolvane::platform
