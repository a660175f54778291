// Read-only checks of a hive file with SQLite and stat().
#include "hive_probe.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace tolvane::tool {

namespace {

constexpr int kMostIntegrityLines = 10;

// A file: URI for `path`, every byte outside the unreserved set and '/'
// percent-encoded.
std::string uriFor(const std::string& path, bool immutable) {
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
  uri += "?mode=ro";
  if (immutable) uri += "&immutable=1";
  return uri;
}

// The database opened read-only, leaving the folder as it was (see
// readOnlyUri).
class ReadOnlyDb {
 public:
  explicit ReadOnlyDb(const std::string& path) {
    rc_ = sqlite3_open_v2(readOnlyUri(path).c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                          nullptr);
    if (rc_ == SQLITE_OK) sqlite3_busy_timeout(db_, 5000);
  }
  ~ReadOnlyDb() { sqlite3_close(db_); }
  ReadOnlyDb(const ReadOnlyDb&) = delete;
  ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;

  bool opened() const { return rc_ == SQLITE_OK; }
  std::string error() const { return db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc_); }

  // Runs `sql` and collects the first column of each row as text; false on
  // an error (then error() tells it).
  bool rows(const char* sql, std::vector<std::string>* out) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) return false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out->push_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
  }

  bool number(const char* sql, int64_t* value) {
    std::vector<std::string> r;
    if (!rows(sql, &r) || r.empty()) return false;
    *value = std::stoll(r.front());
    return true;
  }

 private:
  sqlite3* db_ = nullptr;
  int rc_;
};

std::string octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// With -wal and -shm beside it a process uses the file, and SQLite reads
// the log; without, no process has it open, nothing is in a log, and SQLite
// then makes no -wal or -shm of its own.
std::string readOnlyUri(const std::string& path) {
  struct stat st;
  const bool inUse =
      stat((path + "-shm").c_str(), &st) == 0 && stat((path + "-wal").c_str(), &st) == 0;
  return uriFor(path, !inUse);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> databaseProblems(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {path + " does not exist"};
  if (!S_ISREG(st.st_mode)) return {path + " is not a regular file"};
  if (st.st_size == 0) return {};

  ReadOnlyDb db(path);
  if (!db.opened()) return {path + ": cannot be opened: " + db.error()};
  int64_t appId = 0, version = 0, tables = 0;
  if (!db.number("PRAGMA application_id", &appId) ||
      !db.number("SELECT count(*) FROM sqlite_master", &tables) ||
      !db.number("PRAGMA user_version", &version)) {
    return {path + ": " + db.error()};
  }
  if (appId != kHiveApplicationId) {
    return {path + ": not a Tolvane hive (another SQLite database)"};
  }
  if (version != kHiveSchemaVersion) {
    return {path + ": hive schema version " + std::to_string(version) + " is not known here"};
  }
  std::vector<std::string> result;
  std::vector<std::string> lines;
  if (!db.rows("PRAGMA integrity_check", &lines)) return {path + ": " + db.error()};
  if (lines.size() == 1 && lines.front() == "ok") return {};
  int shown = 0;
  for (const std::string& line : lines) {
    if (shown++ == kMostIntegrityLines) break;
    result.push_back(path + ": integrity: " + line);
  }
  if (result.empty()) result.push_back(path + ": integrity check gave no answer");
  return result;
}

std::vector<std::string> permissionProblems(const std::string& path) {
  std::vector<std::string> result;
  struct stat st;
  for (const char* suffix : {"", "-wal", "-shm", "-tvgen"}) {
    const std::string file = path + suffix;
    if (stat(file.c_str(), &st) != 0) continue;
    if (st.st_mode & 07177) {
      result.push_back(file + " is open to others (mode " + octal(st.st_mode) + ", expected 0600)");
    }
  }
  const std::string folder = folderOf(path);
  if (stat(folder.c_str(), &st) == 0 && (st.st_mode & 07077)) {
    result.push_back(folder + " is open to others (mode " + octal(st.st_mode) + ", expected 0700)");
  }
  return result;
}

std::string damagedHiveLine(const std::string& path) {
  return "the hive " + path + " is damaged or not a Tolvane hive";
}

}  // namespace tolvane::tool
