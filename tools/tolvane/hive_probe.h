// Looks at a hive file from outside the library: whether SQLite finds it
// sound and ours, and whether others may read or change it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::tool {

// Identity of the hive's database, as the library writes it.
inline constexpr int64_t kHiveApplicationId = 0x54564C4E;  // "TVLN"
inline constexpr int64_t kHiveSchemaVersion = 1;

// Problems with the database itself, found with the file opened read-only
// (and without making any file beside it):
// not a database, not a Tolvane hive (another application's database, or a
// schema version this build does not know), or PRAGMA integrity_check
// failures. Empty for a sound hive and for an empty file (the library sets
// that up at its first use). The file must exist.
std::vector<std::string> databaseProblems(const std::string& path);

// Files and folders of the hive that are open to others: the file and its
// companions (-wal, -shm, -tvgen) beyond mode 0600, the folder beyond 0700.
// Each problem names the path and its mode.
std::vector<std::string> permissionProblems(const std::string& path);

// A read-only file: URI for SQLite to open `path` without making any file
// beside it: with its -wal and -shm files when a process that uses it made
// them, else as an immutable file.
std::string readOnlyUri(const std::string& path);

// True when the file at `path` exists (whatever it holds).
bool fileExists(const std::string& path);

// The line that reports a damaged hive.
std::string damagedHiveLine(const std::string& path);

}  // namespace tolvane::tool
