// Backup and restore of the whole hive (the copies themselves are made by
// the library's administration entry points): a copy is built under a private name
// that marks it as a leftover should the step be killed (the next step removes it),
// checked, and only then given its name; a restore copies a checked snapshot
// of the file into the live hive in one transaction, then tells the
// library's readers through one of the library's own (empty) write units.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/hive_admin.h"

namespace tolvane::admin {

namespace {

constexpr const char* kUnchanged = "; the hive was not changed";

// A failed step, with its whole line; the public functions answer it as
// their Status.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The problems a check finds in the file (none for a missing one, which
// the steps below rule out first).
std::vector<std::string> databaseProblems(const std::string& path) {
  return checkHive(path).problems;
}

// Runs `step`; a Failure it throws becomes the Status.
template <class Step>
Status answer(Step&& step) {
  try {
    step();
    return {};
  } catch (const Failure& f) {
    return Status::failed(f.what());
  }
}

// `line` with every `from` replaced by `to`.
std::string renamed(std::string line, const std::string& from, const std::string& to) {
  for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
    line.replace(at, from.size(), to);
  return line;
}

// The first problem a check found, with `from` named `to`, on one line.
std::string firstProblem(const std::vector<std::string>& problems, const std::string& from,
                         const std::string& to) {
  std::string p = renamed(renamed(problems.front(), from, to), "*** in database main ***\n", "");
  const size_t end = std::min(p.find('\n'), p.size());
  const auto more = std::count(p.begin() + static_cast<std::ptrdiff_t>(end), p.end(), '\n') +
                    static_cast<std::ptrdiff_t>(problems.size() - 1);
  return more == 0 ? p : p.substr(0, end) + " (and " + std::to_string(more) + " more)";
}

void removeWithCompanions(const std::string& db) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((db + suffix).c_str());
}

// True when `file` is the hive or one of the files kept beside it.
bool isHiveFile(const std::string& hive, const std::string& file) {
  struct stat f, h;
  if (::stat(file.c_str(), &f) != 0) return false;
  for (const char* suffix : {"", "-wal", "-shm", "-journal", "-tvgen"}) {
    if (::stat((hive + suffix).c_str(), &h) == 0 && h.st_dev == f.st_dev && h.st_ino == f.st_ino)
      return true;
  }
  return false;
}

int64_t fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void syncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Leftovers of a step killed midway carry "<tag><pid>-" in their names:
// a later step removes those whose process is gone and that are the user's.
constexpr const char* kPartialTag = ".tolvane-partial-";
constexpr const char* kRestoreTag = "tolvane-restore-";

std::string withPid(const std::string& prefix) {
  return prefix + std::to_string(getpid()) + "-";
}

// The entries of `folder` named `prefix` + "<pid>-..." of a process that no
// longer runs, owned by this user.
std::vector<std::string> leftoversIn(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    char* stop = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &stop, 10);
    if (pid <= 0 || *stop != '-') continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != geteuid()) continue;
    found.push_back(it->path().string());
  }
  return found;
}

void removeLeftovers(const std::string& folder, const std::string& prefix) {
  for (const std::string& path : leftoversIn(folder, prefix)) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

std::string temporaryFolder() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : base.string();
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file (mode 0600) beside `target` under a name of its own, removed
// with SQLite's companions unless it was given the target's name; a copy
// left by a killed step is removed first.
class PendingCopy {
 public:
  explicit PendingCopy(const std::string& target)
      : target_(target), path_(target + withPid(kPartialTag) + "XXXXXX") {
    removeLeftovers(folderOf(target), baseName(target) + kPartialTag);
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) throw Failure("cannot write " + target + ": " + std::strerror(errno));
    ::close(fd);
  }
  ~PendingCopy() {
    if (!named_) removeWithCompanions(path_);
  }
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;

  const std::string& path() const { return path_; }

  // Gives the copy the target's name in one step, over an existing file
  // only with `replace`; then syncs the folder.
  void name(bool replace) {
    syncPath(path_, O_RDONLY);
    int rc =
        replace ? ::rename(path_.c_str(), target_.c_str())
                : ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the flag: a second link is as atomic.
      rc = ::link(path_.c_str(), target_.c_str());
      if (rc == 0) ::unlink(path_.c_str());
    }
    if (rc != 0) {
      if (errno == EEXIST) throw Failure(target_ + " exists (give --force to replace it)");
      throw Failure("cannot write " + target_ + ": " + std::strerror(errno));
    }
    named_ = true;
    syncPath(folderOf(target_), O_RDONLY | O_DIRECTORY);
  }

 private:
  std::string target_;
  std::string path_;
  bool named_ = false;
};

}  // namespace

