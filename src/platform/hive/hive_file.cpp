// The hive's file as the hive sees it before SQLite does.
#include "platform/hive/hive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/registry_env.h"

namespace tolvane::platform {

std::string defaultHivePath() {
  const char* hive = std::getenv("TOLVANE_HIVE");
  if (hive && *hive) {
    if (hive[0] == '/') return hive;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return std::string();
    return std::string(cwd) + "/" + hive;
  }
  // The base folder rules: a relative XDG_CONFIG_HOME is not to be used.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/tolvane/hkcu.sqlite";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/tolvane/hkcu.sqlite";
  return std::string();
}

long checkHiveFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return kRegBadDatabase;
  if (st.st_nlink > 1) return kRegBadDatabase;
  return kRegOk;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool hasLog(const std::string& path) {
  struct stat st;
  return ::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

bool hasJournal(const std::string& path) {
  struct stat st;
  return ::stat((path + "-journal").c_str(), &st) == 0 && st.st_size > 0;
}

bool hasLogFile(const std::string& path) {
  struct stat st;
  return ::lstat((path + "-wal").c_str(), &st) == 0 || errno != ENOENT;
}

bool inRollbackMode(int fd) {
  // Bytes 18 and 19 of the header: the format versions for writing and
  // reading, 1 for the rollback journal and 2 for the log.
  unsigned char h[20] = {};
  return pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
         std::memcmp(h, "SQLite format 3", 16) == 0 && h[18] == 1 && h[19] == 1;
}

// A log or a rollback journal with content beside the file holds pages
// SQLite reads (or puts back) before it looks at the file itself: a crash
// may have left the file's first page zeroed or the file short, and SQLite
// mends it from them. Only without either are the header and the size the
// whole truth.
bool looksWhole(int fd, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (st.st_size == 0) return true;
  const bool sideFilesBefore = hasLog(path) || hasJournal(path);
  unsigned char h[100];
  const bool header = pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
                      std::memcmp(h, "SQLite format 3", 16) == 0;
  if (sideFilesBefore || hasLog(path) || hasJournal(path)) {
    // SQLite takes a file shorter than one page for a new database and
    // would write over it; anything longer it reads only after mending.
    return header || st.st_size >= 512;
  }
  if (!header || fstat(fd, &st) != 0) return false;
  const uint32_t pageSize = h[16] == 0 && h[17] == 1 ? 65536u : (h[16] << 8 | h[17]);
  const uint64_t pages = static_cast<uint64_t>(h[28]) << 24 | h[29] << 16 | h[30] << 8 | h[31];
  const bool countValid = std::memcmp(h + 24, h + 92, 4) == 0;
  return !countValid || pages * pageSize <= static_cast<uint64_t>(st.st_size);
}

bool onNetworkFileSystem(const std::string& path) {
  const char* forced = std::getenv("TOLVANE_HIVE_SHARING");
  if (forced && std::strcmp(forced, "network") == 0) return true;
  if (forced && std::strcmp(forced, "local") == 0) return false;
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, bindfs, ...)
    case 0x01021997:  // 9p
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
    case 0x0BD00BD0:  // Lustre
      return true;
    default:
      return false;
  }
}

bool logInUseElsewhere(const std::string& dbPath) {
  // SQLite's unix layer: every connection using the log holds a read lock on
  // this byte of the index file for as long as it has the log open.
  constexpr off_t kInUseByte = 128;
  int fd = ::open((dbPath + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kInUseByte;
  fl.l_len = 1;
  const bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

std::string sharingConflict(int fd, const std::string& path, bool network) {
  if (!network) return std::string();
  // Bytes 18 and 19 of the header: 2 while the file is in WAL mode.
  unsigned char mode[2] = {};
  if (pread(fd, mode, sizeof mode, 18) != static_cast<ssize_t>(sizeof mode)) return std::string();
  if (mode[0] != 2 || mode[1] != 2 || !logInUseElsewhere(path)) return std::string();
  const char* forced = std::getenv("TOLVANE_HIVE_SHARING");
  return "the hive is in use in the local sharing mode by another program, and this program "
         "is in the network mode" +
         std::string(forced && *forced ? " (TOLVANE_HIVE_SHARING=" + std::string(forced) + ")"
                                       : " (the file system is shared between machines)") +
         ": one hive is used in one mode at a time";
}

}  // namespace tolvane::platform
