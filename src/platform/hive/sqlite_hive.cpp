// The persistent hive: a MemoryRegistry image written through to one SQLite
// database file.
//
// Storage: table keys(id, parent, name, fold) and table vals(key, name, fold,
// type, data); names are stored as bytes, never as SQL text, and every
// statement is prepared with bound parameters. The database runs in WAL mode
// with synchronous=FULL (rollback-journal mode with synchronous=EXTRA on a
// file system shared between machines: the journal's removal, which is the
// commit there, is synced too), so a committed unit survives a crash of the
// process or the machine.
//
// The hive is the file, not its name: a path that is not a regular file, or
// a file with more than one name, is refused before SQLite opens it; the
// change counter is named after the file SQLite opened (links resolved); the
// device and inode of the open file are compared with the path's at least
// every 100 ms and before every write, and a hive replaced or removed under
// the process is opened anew. A connection that is refused or given up never
// checkpoints on close, so a refusal leaves the file byte for byte.
//
// Sharing between processes: a unit that only reads never touches SQLite
// while the shared change counter (change_counter.h) shows no commit since
// the image was loaded, for at most 100 ms; after that, or when it moved,
// SQLite's data_version tells whether to reload. A unit that writes queues
// behind other writers (first come, first served), takes SQLite's write lock
// (BEGIN IMMEDIATE) at its first change and raises the counter; if another
// process committed since the image was loaded the unit reports a conflict
// and the call scope runs it again from the start with the lock held.
//
// fork(): before it, every hive not inside a unit closes its connection and
// counter (fork_guard.h); parent and child open their own at their next
// unit. A hive forked inside a unit is given up in the child: the child
// never uses, checkpoints or closes the parent's connection, and that hive
// fails every further unit there.
#include "platform/hive/sqlite_hive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hive/busy_wait.h"
#include "platform/hive/change_counter.h"
#include "platform/hive/hive_file.h"
#include "platform/hive/hive_soundness.h"
#include "platform/hive/side_files.h"
#include "platform/memory/memory_registry.h"
#include "platform/posix/fork_guard.h"

namespace tolvane::platform {

namespace {

constexpr int kBusyTimeoutMs = 10000;
// The longest loading the image may take (a bound on a hostile file's
// work, far above what the largest hive needs).
constexpr int kLoadLimitMs = 10000;
// How long a reader may trust the counter without asking SQLite.
constexpr int64_t kTrustCounterMs = 100;
constexpr int32_t kApplicationId = 0x54564C4E;  // "TVLN"
constexpr int kSchemaVersion = 1;
constexpr uint64_t kNoCounter = ChangeCounter::kNone;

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
    case SQLITE_INTERRUPT:  // a hive that takes beyond the bound to read
      return kRegBadDatabase;
    default:
      return kRegWriteFault;
  }
}

int64_t coarseMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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

// The registry error number for a failed file operation.
long errnoCode(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return kRegAccessDenied;
    case ENOENT:
    case ENOTDIR:
      return kRegFileNotFound;
    case EROFS:
    case ENOSPC:
    case EDQUOT:
      return kRegWriteFault;
    default:
      return kRegReadFault;
  }
}

// True when this process may make files in `dir` (not a read-only mount).
bool folderWritable(const std::string& dir) {
  return access(dir.c_str(), W_OK) == 0;
}

class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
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

// The hive files this process has already run SQLite's quick check on.
class CheckedFiles {
 public:
  bool contains(const FileId& id) {
    std::lock_guard<std::mutex> g(m_);
    for (const FileId& f : ids_)
      if (f == id) return true;
    return false;
  }
  void add(const FileId& id) {
    std::lock_guard<std::mutex> g(m_);
    ids_.push_back(id);
  }

 private:
  std::mutex m_;
  std::vector<FileId> ids_;
};

class SqlitePersistence : public Persistence, public ForkAware {
 public:
  explicit SqlitePersistence(std::string path) : path_(std::move(path)) { watchFork(this); }
  ~SqlitePersistence() override {
    unwatchFork(this);
    closeConnection(/*checkpoint=*/true);
  }

  long begin(bool forWrite, KeyTree& tree) override {
    tree_ = &tree;
    inUnit_.store(true, std::memory_order_release);
    long rc = beginImpl(forWrite);
    if (rc != kRegOk) inUnit_.store(false);
    return rc;
  }

