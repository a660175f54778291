// The look at a hive that tells why a call on it failed.
#include "failure_cause.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "admin/access/hive_access.h"

namespace tolvane::tool {

namespace {

// The first folder on the way to `path` this process may not enter or
// read, or empty.
std::string deniedFolder(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (access(folder.c_str(), X_OK) != 0 && errno == EACCES) return folder;
  }
  return std::string();
}

}  // namespace

bool hiveBusy(const std::string& path) {
  return admin::hiveWriteLocked(path);
}

std::string storageCause(const std::string& path) {
  const std::string denied = deniedFolder(path);
  if (!denied.empty()) return "permission denied: " + denied;
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && access(path.c_str(), R_OK) != 0 && errno == EACCES)
    return "permission denied: " + path;
  // The medium first: a full or read-only disk also makes SQLite's own
  // look at the file fail.
  const std::string where = exists ? path : admin::folderOf(path);
  struct statvfs fs;
  if (statvfs(::stat(where.c_str(), &st) == 0 ? where.c_str() : "/", &fs) == 0) {
    if (fs.f_flag & ST_RDONLY) return "the hive is read-only: " + path;
    if (fs.f_bavail == 0) return "the disk is full: " + path;
  }
  if (exists) {
    const std::vector<std::string> problems = admin::hiveProblems(path);
    if (!problems.empty()) return "the hive is damaged: " + path + ": " + problems.front();
    if (hiveBusy(path))
      return "the hive is being changed by another program (waited 10 s): " + path;
  }
  if (exists && access(path.c_str(), W_OK) != 0) {
    return errno == EACCES ? "permission denied: " + path : "the hive is read-only: " + path;
  }
  const std::string folder = admin::folderOf(path);
  if (::stat(folder.c_str(), &st) == 0 && access(folder.c_str(), W_OK) != 0)
    return errno == EACCES ? "permission denied: " + folder : "the hive is read-only: " + path;
  return std::string();
}

}  // namespace tolvane::tool
