// The connection part of the hive: opening the file, its identity, the
// sharing mode, read-only and as-it-stands reading, reopening a replaced
// hive, the log another file left, the schema check and set-up, and closing.
//
// Storage: table keys(id, parent, name, fold) and table vals(key, name, fold,
// type, data); names are stored as bytes, never as SQL text, and every
// statement is prepared with bound parameters. The database runs in WAL mode
// with synchronous=FULL (rollback-journal mode with synchronous=EXTRA on a
// file system shared between machines: the journal's removal, which is the
// commit there, is synced too), so a committed unit survives a crash of the
// process or the machine.
//
// A hive kept in rollback-journal mode with no log beside it (a backup
// copy) stays byte for byte as it is while only reads go through it: it is
// opened without the switch to WAL and without making the counter, and
// enters WAL at the start of its first write (beginWrites). Its readers ask
// SQLite at every unit (data_version moves for every commit of another
// connection, also when another program has switched the file to WAL
// meanwhile: SQLite reads the header at each transaction) until a counter
// appears beside it, which they then read as every other reader does.
//
// The hive is the file, not its name: a path that is not a regular file, or
// a file with more than one name, is refused before SQLite opens it; the
// change counter is named after the file SQLite opened (links resolved); the
// folder and every name beside the hive pass the ownership rules before
// SQLite opens anything. A connection that is refused or given up never
// checkpoints on close, so a refusal leaves the file byte for byte.
#include "platform/hive/hive_connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hive/busy_wait.h"
#include "platform/hive/hive_soundness.h"
#include "platform/hive/side_files.h"

namespace tolvane::platform {

namespace {

constexpr int32_t kApplicationId = 0x54564C4E;  // "TVLN"
constexpr int kSchemaVersion = 1;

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

// True when the file system holding `dir` has no block left for this
// process.
bool fileSystemFull(const std::string& dir) {
  struct statvfs fs;
  return statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail == 0;
}

// True when this process may make files in `dir` (not a read-only mount).
bool folderWritable(const std::string& dir) {
  return access(dir.c_str(), W_OK) == 0;
}

// Runs `step` again while another program holds the file, within the wait
// limit: switching a file to WAL needs it to itself and does not wait for
// other processes doing the same.
template <class Step>
long retryWhileLocked(Step&& step) {
  long rc = step();
  for (int waited = 0; rc == kRegLockViolation && waited < kBusyTimeoutMs; waited += 5) {
    usleep(5000);
    rc = step();
  }
  return rc;
}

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

  static CheckedFiles& instance() {
    static CheckedFiles files;
    return files;
  }

 private:
  std::mutex m_;
  std::vector<FileId> ids_;
};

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

// Every statement the hive prepares, in one table: prepared from it at
// set-up and finalised from it at close. Plain constant data, so that it is
// there while the library unloads.
struct StatementText {
  Statement HiveStatements::*member;
  const char* sql;
};
constexpr StatementText kStatements[] = {
    {&HiveStatements::beginDeferred, "BEGIN"},
    {&HiveStatements::beginImmediate, "BEGIN IMMEDIATE"},
    {&HiveStatements::commit, "COMMIT"},
    {&HiveStatements::rollback, "ROLLBACK"},
    {&HiveStatements::dataVersion, "PRAGMA data_version"},
    {&HiveStatements::insertKey, "INSERT INTO keys(id, parent, name, fold) VALUES(?1, ?2, ?3, ?4)"},
    {&HiveStatements::deleteKey, "DELETE FROM keys WHERE id = ?1"},
    {&HiveStatements::deleteVals, "DELETE FROM vals WHERE key = ?1"},
    {&HiveStatements::upsertVal,
     "INSERT OR REPLACE INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"},
    {&HiveStatements::deleteVal, "DELETE FROM vals WHERE key = ?1 AND fold = ?2"},
    {&HiveStatements::loadKeys, "SELECT id, parent, name FROM keys WHERE id > 1 ORDER BY id"},
    {&HiveStatements::loadVals, "SELECT key, name, type, data FROM vals"},
    {&HiveStatements::loadSeq, "SELECT seq FROM sqlite_sequence WHERE name = 'keys'"},
};

}  // namespace