  long beforeWrite(bool* conflict) override {
    if (absent_ || readOnly_) return writeWhatWasNotWritable(conflict);
    long rc = queueForWrite();
    if (rc != kRegOk) return rc;
    if (!stillTheHive()) {
      // Written only to the file that is the hive now: the rerun opens it.
      counter_.unlockWriters();
      reopen_ = true;
      *conflict = true;
      return kRegOk;
    }
    const uint64_t dvBefore = dataVersion_;
    rc = exec(beginImmediate_);
    if (rc == kRegOk) {
      int64_t dv = 0;
      rc = queryDataVersion(&dv);
      if (rc == kRegOk && static_cast<uint64_t>(dv) != dvBefore) {
        exec(rollback_);
        counter_.unlockWriters();
        *conflict = true;
        return kRegOk;
      }
      if (rc == kRegOk) rc = markWriting();
      if (rc != kRegOk) exec(rollback_);
    }
    if (rc != kRegOk) counter_.unlockWriters();
    return rc;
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
    inUnit_.store(false, std::memory_order_release);
    if (!writing_) return kRegOk;
    writing_ = false;
    int rc = commit_.run();
    if (rc != SQLITE_OK) {
      exec(rollback_);
      finishWrite();
      return mapSqliteError(rc);
    }
    finishWrite();
    // Our own commit does not move data_version; the image is current.
    imageCounter_ = kNoCounter;
    const uint64_t now = counter_.read();
    if (now != kNoCounter && (now & 1) == 0 && now == myOddCounter_ + 1) imageCounter_ = now;
    return kRegOk;
  }

  void rollback() override {
    inUnit_.store(false);
    if (!writing_) return;
    writing_ = false;
    exec(rollback_);
    finishWrite();
  }

  const char* location() const override { return path_.c_str(); }

  void beforeFork() override {
    if (inUnit_.load()) {
      forkedInUnit_ = true;
      return;
    }
    closeConnection(/*checkpoint=*/false);
  }

  void afterForkInChild() override {
    if (!forkedInUnit_) return;
    // The parent's connection and lock stay the parent's.
    for (const StatementText& st : kStatements) (this->*st.member).forget();
    db_ = nullptr;
    counter_.forget();
    givenUp_ = true;
    loaded_ = false;
  }

 private:
  long beginImpl(bool forWrite) {
    long rc = ensureOpen(/*create=*/forWrite);
    if (rc != kRegOk) return rc;
    writing_ = false;
    if (absent_) {
      // No hive yet: an empty registry, until the first write makes one.
      if (!emptyImage_) {
        tree_->clear();
        emptyImage_ = true;
      }
      return kRegOk;
    }
    if (forWrite) return beginWrite();
    if (!network_ && loaded_) {
      const uint64_t seen = counter_.read();
      if (seen != kNoCounter && (seen & 1) == 0 && seen == imageCounter_ &&
          coarseMs() - lastLookMs_ < kTrustCounterMs)
        return kRegOk;  // nothing changed since the image was loaded
    }
    return beginLooking();
  }

  // The slow path of a reading unit: is the file still the hive, did the
  // counter file change, did SQLite's data change.
  long beginLooking() {
    lastLookMs_ = coarseMs();
    if (!stillTheHive()) {
      long rc = reopenNow(/*create=*/false);
      if (rc != kRegOk || absent_) return rc == kRegOk ? beginImpl(false) : rc;
    }
    if (!network_ && !counter_.stillCurrent()) openCounter();
    const uint64_t seen = counter_.read();
    long rc = exec(beginDeferred_);
    if (rc != kRegOk) return rc;
    rc = refreshImage();
    exec(commit_);
    if (rc != kRegOk) return rc;
    imageCounter_ = (seen == kNoCounter || (seen & 1)) ? kNoCounter : seen;
    return kRegOk;
  }