std::vector<std::string> restoreLeftovers() {
  return leftoversIn(temporaryFolder(), kRestoreTag);
}

std::vector<std::string> backupLeftovers(const std::string& file) {
  return leftoversIn(folderOf(file), baseName(file) + kPartialTag);
}

Status backupHive(const std::string& hive, const std::string& file, bool force) {
  return answer([&] {
    if (!force && fileExists(file)) throw Failure(file + " exists (give --force to replace it)");
    if (isHiveFile(hive, file)) throw Failure(file + " is the hive itself or one of its files");
    const int64_t size = fileSize(hive);
    if (size < 0) throw Failure("no hive at " + hive + " to back up");
    if (size == 0) throw Failure("the hive " + hive + " is empty: no program has used it yet");
    PendingCopy copy(file);
    bool copyError = false;
    const std::string why = backUpHive(hive, copy.path(), &copyError);
    if (!why.empty()) throw Failure(copyError ? "cannot write " + file + ": " + why : why);
    const std::vector<std::string> problems = databaseProblems(copy.path());
    if (!problems.empty()) {
      throw Failure(damagedHiveLine(firstProblem(problems, copy.path(), hive)));
    }
    copy.name(force);
  });
}

Status restoreHive(const std::string& hive, const std::string& file, std::string* note) {
  return answer([&] {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
      throw Failure("cannot read " + file + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
      throw Failure("restore: " + file + " is not a regular file" + kUnchanged);
    if (st.st_size == 0) throw Failure("restore: " + file + " is empty" + kUnchanged);
    if (isHiveFile(hive, file)) {
      throw Failure("restore: " + file + " is the hive itself or one of its files" + kUnchanged);
    }

    // A snapshot of the file, checked: what is checked is what is copied.
    removeLeftovers(temporaryFolder(), kRestoreTag);
    ScratchFolder scratch;
    if (const Status made = scratch.make(withPid(kRestoreTag).c_str()); !made.ok())
      throw Failure(made.reason);
    const std::string snapshotPath = scratch.file("snapshot.sqlite");
    {
      const std::string why = snapshotHiveFile(file, snapshotPath);
      if (!why.empty()) throw Failure("restore: " + file + ": " + why + kUnchanged);
    }
    const std::vector<std::string> problems = databaseProblems(snapshotPath);
    if (!problems.empty()) {
      throw Failure("restore: " + firstProblem(problems, snapshotPath, file) + kUnchanged);
    }

    if (fileSize(hive) <= 0) {
      const long rc = touchHive(hive);
      if (rc != 0) {
        throw Failure("restore: cannot make the hive " + hive + " (registry error " +
                      std::to_string(rc) + ")");
      }
    }
    {
      bool unchanged = false;
      const std::string why = copyIntoHive(snapshotPath, file, hive, &unchanged);
      if (!why.empty()) throw Failure("restore: " + why + (unchanged ? kUnchanged : ""));
    }
    // Programs using the hive notice within 100 ms in any case; the library's
    // writers' signal makes it their next call.
    const long rc = touchHive(hive);
    if (rc != 0 && note) {
      *note =
          "programs using the hive may take up to 100 ms to see the restored content "
          "(registry error " +
          std::to_string(rc) + ")";
    }
  });
}

}  // namespace tolvane::admin
