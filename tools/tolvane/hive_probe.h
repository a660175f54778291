// Looks at a hive file from outside the library: whether SQLite finds it
// sound and ours, and whether others may read or change it.
#pragma once

#include <string>
#include <vector>

namespace tolvane::tool {

// Problems with the database itself, by the rules the library applies
// before it uses a file (platform/hive/hive_soundness.h) and SQLite's full
// integrity check, each line starting with the path; found without changing
// or making any file. Empty for a sound hive and for an empty file (the
// library sets that up at its first write); one line for a missing file.
std::vector<std::string> databaseProblems(const std::string& path);

// Files and folders of the hive that are open to others: the file and its
// companions (-wal, -shm, -tvgen) beyond mode 0600, the folder beyond 0700.
// Each problem names the path and its mode.
std::vector<std::string> permissionProblems(const std::string& path);

// True when the file at `path` exists (whatever it holds).
bool fileExists(const std::string& path);

// The line that reports a damaged hive, from the first of its problems.
std::string damagedHiveLine(const std::string& problem);

}  // namespace tolvane::tool