  // The unit read an empty registry (no hive yet) or a hive this process
  // could not write: make or reopen the hive for writing. A new hive that is
  // still empty is what the unit read, so it goes on; anything else runs
  // the unit again on what is there now.
  long writeWhatWasNotWritable(bool* conflict) {
    const bool wasEmpty = absent_ && emptyImage_;
    closeConnection(/*checkpoint=*/true);
    long rc = ensureOpen(/*create=*/true);
    if (rc != kRegOk) return rc;
    if (readOnly_ || absent_) return kRegWriteFault;
    if (!wasEmpty) {
      *conflict = true;
      return kRegOk;
    }
    rc = queueForWrite();
    if (rc != kRegOk) return rc;
    rc = exec(beginImmediate_);
    int64_t keys = 0, dv = 0;
    if (rc == kRegOk) rc = mapSqliteError(scalar("SELECT count(*) FROM keys", &keys));
    if (rc == kRegOk) rc = queryDataVersion(&dv);
    if (rc == kRegOk && keys != 1) {
      exec(rollback_);
      counter_.unlockWriters();
      *conflict = true;  // another program made it meanwhile
      return kRegOk;
    }
    if (rc == kRegOk) {
      dataVersion_ = static_cast<uint64_t>(dv);
      loaded_ = true;
      emptyImage_ = false;
      rc = markWriting();
    }
    if (rc != kRegOk) {
      exec(rollback_);
      counter_.unlockWriters();
    }
    return rc;
  }

  long beginWrite() {
    long rc = queueForWrite();
    if (rc != kRegOk) return rc;
    if (!stillTheHive()) {
      counter_.unlockWriters();
      rc = reopenNow(/*create=*/true);
      if (rc != kRegOk) return rc;
      if (readOnly_) return kRegWriteFault;
      rc = queueForWrite();
      if (rc != kRegOk) return rc;
    }
    rc = exec(beginImmediate_);
    if (rc == kRegOk) {
      rc = refreshImage();
      if (rc == kRegOk) rc = markWriting();
      if (rc != kRegOk) exec(rollback_);
    }
    if (rc != kRegOk) counter_.unlockWriters();
    return rc;
  }

  // Waits for this writer's turn (not on a shared file system, where the
  // queue's page is not shared between machines and SQLite's lock orders).
  long queueForWrite() {
    if (network_) return kRegOk;
    if (!counter_.stillCurrent()) openCounter();
    if (!counter_.isOpen()) return kRegWriteFault;  // others could not see the write
    const int rc = counter_.lockWriters(kBusyTimeoutMs);
    if (rc == 0) return kRegOk;
    return rc == ETIMEDOUT ? kRegLockViolation : kRegWriteFault;
  }

  // Under the write lock: raise the counter to a new odd value. A writer
  // that cannot tell the other processes does not write.
  long markWriting() {
    if (!network_) {
      myOddCounter_ = counter_.raise();
      if (myOddCounter_ == kNoCounter) return kRegWriteFault;
    }
    writing_ = true;
    return kRegOk;
  }

  // After the commit or rollback: the counter's next even value, and the
  // next writer's turn.
  void finishWrite() {
    if (network_) return;
    counter_.settle(myOddCounter_);
    counter_.unlockWriters();
  }

