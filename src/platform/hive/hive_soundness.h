// The one set of rules by which a file is taken for a sound Tolvane hive,
// applied by the library before it uses a file and by the tool's checks,
// and the look at a hive that tells why a call on it failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory/key_tree.h"

struct sqlite3;

namespace tolvane::platform {

// The hive's schema as the library makes it, the root key's row included.
extern const char* const kHiveSchema;
// The deepest a key may lie below the root (Windows's own limit).
constexpr int kMaxKeyDepth = static_cast<int>(KeyTree::kMaxDepth);

// What every connection to a hive file is opened with, as SQLite advises
// for database files from untrusted sources: defensive mode, no triggers,
// no views, no functions run from the schema, and lowered limits. The
// schema check then refuses anything but the hive's own tables.
void hardenConnection(sqlite3* db);

// Makes every statement on `db` give up (SQLITE_INTERRUPT) once `limitMs`
// have passed, until the object goes.
class ProgressBound {
 public:
  ProgressBound(sqlite3* db, int limitMs);
  ~ProgressBound();
  ProgressBound(const ProgressBound&) = delete;
  ProgressBound& operator=(const ProgressBound&) = delete;

 private:
  sqlite3* db_;
  int64_t deadlineMs_;
};

// The first column of the first row of `sql` into *out (left as it is
// when there is no row); SQLite's result code, SQLITE_OK on success.
int querySingle(sqlite3* db, const char* sql, int64_t* out);

// `path` as a file: URI with `options` (every byte outside the unreserved
// set and '/' percent-encoded).
std::string fileUri(const std::string& path, const char* options);

// Checks of the file itself, before SQLite opens it (`fd` is open on it):
// a regular file with one name, with SQLite's header unless empty, and not
// cut short while no log is beside it. Empty when none applies.
std::string fileProblem(int fd, const std::string& path);

// Checks with SQLite: a new, empty database (fresh), or one with our
// identity and schema version whose sqlite_master holds exactly the hive's
// own rows (no trigger, view, extra table or index) and whose quick check
// passes (when asked for).
struct SchemaCheck {
  bool fresh = false;
  int sqliteError = 0;  // SQLite's code when it could not look (busy, damaged, ...)
  std::string problem;  // empty when sound
};
SchemaCheck checkSchema(sqlite3* db, bool quickCheck);

// Empty when no key of the sound hive open on `db` lies deeper than
// kMaxKeyDepth, else the problem; found with SQL, without loading the tree.
// *sqliteError (may be null) is SQLite's code when it could not look.
std::string keyDepthProblem(sqlite3* db, int* sqliteError = nullptr);

// Every rule above (the key depth too) applied to the file at `path` without changing or
// making anything (a read-only connection). Empty for a sound hive, for an
// empty file and for a missing one; otherwise one line each, the first
// saying what is wrong.
std::vector<std::string> hiveProblems(const std::string& path);

// The file at `path` opened for reading only, making no file beside it:
// with its log when programs use it, else as an immutable file; it never
// checkpoints on close. Null when SQLite cannot open it; the caller closes
// it.
sqlite3* openForLooking(const std::string& path);

// True when another program holds the hive's write lock right now.
bool hiveWriteLocked(const std::string& path);

}  // namespace tolvane::platform
