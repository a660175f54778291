// The ownership rules for the hive's folder and the files beside the hive.
#include "platform/hive/side_files.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hive/hive_file.h"

namespace tolvane::platform {

namespace {

std::string joined(const std::string& folder, const std::string& name) {
  if (folder == "/") return "/" + name;
  return folder + "/" + name;
}

std::string userName(uid_t uid) {
  char buf[1024];
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
    return std::string("user ") + found->pw_name;
  return "user id " + std::to_string(uid);
}

std::string octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

const char* kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISREG(mode)) return "a regular file";
  return "not a regular file";
}

// Owner and write bits of an entry by the rules (kind checked by the
// caller); `folder` allows root as the owner too.
std::string ownerProblem(const struct stat& st, const std::string& path, bool folder) {
  gid_t group = 0;
  std::string why;
  const bool shared = sharedGroup(&group, &why);
  if (!why.empty()) return why;
  const bool ours = st.st_uid == geteuid() || (folder && st.st_uid == 0);
  const bool groupShared = shared && st.st_gid == group;
  if (!ours && !groupShared)
    return path + " belongs to " + userName(st.st_uid) + ", not to this user";
  const bool sticky = folder && (st.st_mode & S_ISVTX);
  if ((st.st_mode & S_IWOTH) && !sticky)
    return path + " is writable by others (mode " + octal(st.st_mode) + ")";
  if ((st.st_mode & S_IWGRP) && !sticky && !groupShared)
    return path + " is writable by its group (mode " + octal(st.st_mode) + "; set " +
           kSharedGroupVariable + " to share a hive with a group)";
  return std::string();
}