  // True while the path names the file that is open, with that one name.
  bool stillTheHive() {
    if (reopen_) return false;
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) return false;
    return FileId{st.st_dev, st.st_ino} == id_ && checkHiveFile(st) == kRegOk;
  }

  // The path no longer names the open file. SQLite never checkpoints a
  // moved file on close, which would leave its log beside the new file for
  // the next opener to replay onto it: fold the log into the old file now
  // (through this connection, so it reaches the file it belongs to) and
  // empty it. While other programs still have the old file open, the last
  // of them does it.
  long reopenNow(bool create) {
    if (db_ && !network_ && !readOnly_) {
      setBusyWait(db_, 200);
      sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    closeConnection(/*checkpoint=*/true);
    return ensureOpen(create);
  }

  // Opens the hive when it is not open. Without `create`, a missing hive
  // (or folder) makes nothing and leaves the hive absent: an empty
  // registry. A hive this process may not write is opened for reading.
  long ensureOpen(bool create) {
    if (db_) return kRegOk;
    if (givenUp_) return kRegLockViolation;
    if (path_.empty()) return kRegFileNotFound;
    if (path_.size() > kMaxHivePath) return kRegInvalidParameter;
    // The folder and every name beside the hive pass the ownership rules
    // before SQLite opens anything (and again at every reopen).
    Place place(checkHivePlace(path_));
    if (!place.get().problem.empty()) return kRegAccessDenied;
    struct stat st;
    const bool existed = ::stat(path_.c_str(), &st) == 0;
    if (!existed && !create && (errno == ENOENT || errno == ENOTDIR)) {
      absent_ = true;
      return kRegOk;
    }
    if (existed && checkHiveFile(st) != kRegOk) return kRegBadDatabase;
    if (!existed && place.get().dirFd < 0) {
      if (!makeFolders(place.get().folder)) return errnoCode(EACCES);
      place.reset(checkHivePlace(path_));
      if (!place.get().problem.empty() || place.get().dirFd < 0) return kRegAccessDenied;
    }
    place_ = &place.get();
    long rc = openConnection(create);
    place_ = nullptr;
    if (rc == kRegOk && absent_) {
      closeConnection(/*checkpoint=*/false);  // an empty file it may not write
      return kRegOk;
    }
    if (rc != kRegOk) {
      closeConnection(/*checkpoint=*/false);
      // A hive that could not be made leaves no empty file behind.
      if (!existed && ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(path_.c_str());
    }
    return rc;
  }

  long openConnection(bool create) {
    absent_ = false;
    emptyImage_ = false;
    // The file is made private (O_EXCL, in the checked folder, never through
    // a link) before SQLite opens it; SQLite gives its journal files the
    // same mode.
    const HivePlace& place = *place_;
    std::string problem;
    int fd = openPrivateAt(place.dirFd, place.folder, place.base, create, &problem);
    readOnly_ = false;
    if (fd < 0 && problem.empty() && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      fd = ::openat(place.dirFd, place.base.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      struct stat rst;
      if (fd >= 0 && (fstat(fd, &rst) != 0 || !checkOwnedFile(rst, place.file).empty())) {
        ::close(fd);
        return kRegAccessDenied;
      }
      readOnly_ = fd >= 0;
    }
    if (!problem.empty()) return kRegAccessDenied;
    if (fd < 0 && errno == ENOENT && !create) {
      absent_ = true;
      return kRegOk;
    }
    if (fd < 0) return errnoCode(errno);
    if (!readOnly_ && !folderWritable(folderOf(path_))) readOnly_ = true;
    struct stat st;
    long rc = fstat(fd, &st) == 0 ? kRegOk : kRegReadFault;
    if (rc == kRegOk && !fileProblem(fd, path_).empty()) rc = kRegBadDatabase;
    // A hive in use in the other sharing mode is refused at once: waiting
    // could never end in the lock.
    if (rc == kRegOk && !sharingConflict(fd, place.file, onNetworkFileSystem(place.file)).empty())
      rc = kRegLockViolation;
    ::close(fd);
    if (rc != kRegOk) return rc;
    const FileId id{st.st_dev, st.st_ino};

    if (readOnly_ && st.st_size == 0) {
      absent_ = true;  // an empty file nobody here may write: no hive yet
      return kRegOk;
    }
    sqlite3* db = nullptr;
    // A file on a medium no one may write is read as it stands, with no
    // locks and no log (SQLite's "immutable" files).
    const std::string name = immutable_ ? fileUri(path_, "immutable=1") : path_;
    int src = sqlite3_open_v2(name.c_str(), &db,
                              (readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                                  SQLITE_OPEN_NOMUTEX | (immutable_ ? SQLITE_OPEN_URI : 0),
                              nullptr);
    db_ = db;
    if (src != SQLITE_OK) return mapSqliteError(src);
    // From here on, closing this connection never checkpoints unless the
    // hive is closed in the ordinary way.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    hardenConnection(db_);
    setBusyWait(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    const char* opened = sqlite3_db_filename(db_, "main");
    FileId openedId;
    if (!opened || !*opened || !fileIdOf(opened, &openedId) || !(openedId == id))
      return kRegBadDatabase;  // the path changed under us: not the file checked
    dbFile_ = opened;
    id_ = id;
    reopen_ = false;
    network_ = onNetworkFileSystem(dbFile_);

    if (!network_ && !readOnly_) {
      rc = openCounter();
      if (rc == kRegOk) rc = waitForForeignLog();
      if (rc != kRegOk) return rc;
    }
    // Switching a new file to WAL needs the file to itself and does not wait
    // for other processes doing the same: try again within the wait limit.
    rc = setUp();
    for (int waited = 0; rc == kRegLockViolation && waited < kBusyTimeoutMs; waited += 5) {
      usleep(5000);
      rc = setUp();
    }
    if (rc != kRegOk && readOnly_ && !immutable_) {
      // Reading a log this process cannot share: a read-only medium, or a
      // folder no one here may write. Read the file as it stands.
      closeConnection(/*checkpoint=*/false);
      immutable_ = true;
      return openConnection(create);
    }
    if (rc != kRegOk || absent_) return rc;
    // What SQLite made or found beside the hive meanwhile passes the rules
    // too, before any unit reads through this connection.
    if (!checkSideNames(place.dirFd, place.folder, place.base).empty()) return kRegAccessDenied;
    if (!network_ && !readOnly_) counter_.setOwner(id_);
    if (!network_ && readOnly_) openCounter();
    loaded_ = false;  // a new connection: data_version starts anew
    lastLookMs_ = coarseMs();
    return kRegOk;
  }

  // The counter beside the file SQLite opened. Without one, readers ask
  // SQLite at every unit and writers refuse to write.
  long openCounter() {
    counter_.close();
    // Only ever beside a hive SQLite opened, in its own checked folder.
    if (dbFile_.empty()) return kRegOk;
    if (readOnly_) {
      counter_.openForReading(dbFile_ + "-tvgen");
      return kRegOk;
    }
    const std::string folder = folderOf(dbFile_);
    const int dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return kRegOk;
    if (checkHiveFolder(dirFd, folder).empty())
      counter_.open(dirFd, folder, dbFile_.substr(dbFile_.find_last_of('/') + 1) + "-tvgen");
    ::close(dirFd);
    return kRegOk;
  }

  // The log beside the hive belongs to the file the counter page last
  // served. When that was another file (the hive was replaced while a
  // program still had the old one open), the log is that program's: wait
  // until it lets go of it (it notices within 100 ms of its next call)
  // rather than replay it onto this file.
  long waitForForeignLog() {
    if (!counter_.isOpen()) return kRegOk;
    for (int waited = 0;; waited += 10) {
      const FileId owner = counter_.owner();
      if (owner == FileId{} || owner == id_ || !hasLog(dbFile_) || !logInUseElsewhere(dbFile_))
        return kRegOk;
      if (waited >= kBusyTimeoutMs) return kRegLockViolation;
      usleep(10000);
    }
  }

  // Checks the file is our hive (or new and empty), makes the schema when
  // new, and prepares the statements. Never writes to a file that holds
  // anything but our own schema.
  long setUp() {
    // Look before writing anything: only a new, empty file or our own hive
    // is ever touched (another program's database stays as it is). Loading
    // the image reads the tables but not every index page: damage only a
    // write would meet is found by SQLite's quick check, before anything is
    // written (once per process and file).
    const bool check = !checkedFiles().contains(id_);
    const SchemaCheck sc = checkSchema(db_, check);
    if (sc.sqliteError != SQLITE_OK) return mapSqliteError(sc.sqliteError);
    if (!sc.problem.empty()) return kRegBadDatabase;
    const bool fresh = sc.fresh;
    // Keys deeper than any registry holds: refused before anything is
    // written (with the quick check, once per process and file).
    if (check && !fresh) {
      int depthError = SQLITE_OK;
      const bool tooDeep = !keyDepthProblem(db_, &depthError).empty();
      if (depthError != SQLITE_OK) return mapSqliteError(depthError);
      if (tooDeep) return kRegBadDatabase;
    }
    if (check && !fresh) checkedFiles().add(id_);
    int64_t tables = 0, appId = 0;
    int rc;
    if (readOnly_ && fresh) {
      absent_ = true;  // nothing in it yet, and nothing may be made here
      return kRegOk;
    }
    rc = readOnly_ ? SQLITE_OK
                   : sqlite3_exec(db_,
                                  network_ ? "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;"
                                           : "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;",
                                  nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return mapSqliteError(rc);
    if (fresh) {
      rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return mapSqliteError(rc);
      // Another process may have made the hive meanwhile.
      rc = scalar("SELECT count(*) FROM sqlite_master", &tables);
      if (rc == SQLITE_OK && tables == 0) {
        rc = sqlite3_exec(db_, kHiveSchema, nullptr, nullptr, nullptr);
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
    for (const StatementText& st : kStatements) {
      rc = (this->*st.member).prepare(db_, st.sql);
      if (rc != SQLITE_OK) return mapSqliteError(rc);
    }
    return kRegOk;
  }

  static CheckedFiles& checkedFiles() {
    static CheckedFiles files;
    return files;
  }

  int scalar(const char* sql, int64_t* out) { return querySingle(db_, sql, out); }

  long exec(Statement& s) { return mapSqliteError(s.run()); }

  long queryDataVersion(int64_t* out) {
    sqlite3_stmt* s = dataVersion_q_.get();
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) *out = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return rc == SQLITE_ROW ? kRegOk : mapSqliteError(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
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
    emptyImage_ = false;
    return kRegOk;
  }

  long loadImage() {
    // A hive made to be slow to read gives up rather than hold the call.
    ProgressBound bound(db_, kLoadLimitMs);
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
      if (p->depth >= KeyTree::kMaxDepth) {
        sqlite3_reset(s);
        return kRegBadDatabase;  // deeper than any registry holds: damaged
      }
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

  // `checkpoint`: the ordinary close, where the last user of the hive folds
  // the log into the file. Every other close leaves the files as they are.
  void closeConnection(bool checkpoint) {
    for (const StatementText& st : kStatements) (this->*st.member).finalize();
    if (db_) {
      if (checkpoint) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
      sqlite3_close(db_);
    }
    db_ = nullptr;
    counter_.close();
    loaded_ = false;
  }

  // Every statement the hive prepares, in one table: prepared from it at
  // set-up and finalised from it at close. Plain constant data, so that it
  // is there while the library unloads.
  struct StatementText {
    Statement SqlitePersistence::*member;
    const char* sql;
  };
  static const StatementText kStatements[13];

  // A checked place, its folder's descriptor closed with it.
  class Place {
   public:
    explicit Place(HivePlace p) : p_(std::move(p)) {}
    ~Place() { closeFd(); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    void reset(HivePlace p) {
      closeFd();
      p_ = std::move(p);
    }
    const HivePlace& get() const { return p_; }

   private:
    void closeFd() {
      if (p_.dirFd >= 0) ::close(p_.dirFd);
      p_.dirFd = -1;
    }
    HivePlace p_;
  };

  std::string path_;                  // as configured
  const HivePlace* place_ = nullptr;  // the checked place, while ensureOpen opens
  std::string dbFile_;                // the file SQLite opened, links resolved
  FileId id_;
  sqlite3* db_ = nullptr;
  KeyTree* tree_ = nullptr;
  ChangeCounter counter_;
  bool network_ = false;
  bool loaded_ = false;
  bool writing_ = false;
  bool reopen_ = false;
  bool forkedInUnit_ = false;
  bool givenUp_ = false;
  bool absent_ = false;      // no hive file: reads see an empty registry
  bool emptyImage_ = false;  // the image was cleared for an absent hive
  bool readOnly_ = false;    // this process may not write the hive
  bool immutable_ = false;   // ...nor share its log: read as it stands
  std::atomic<bool> inUnit_{false};
  int64_t lastLookMs_ = 0;
  uint64_t dataVersion_ = 0;
  uint64_t imageCounter_ = kNoCounter;
  uint64_t myOddCounter_ = kNoCounter;
  Statement beginDeferred_, beginImmediate_, commit_, rollback_, dataVersion_q_, insertKey_,
      deleteKey_, deleteVals_, upsertVal_, deleteVal_, loadKeys_, loadVals_, loadSeq_;
};

const SqlitePersistence::StatementText SqlitePersistence::kStatements[13] = {
    {&SqlitePersistence::beginDeferred_, "BEGIN"},
    {&SqlitePersistence::beginImmediate_, "BEGIN IMMEDIATE"},
    {&SqlitePersistence::commit_, "COMMIT"},
    {&SqlitePersistence::rollback_, "ROLLBACK"},
    {&SqlitePersistence::dataVersion_q_, "PRAGMA data_version"},
    {&SqlitePersistence::insertKey_,
     "INSERT INTO keys(id, parent, name, fold) VALUES(?1, ?2, ?3, ?4)"},
    {&SqlitePersistence::deleteKey_, "DELETE FROM keys WHERE id = ?1"},
    {&SqlitePersistence::deleteVals_, "DELETE FROM vals WHERE key = ?1"},
    {&SqlitePersistence::upsertVal_,
     "INSERT OR REPLACE INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"},
    {&SqlitePersistence::deleteVal_, "DELETE FROM vals WHERE key = ?1 AND fold = ?2"},
    {&SqlitePersistence::loadKeys_, "SELECT id, parent, name FROM keys WHERE id > 1 ORDER BY id"},
    {&SqlitePersistence::loadVals_, "SELECT key, name, type, data FROM vals"},
    {&SqlitePersistence::loadSeq_, "SELECT seq FROM sqlite_sequence WHERE name = 'keys'"},
};

}  // namespace

std::unique_ptr<Registry> makeSqliteHive(const std::string& path) {
  return std::make_unique<MemoryRegistry>(std::make_unique<SqlitePersistence>(path));
}

std::unique_ptr<Registry> makeDefaultRegistry() {
  return makeSqliteHive(defaultHivePath());
}

}  // namespace tolvane::platform
