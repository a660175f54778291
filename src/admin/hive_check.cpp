// Looks at a hive file from outside the library: its soundness by the
// library's own rules, its modes, and why a call on it failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "admin/hive_admin.h"
#include "platform/hive/hive_file.h"
#include "platform/wait_limit.h"

namespace tolvane::admin {

namespace {

std::string octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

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

Status locateHive(std::string* path) {
  *path = hiveLocation();
  if (path->empty())
    return Status::failed(
        "no hive path: set TOLVANE_HIVE, XDG_CONFIG_HOME or HOME, or give --hive");
  return {};
}

HiveReport checkHive(const std::string& path) {
  HiveReport report;
  struct stat st;
  report.exists = stat(path.c_str(), &st) == 0;
  if (!report.exists) {
    report.problems.push_back(path + " does not exist");
  } else {
    for (const std::string& p : hiveProblems(path)) report.problems.push_back(path + ": " + p);
  }
  // Who owns each file and who may write it: what the library refuses the
  // hive for, with what to do about it. A file of the user's own open to
  // others is told by its mode; anything else by the rule it breaks.
  constexpr const char* kOwnerAdvice =
      " (the library refuses the hive while it is so: remove it, or keep the hive in a folder "
      "of your own)";
  const auto ownerLine = [&](const std::string& problem) {
    if (!problem.empty() && problem.find(" is writable by ") == std::string::npos)
      report.openToOthers.push_back(problem + kOwnerAdvice);
    return !problem.empty();
  };
  // A link at the hive's name, followed only when it is the user's.
  const std::string placeProblem = hivePlaceProblem(path);
  if (placeProblem.rfind(path + " is a symbolic link", 0) == 0) ownerLine(placeProblem);
  // What matters is who can change the configuration: the files must not
  // be writable by others (readable is a warning: a hive holds no secrets
  // the library knows of, but a private one is better). A folder others may
  // write to lets them replace the files, unless its sticky bit keeps them
  // to their own (as /tmp); a folder others may only read is fine.
  for (const char* suffix : {"", "-wal", "-shm", "-journal", "-tvgen"}) {
    const std::string file = path + suffix;
    if (ownerLine(sideFileProblem(file)) && lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      continue;
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mode & 022) {
      report.openToOthers.push_back(file + " can be changed by others (mode " + octal(st.st_mode) +
                                    ", expected 0600)");
    } else if (st.st_mode & 044) {
      report.readableByOthers.push_back(file + " can be read by others (mode " + octal(st.st_mode) +
                                        "; 0600 keeps it private)");
    }
  }
  ownerLine(sideFolderProblem(path + "-history"));
  const std::string folder = folderOf(path);
  if (stat(folder.c_str(), &st) == 0 && (st.st_mode & 022) && !(st.st_mode & S_ISVTX)) {
    report.openToOthers.push_back(folder + " can be changed by others (mode " + octal(st.st_mode) +
                                  ", expected no write permission for others, or the sticky bit)");
  }
  if (stat(folder.c_str(), &st) == 0 && st.st_uid != geteuid() && st.st_uid != 0)
    ownerLine(placeProblem);
  const std::string page = counterPageNote(path);
  if (!page.empty()) report.openToOthers.push_back(page);
  for (const std::string& left : restoreLeftovers())
    report.leftovers.push_back(left +
                               " was left by a restore that was killed; the next restore "
                               "removes it");
  return report;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string damagedHiveLine(const std::string& problem) {
  return "the hive is damaged: " + problem;
}

bool hiveBusy(const std::string& path) {
  return hiveWriteLocked(path);
}

std::string storageCause(const std::string& path) {
  if (path.size() > platform::kMaxHivePath) {
    return "the hive path is too long (" + std::to_string(path.size()) + " bytes; the most is " +
           std::to_string(platform::kMaxHivePath) + "): " + path;
  }
  const std::string denied = deniedFolder(path);
  if (!denied.empty()) return "permission denied: " + denied;
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // What stands at the path may be sound itself and still no hive.
  if (exists && !S_ISREG(st.st_mode))
    return "the hive is not a regular file: " + path + (S_ISDIR(st.st_mode) ? " is a folder" : "");
  if (exists && st.st_nlink > 1) {
    return "the hive has " + std::to_string(st.st_nlink) +
           " names (hard links) and a hive must have one: " + path;
  }
  // A file beside the hive the user does not own, of the wrong kind, or
  // writable by others: the library refused the hive for it.
  const std::string refused = hivePlaceProblem(path);
  if (!refused.empty()) return "the hive is refused: " + refused;
  const std::string conflict = sharingConflict(path);
  if (!conflict.empty()) return conflict + ": " + path;
  const std::string page = counterPageNote(path);
  if (page.find("another layout") != std::string::npos) return page;
  if (exists && access(path.c_str(), R_OK) != 0 && errno == EACCES)
    return "permission denied: " + path;
  // The medium first: a full or read-only disk also makes SQLite's own
  // look at the file fail.
  const std::string where = exists ? path : folderOf(path);
  struct statvfs fs;
  if (statvfs(::stat(where.c_str(), &st) == 0 ? where.c_str() : "/", &fs) == 0) {
    if (fs.f_flag & ST_RDONLY) return "the hive is read-only: " + path;
    if (fs.f_bavail == 0) return "the disk is full: " + path;
  }
  if (exists) {
    const std::vector<std::string> problems = hiveProblems(path);
    if (!problems.empty()) return "the hive is damaged: " + path + ": " + problems.front();
    if (hiveBusy(path))
      return std::string("the hive is being changed by another program (waited ") +
             platform::kWaitLimitText + "): " + path;
  }
  if (exists && access(path.c_str(), W_OK) != 0) {
    return errno == EACCES ? "permission denied: " + path : "the hive is read-only: " + path;
  }
  const std::string folder = folderOf(path);
  if (::stat(folder.c_str(), &st) == 0 && access(folder.c_str(), W_OK) != 0)
    return errno == EACCES ? "permission denied: " + folder : "the hive is read-only: " + path;
  return std::string();
}

}  // namespace tolvane::admin
