// What the hive knows about its file before and besides SQLite: where it
// lives by default, whether a path may be used as a hive at all, whether the
// file looks whole, and whether it lies on a file system shared between
// machines.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/hive/change_counter.h"

namespace tolvane::platform {

// Where the current user's hive lives: $TOLVANE_HIVE when set and not empty
// (a relative one taken from the current folder), else
// $XDG_CONFIG_HOME/tolvane/hkcu.sqlite when that is an absolute path, else
// $HOME/.config/tolvane/hkcu.sqlite. Empty when none of them applies.
std::string defaultHivePath();

// The longest hive path the hive accepts (SQLite's own limit with room for
// the "-wal", "-shm" and "-tvgen" names beside it).
constexpr size_t kMaxHivePath = 480;

// Checks a file at the hive's path that is already there: a regular file
// with exactly one name. Returns 0, or a registry error number
// (kRegBadDatabase for a device, a folder or a file with other names, which
// would give one hive two logs).
long checkHiveFile(const struct stat& st);

// What SQLite cannot tell by itself: a file it would take for a new, empty
// database although it holds bytes, and a file cut short or without its
// header while no log or journal beside it holds the missing pages. Empty
// files are new ones. `fd` is open on the hive at `path`.
bool looksWhole(int fd, const std::string& path);

// The folder of `path`: "." when it names none, "/" for a file at the root.
std::string folderOf(const std::string& path);

// A log, or a rollback journal, with content beside the hive at `path`.
bool hasLog(const std::string& path);
bool hasJournal(const std::string& path);
// A log file of any size beside the hive at `path` (SQLite opens a file
// with one beside it in the log's mode, whatever its header says).
bool hasLogFile(const std::string& path);

// True when the header of the database open at `fd` says rollback-journal
// mode (as a backup copy is kept); false for the log's mode, or when there
// is no header to read.
bool inRollbackMode(int fd);

// True when the file system holding `path` is shared between machines (NFS,
// SMB, FUSE, 9p and the like), where SQLite's write-ahead log and a mapped
// page are not coherent. $TOLVANE_HIVE_SHARING ("network" or "local")
// overrides the detection.
bool onNetworkFileSystem(const std::string& path);

// True while another process has SQLite's log of the hive at `dbPath` in use
// (it holds the log index's "in use" lock).
bool logInUseElsewhere(const std::string& dbPath);

// The sharing mode a hive is used in is recorded in its file: the
// write-ahead log for the local mode, a rollback journal for the network
// one. Empty when a process in the mode `network` may use the hive at
// `path` (`fd` open on it), else the conflict, naming both modes: another
// program uses it in the local mode (it holds the log open) while this one
// is in the network mode.
std::string sharingConflict(int fd, const std::string& path, bool network);

}  // namespace tolvane::platform
