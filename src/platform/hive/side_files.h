// Who may own the hive's folder, the hive and every name beside it
// ("-wal", "-shm", "-journal", "-tvgen", and the tool's "-history" folder),
// checked with lstat-like looks (fstatat without following links) before
// anything is opened, and the creation of the library's own files inside a
// checked folder (openat, O_EXCL|O_NOFOLLOW, mode 0600).
//
// The rules, as trusted tools keep them for their own files:
//  - the folder is a real folder owned by the effective user (or root), not
//    writable by group or others unless it is sticky (as /tmp is) or its
//    group is the shared group;
//  - the hive and each side name are absent, or a regular file (a real
//    folder for the history) with one name, owned by the effective user and
//    writable by nobody else.
// $TOLVANE_HIVE_GROUP (a group name or number) names the one group whose
// members may share a hive: files of that group may belong to any of its
// members and be writable by the group; others may never write anything.
//
// Every check answers empty when it passes, else one line that names the
// path and the cause ("/srv/h.sqlite-wal belongs to user eve"). Nothing here
// changes a file but the create functions.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace tolvane::platform {

// The names SQLite and the library put beside a hive, and the tool's
// history folder.
inline constexpr const char* kSideFileSuffixes[] = {"-wal", "-shm", "-journal", "-tvgen"};
inline constexpr const char* kHistorySuffix = "-history";

// The environment variable that names the shared group.
inline constexpr const char* kSharedGroupVariable = "TOLVANE_HIVE_GROUP";

// The shared group's id into *gid: false when the variable is unset or
// empty. A variable that names no group sets *problem (and answers false).
bool sharedGroup(gid_t* gid, std::string* problem);

// The entry `name` of the folder open at `dirFd` (any descriptor of the
// folder, O_PATH included; `folder` its path for messages) as a file beside
// the hive: absent, or a regular file with one name owned as the rules say.
std::string checkSideFile(int dirFd, const std::string& folder, const std::string& name);
// The same for a folder beside the hive (the tool's history folder): absent,
// or a real folder (never a link) owned as the rules say.
std::string checkSideFolder(int dirFd, const std::string& folder, const std::string& name);
// The folder open at `dirFd` itself.
std::string checkHiveFolder(int dirFd, const std::string& folder);

// The same three by path (the folder of `path` is opened for the look); a
// missing folder counts as absent.
std::string sideFileProblem(const std::string& path);
std::string sideFolderProblem(const std::string& path);

// Where a hive lives, once its path has been checked.
struct HivePlace {
  std::string file;    // the hive's path with a link at the path followed once
  std::string folder;  // the folder of `file`
  std::string base;    // the name of `file` in `folder`
  int dirFd = -1;      // an O_PATH descriptor of the folder (-1 when missing); the caller closes it
  std::string problem;  // empty when every rule holds
};

// Checks the hive at `path`: a link at the path must be the user's (or
// root's) and lead to a file or nothing in an existing folder; then the
// folder, the hive and every side name. A missing folder is no problem
// (dirFd stays -1).
HivePlace checkHivePlace(const std::string& path);

// The side names only (the hive's folder checked already).
std::string checkSideNames(int dirFd, const std::string& folder, const std::string& base);

// Opens `name` in the folder at `dirFd` for reading and writing without
// following a link, or makes it there (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600,
// or 0660 with the shared group's ownership) when `create` and it is
// missing; then checks the open file by the rules (fstat). Returns the
// descriptor, or -1 with *problem set (and errno for the cause when the
// open itself failed: *problem is then empty).
int openPrivateAt(int dirFd, const std::string& folder, const std::string& name, bool create,
                  std::string* problem);

// The rules for an open file's status `st` (`path` for the message).
std::string checkOwnedFile(const struct stat& st, const std::string& path);

}  // namespace tolvane::platform
