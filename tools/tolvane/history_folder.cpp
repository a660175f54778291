// Opening the history folder safely, and its files relative to it.
#include "history_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errors.h"
#include "file_io.h"

namespace tolvane::tool {

namespace {

// Holds one folder open and reaches its files relative to that descriptor, so a later swap of the
// path does not redirect them. The constructor vets the folder and throws if it is unfit; a
// missing folder that is not to be made is no failure. A negative fd_ means none is open: listings
// are then empty, while reads and writes throw. New files are filled under a temporary name
// carrying the process id, by which removeLeftovers later tells abandoned ones.
constexpr char kTempPrefix[] = ".tmp-";

[[noreturn]] void unsafe(const std::string& path, const std::string& why) {
  throw ToolError("the history folder " + path + " " + why +
                  "; nothing was changed (--no-backup skips the history)");
}

bool endsWith(const std::string& s, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap for a shorter string.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every name in the folder (not "." and "..").
std::vector<std::string> names(int fd) {
  std::vector<std::string> out;
  // closedir closes the descriptor it works on, so it gets a copy. The copy shares its read
  // position with fd, hence the rewind: a second listing would otherwise start where the first one
  // ended.
  const int copy = ::dup(fd);
  if (copy < 0) return out;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return out;
  }
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

HistoryFolder::HistoryFolder(std::string path, bool create) : path_(std::move(path)) {
  struct stat st;
  if (::lstat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) unsafe(path_, std::string("cannot be read: ") + std::strerror(errno));
    if (!create) return;
    // EEXIST means another process made something there since the first lstat; the second lstat
    // then judges whatever it is.
    if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST)
      unsafe(path_, std::string("cannot be made: ") + std::strerror(errno));
    if (::lstat(path_.c_str(), &st) != 0)
      unsafe(path_, std::string("cannot be read: ") + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) unsafe(path_, "is a symbolic link, not a folder");
  if (!S_ISDIR(st.st_mode)) unsafe(path_, "is not a folder");
  // O_NOFOLLOW makes this fail if the path has become a link since the check above.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) unsafe(path_, std::string("cannot be opened: ") + std::strerror(errno));
  // Judged on what was opened, so that a swap after the lstat changes nothing.
  if (::fstat(fd_, &st) != 0 || !S_ISDIR(st.st_mode)) {
    ::close(fd_);
    // No destructor runs for an object whose constructor throws, so each failure from here on
    // closes the descriptor itself.
    fd_ = -1;
    unsafe(path_, "is not a folder");
  }
  std::string why;
  if (st.st_uid != ::geteuid()) {
    why = "belongs to user " + std::to_string(st.st_uid) + ", not to you";
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    // The wider permission is named: mode 0775 reports the group, 0777 reports others.
    why = "is writable by " + std::string(st.st_mode & S_IWOTH ? "others" : "its group") +
          " (chmod 700 it)";
  }
  if (!why.empty()) {
    ::close(fd_);
    fd_ = -1;
    unsafe(path_, why);
  }
}

HistoryFolder::~HistoryFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> HistoryFolder::files(const std::string& suffix) const {
  std::vector<std::string> out;
  if (fd_ < 0) return out;
  for (const std::string& name : names(fd_)) {
    // The leading dot keeps unfinished temporary files out of the list, even though their names
    // end in the same suffix.
    if (name[0] == '.' || !endsWith(name, suffix)) continue;
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      out.push_back(name);
  }
  // readdir promises no order; trim and historyEntries depend on this one.
  std::sort(out.begin(), out.end());
  return out;
}

std::string HistoryFolder::read(const std::string& name, size_t limit) const {
  const std::string shown = path_ + "/" + name;
  const int fd = fd_ < 0 ? -1 : ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw ToolError("cannot read " + shown + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw ToolError("cannot read " + shown + ": not a regular file");
  }
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    ::close(fd);
    throw ToolError("cannot read " + shown + ": larger than " + std::to_string(limit) + " bytes");
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    // The file may grow after the size check, so the limit is tested again before each append.
    if (n < 0 || bytes.size() + static_cast<size_t>(n) > limit) {
      const int err = n < 0 ? errno : EFBIG;
      ::close(fd);
      throw ToolError("cannot read " + shown + ": " + std::strerror(err));
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

void HistoryFolder::write(const std::string& name, const std::string& bytes) const {
  const std::string shown = path_ + "/" + name;
  if (fd_ < 0) throw ToolError("cannot write " + shown + ": the history folder is not open");
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    // A first attempt by process 4321 is named ".tmp-4321-0-" plus the final name. A name already
    // taken moves on to the next number; any other error ends the loop.
    temp = std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + std::to_string(attempt) +
           "-" + name;
    fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw ToolError("cannot write " + shown + ": " + std::strerror(errno));
  int err = writeAndClose(fd, bytes, 0600);
  // A link, unlike a rename, never replaces a file that is already there.
  // (A file system without hard links gets a rename, the name being new.)
  if (err == 0 && ::linkat(fd_, temp.c_str(), fd_, name.c_str(), 0) != 0) {
    err = errno;
    // The rename is tried only where links are unsupported or exhausted and the name is free;
    // otherwise the error from linkat stands.
    if ((err == EPERM || err == EOPNOTSUPP || err == EMLINK) &&
        ::faccessat(fd_, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
      err = ::renameat(fd_, temp.c_str(), fd_, name.c_str()) == 0 ? 0 : errno;
  }
  ::unlinkat(fd_, temp.c_str(), 0);
  // Syncing the folder makes the new name durable, as writeAndClose did for the contents.
  if (err == 0) ::fsync(fd_);
  if (err != 0) throw ToolError("cannot write " + shown + ": " + std::strerror(err));
}

bool HistoryFolder::remove(const std::string& name) const {
  return fd_ >= 0 && ::unlinkat(fd_, name.c_str(), 0) == 0;
}

void HistoryFolder::removeLeftovers() const {
  if (fd_ < 0) return;
  for (const std::string& name : names(fd_)) {
    if (name.rfind(kTempPrefix, 0) != 0) continue;
    // sizeof counts the terminating zero, so this skips the prefix's five characters.
    const char* digits = name.c_str() + sizeof kTempPrefix - 1;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(digits, &end, 10);
    // Leaves alone names without a number, with one too large for long, or with no dash after it.
    // Zero and negative ids are excluded because kill gives them the meaning of process groups.
    if (end == digits || *end != '-' || errno != 0 || pid <= 0) continue;
    // Signal 0 only probes. ESRCH says that no such process exists; a refusal for lack of
    // permission means it is still running, so its file stays.
    if (pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      ::unlinkat(fd_, name.c_str(), 0);
  }
}

}  // namespace tolvane::tool