// Looks at `name` in `dirFd` without following a link: 1 found, 0 absent,
// -1 the look failed (*problem set).
int look(int dirFd, const std::string& path, const std::string& name, struct stat* st,
         std::string* problem) {
  if (fstatat(dirFd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0) return 1;
  if (errno == ENOENT) return 0;
  *problem = path + " cannot be looked at: " + std::strerror(errno);
  return -1;
}

// Opens the folder of `path` (O_PATH): -1 and errno when it cannot.
int openFolder(const std::string& folder) {
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool sharedGroup(gid_t* gid, std::string* problem) {
  const char* name = std::getenv(kSharedGroupVariable);
  if (!name || !*name) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long number = std::strtoul(name, &end, 10);
  if (*end == '\0' && errno == 0 && number <= static_cast<unsigned long>(INT_MAX)) {
    *gid = static_cast<gid_t>(number);
    return true;
  }
  char buf[4096];
  struct group gr;
  struct group* found = nullptr;
  if (getgrnam_r(name, &gr, buf, sizeof buf, &found) == 0 && found) {
    *gid = found->gr_gid;
    return true;
  }
  *problem = std::string(kSharedGroupVariable) + "=" + name + " names no group";
  return false;
}

std::string checkOwnedFile(const struct stat& st, const std::string& path) {
  if (!S_ISREG(st.st_mode)) return path + " is " + kindOf(st.st_mode) + ", not a regular file";
  if (st.st_nlink > 1)
    return path + " has " + std::to_string(st.st_nlink) + " names (hard links); it must have one";
  return ownerProblem(st, path, /*folder=*/false);
}

std::string checkSideFile(int dirFd, const std::string& folder, const std::string& name) {
  const std::string path = joined(folder, name);
  struct stat st;
  std::string problem;
  const int found = look(dirFd, path, name, &st, &problem);
  if (found <= 0) return problem;
  return checkOwnedFile(st, path);
}

std::string checkSideFolder(int dirFd, const std::string& folder, const std::string& name) {
  const std::string path = joined(folder, name);
  struct stat st;
  std::string problem;
  const int found = look(dirFd, path, name, &st, &problem);
  if (found <= 0) return problem;
  if (!S_ISDIR(st.st_mode)) return path + " is " + kindOf(st.st_mode) + ", not a folder";
  // The history folder holds the user's own copies: only the user's, never
  // root's or a sticky one.
  if (st.st_uid != geteuid()) {
    gid_t group = 0;
    std::string why;
    if (!sharedGroup(&group, &why) || st.st_gid != group)
      return why.empty() ? path + " belongs to " + userName(st.st_uid) + ", not to this user" : why;
  }
  if (st.st_mode & S_ISVTX) return path + " is a shared (sticky) folder";
  return ownerProblem(st, path, /*folder=*/false);
}

std::string checkHiveFolder(int dirFd, const std::string& folder) {
  struct stat st;
  if (fstat(dirFd, &st) != 0) return folder + " cannot be looked at: " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return folder + " is " + kindOf(st.st_mode) + ", not a folder";
  return ownerProblem(st, folder, /*folder=*/true);
}

std::string sideFileProblem(const std::string& path) {
  const std::string folder = folderOf(path);
  const int fd = openFolder(folder);
  if (fd < 0) return std::string();
  std::string p = checkSideFile(fd, folder, baseOf(path));
  ::close(fd);
  return p;
}

std::string sideFolderProblem(const std::string& path) {
  const std::string folder = folderOf(path);
  const int fd = openFolder(folder);
  if (fd < 0) return std::string();
  std::string p = checkSideFolder(fd, folder, baseOf(path));
  ::close(fd);
  return p;
}

std::string checkSideNames(int dirFd, const std::string& folder, const std::string& base) {
  for (const char* suffix : kSideFileSuffixes) {
    std::string p = checkSideFile(dirFd, folder, base + suffix);
    if (!p.empty()) return p;
  }
  return checkSideFolder(dirFd, folder, base + kHistorySuffix);
}

HivePlace checkHivePlace(const std::string& path) {
  HivePlace place;
  place.file = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link at the hive's name is followed once, and only when it is the
    // user's own (or root's): another account's link would choose the file.
    if (st.st_uid != geteuid() && st.st_uid != 0) {
      place.problem = path + " is a symbolic link of " + userName(st.st_uid);
      return place;
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) {
      place.file = resolved;
    } else if (errno == ENOENT) {
      // A link to a hive not made yet: the file is made at its target, in
      // a folder that must exist.
      const ssize_t n = ::readlink(path.c_str(), resolved, sizeof resolved - 1);
      if (n <= 0) {
        place.problem = path + " cannot be read as a link: " + std::strerror(errno);
        return place;
      }
      std::string target(resolved, static_cast<size_t>(n));
      if (target[0] != '/') target = joined(folderOf(path), target);
      if (!::realpath(folderOf(target).c_str(), resolved)) {
        place.problem = path + " is a symbolic link into a missing folder";
        return place;
      }
      place.file = joined(resolved, baseOf(target));
    } else {
      place.problem = path + " is a symbolic link that cannot be followed: " + std::strerror(errno);
      return place;
    }
  }
  place.folder = folderOf(place.file);
  place.base = baseOf(place.file);
  place.dirFd = openFolder(place.folder);
  if (place.dirFd < 0) {
    if (errno != ENOENT)
      place.problem = place.folder + " cannot be opened: " + std::strerror(errno);
    return place;
  }
  place.problem = checkHiveFolder(place.dirFd, place.folder);
  if (place.problem.empty()) place.problem = checkSideFile(place.dirFd, place.folder, place.base);
  if (place.problem.empty()) place.problem = checkSideNames(place.dirFd, place.folder, place.base);
  return place;
}

int openPrivateAt(int dirFd, const std::string& folder, const std::string& name, bool create,
                  std::string* problem) {
  problem->clear();
  const std::string path = joined(folder, name);
  int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT && create) {
    gid_t group = 0;
    std::string why;
    const bool shared = sharedGroup(&group, &why);
    fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  shared ? 0660 : 0600);
    if (fd >= 0 && shared) {
      // The group's members share it; the mode is set again as the umask
      // may have taken the group's bits.
      if (fchown(fd, static_cast<uid_t>(-1), group) != 0 || fchmod(fd, 0660) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlinkat(dirFd, name.c_str(), 0);
        errno = e;
        return -1;
      }
    }
    if (fd < 0 && errno == EEXIST)  // made meanwhile: open what is there, and check it
      fd = ::openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) {
    if (errno == ELOOP) *problem = path + " is a symbolic link";
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *problem = path + " cannot be looked at: " + std::strerror(errno);
  } else {
    *problem = checkOwnedFile(st, path);
  }
  if (!problem->empty()) {
    ::close(fd);
    return -1;
  }
  // Opened without blocking (a FIFO planted meanwhile must not hang the
  // open); an ordinary file is used with ordinary reads and writes.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace tolvane::platform