bool HiveConnection::stillTheHive() {
  if (identity_ == Identity::Replaced) return false;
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
long HiveConnection::reopenNow(bool create) {
  if (db_ && !network() && !readOnly()) {
    setBusyWait(db_, 200);
    sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
  close(/*checkpoint=*/true);
  return ensureOpen(create);
}

long HiveConnection::ensureOpen(bool create) {
  if (db_) return kRegOk;
  if (ownership_ == Ownership::GivenUp) return kRegLockViolation;
  if (path_.empty()) return kRegFileNotFound;
  if (path_.size() > kMaxHivePath) return kRegInvalidParameter;
  struct stat st;
  const bool existed = ::stat(path_.c_str(), &st) == 0;
  if (!existed && !create && (errno == ENOENT || errno == ENOTDIR)) {
    presence_ = Presence::NoHive;  // nothing is opened or made: an empty registry
    return kRegOk;
  }
  // The folder and every name beside the hive pass the ownership rules
  // before SQLite opens anything (and again at every reopen).
  Place place(checkHivePlace(path_));
  if (!place.get().problem.empty()) return kRegAccessDenied;
  if (existed && checkHiveFile(st) != kRegOk) return kRegBadDatabase;
  if (!existed && place.get().dirFd < 0) {
    if (!makeFolders(place.get().folder)) return errnoCode(EACCES);
    place.reset(checkHivePlace(path_));
    if (!place.get().problem.empty() || place.get().dirFd < 0) return kRegAccessDenied;
  }
  place_ = &place.get();
  long rc = openConnection(create);
  place_ = nullptr;
  if (rc == kRegOk && absent()) {
    close(/*checkpoint=*/false);  // an empty file it may not write
    return kRegOk;
  }
  if (rc != kRegOk) {
    close(/*checkpoint=*/false);
    // A hive that could not be made leaves no empty file behind.
    if (!existed && ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      ::unlink(path_.c_str());
  }
  return rc;
}

long HiveConnection::openConnection(bool create) {
  presence_ = Presence::Hive;
  entry_ = Entry::AtOpen;
  ++generation_;  // what was read before was read through another connection
  // The file is made private (O_EXCL, in the checked folder, never through
  // a link) before SQLite opens it; SQLite gives its journal files the
  // same mode.
  const HivePlace& place = *place_;
  std::string problem;
  int fd = openPrivateAt(place.dirFd, place.folder, place.base, create, &problem);
  access_ = Access::ReadWrite;
  if (fd < 0 && problem.empty() && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = ::openat(place.dirFd, place.base.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat rst;
    if (fd >= 0 && (fstat(fd, &rst) != 0 || !checkOwnedFile(rst, place.file).empty())) {
      ::close(fd);
      return kRegAccessDenied;
    }
    if (fd >= 0) access_ = Access::ReadOnly;
  }
  if (!problem.empty()) return kRegAccessDenied;
  if (fd < 0 && errno == ENOENT && !create) {
    presence_ = Presence::NoHive;
    return kRegOk;
  }
  if (fd < 0) return errnoCode(errno);
  if (!readOnly() && !folderWritable(folderOf(path_))) access_ = Access::ReadOnly;
  // A file read as it stands is never written through that connection: a
  // write opens it anew (as after a full disk, once there may be room).
  if (asItStands()) access_ = Access::ReadOnly;
  struct stat st;
  long rc = fstat(fd, &st) == 0 ? kRegOk : kRegReadFault;
  if (rc == kRegOk && !fileProblem(fd, path_).empty()) rc = kRegBadDatabase;
  // A hive in use in the other sharing mode is refused at once: waiting
  // could never end in the lock.
  if (rc == kRegOk && !sharingConflict(fd, place.file, onNetworkFileSystem(place.file)).empty())
    rc = kRegLockViolation;
  const bool rollbackFile = rc == kRegOk && st.st_size > 0 && inRollbackMode(fd);
  ::close(fd);
  if (rc != kRegOk) return rc;
  const FileId id{st.st_dev, st.st_ino};

  if (readOnly() && st.st_size == 0) {
    presence_ = Presence::NoHive;  // an empty file nobody here may write: no hive yet
    return kRegOk;
  }
  sqlite3* db = nullptr;
  // A file on a medium no one may write is read as it stands, with no
  // locks and no log (SQLite's "immutable" files).
  const std::string name = asItStands() ? fileUri(path_, "immutable=1") : path_;
  int src = sqlite3_open_v2(name.c_str(), &db,
                            (readOnly() ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                                SQLITE_OPEN_NOMUTEX | (asItStands() ? SQLITE_OPEN_URI : 0),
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
  identity_ = Identity::Current;
  sharing_ = onNetworkFileSystem(dbFile_) ? Sharing::Network : Sharing::Local;
  // An existing hive in rollback-journal mode with no log beside it is
  // read as it stands until its first write (SQLite takes a file with a
  // log beside it for one in the log's mode: that one is entered now).
  entry_ = rollbackFile && !network() && !readOnly() && !asItStands() && !hasLogFile(dbFile_)
               ? Entry::AtFirstWrite
               : Entry::AtOpen;

  if (!network() && !readOnly() && !writesDeferred()) {
    rc = openCounter();
    if (rc == kRegOk) rc = waitForForeignLog();
    if (rc != kRegOk) return rc;
  }
  rc = retryWhileLocked([this] { return setUp(); });
  if (rc != kRegOk && !create && !readOnly() && !asItStands() && rc == kRegWriteFault &&
      !hasLog(dbFile_) && fileSystemFull(place.folder)) {
    // A full disk: SQLite could not make the log's index. With no log to
    // share, the file as it stands is the whole hive: read it so, as on
    // a read-only medium; a write opens it anew.
    access_ = Access::ReadOnly;
  }
  if (rc != kRegOk && readOnly() && !asItStands()) {
    // Reading a log this process cannot share: a read-only medium, or a
    // folder no one here may write. Read the file as it stands.
    close(/*checkpoint=*/false);
    reading_ = Reading::AsItStands;
    return openConnection(create);
  }
  if (rc != kRegOk || absent()) return rc;
  // What SQLite made or found beside the hive meanwhile passes the rules
  // too, before any unit reads through this connection.
  if (!checkSideNames(place.dirFd, place.folder, place.base).empty()) return kRegAccessDenied;
  if (!network() && !readOnly() && !writesDeferred()) counter_.setOwner(id_);
  if (!network() && (readOnly() || writesDeferred())) openCounter();
  lastLookMs_ = coarseMs();
  return kRegOk;
}

long HiveConnection::beginWrites() {
  if (!writesDeferred() || !db_) return kRegOk;
  entry_ = Entry::AtOpen;  // from here the counter is opened for writing
  const long rc = enterSharing();
  if (rc != kRegOk) close(/*checkpoint=*/false);
  return rc;
}

// What the open does for a hive it enters at once, done at the first write.
long HiveConnection::enterSharing() {
  // The names SQLite and the counter are about to make pass the rules now,
  // however long ago the hive was opened.
  if (!sideNamesProblem().empty()) return kRegAccessDenied;
  openCounter();
  if (!counter_.isOpen()) return kRegWriteFault;  // others could not see the write
  long rc = waitForForeignLog();
  if (rc == kRegOk) rc = retryWhileLocked([this] { return enterMode(); });
  if (rc != kRegOk) return rc;
  if (!sideNamesProblem().empty()) return kRegAccessDenied;
  counter_.setOwner(id_);
  return kRegOk;
}

std::string HiveConnection::sideNamesProblem() const {
  const std::string folder = folderOf(dbFile_);
  const int dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return folder + " cannot be opened";
  std::string problem = checkHiveFolder(dirFd, folder);
  if (problem.empty())
    problem = checkSideNames(dirFd, folder, dbFile_.substr(dbFile_.find_last_of('/') + 1));
  ::close(dirFd);
  return problem;
}

bool HiveConnection::rollbackHeaderMark(HeaderMark* mark) {
  sqlite3_file* file = nullptr;
  if (!db_ || sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      !file || !file->pMethods)
    return false;
  unsigned char header[40];
  if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK) return false;
  if (header[18] != 1 || header[19] != 1) return false;
  std::copy(header + 18, header + 20, mark->begin());
  std::copy(header + 24, header + 40, mark->begin() + 2);
  return true;
}

// The journal mode and synchronous level of the sharing mode.
long HiveConnection::enterMode() {
  return mapSqliteError(sqlite3_exec(db_,
                                     network()
                                         ? "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;"
                                         : "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;",
                                     nullptr, nullptr, nullptr));
}

long HiveConnection::openCounter() {
  counter_.close();
  // Only ever beside a hive SQLite opened, in its own checked folder.
  if (dbFile_.empty()) return kRegOk;
  if (readOnly() || writesDeferred()) {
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
long HiveConnection::waitForForeignLog() {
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
long HiveConnection::setUp() {
  // Look before writing anything: only a new, empty file or our own hive
  // is ever touched (another program's database stays as it is). Loading
  // the image reads the tables but not every index page: damage only a
  // write would meet is found by SQLite's quick check, before anything is
  // written (once per process and file).
  const bool check = !CheckedFiles::instance().contains(id_);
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
  if (check && !fresh) CheckedFiles::instance().add(id_);
  int64_t tables = 0, appId = 0;
  int rc;
  if (readOnly() && fresh) {
    presence_ = Presence::NoHive;  // nothing in it yet, and nothing may be made here
    return kRegOk;
  }
  if (fresh && writesDeferred()) {
    // Not a hive yet: made at once, as every new one is (with no log
    // beside it before SQLite looked, there is none to wait for).
    entry_ = Entry::AtOpen;
    openCounter();
  }
  if (!readOnly() && !writesDeferred()) {
    const long mode = enterMode();
    if (mode != kRegOk) return mode;
  }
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
    rc = (statements_.*st.member).prepare(db_, st.sql);
    if (rc != SQLITE_OK) return mapSqliteError(rc);
  }
  return kRegOk;
}

void HiveConnection::close(bool checkpoint) {
  for (const StatementText& st : kStatements) (statements_.*st.member).finalize();
  if (db_) {
    if (checkpoint) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    sqlite3_close(db_);
    ++generation_;
  }
  db_ = nullptr;
  counter_.close();
}

void HiveConnection::giveUp() {
  for (const StatementText& st : kStatements) (statements_.*st.member).forget();
  db_ = nullptr;
  counter_.forget();
  ownership_ = Ownership::GivenUp;
  ++generation_;
}

int HiveConnection::scalar(const char* sql, int64_t* out) {
  return querySingle(db_, sql, out);
}

}  // namespace tolvane::platform
