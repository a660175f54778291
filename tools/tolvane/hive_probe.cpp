// Read-only checks of a hive file: the library's soundness rules, and modes.
#include "hive_probe.h"

#include <sys/stat.h>

#include <cstdio>

#include "admin/access/hive_access.h"

namespace tolvane::tool {

namespace {

// Answers from outside the hive whether a file exists, what is wrong with its content and which
// modes are too open. Both problem lists are built from lines that start with a path, and an empty
// list means nothing was found.
std::string octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

}  // namespace

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> databaseProblems(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {path + " does not exist"};
  std::vector<std::string> result;
  for (const std::string& p : admin::hiveProblems(path)) result.push_back(path + ": " + p);
  return result;
}

std::vector<std::string> permissionProblems(const std::string& path) {
  std::vector<std::string> result;
  struct stat st;
  for (const char* suffix : {"", "-wal", "-shm", "-tvgen"}) {
    const std::string file = path + suffix;
    // A companion file that is not there has no mode to judge, so it is skipped.
    if (stat(file.c_str(), &st) != 0) continue;
    // The mask leaves out only owner read and write: 0644 & 07177 is 044 and is reported, while
    // 0600 and 0400 pass.
    if (st.st_mode & 07177) {
      result.push_back(file + " is open to others (mode " + octal(st.st_mode) + ", expected 0600)");
    }
  }
  const std::string folder = admin::folderOf(path);
  // The folder's owner also needs the execute bit to enter it, so this mask spares all three owner
  // bits: 0700 passes, 0755 is reported.
  if (stat(folder.c_str(), &st) == 0 && (st.st_mode & 07077)) {
    result.push_back(folder + " is open to others (mode " + octal(st.st_mode) + ", expected 0700)");
  }
  return result;
}

std::string damagedHiveLine(const std::string& problem) {
  return "the hive is damaged: " + problem;
}

}  // namespace tolvane::tool
