// The administration entry points for hive files on Linux: location,
// checks, copies, and trees of hive files other than the one in use.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "admin/access/hive_access.h"
#include "admin/access/tree_walk.h"
#include "platform/hive/hive_copy.h"
#include "platform/hive/hive_file.h"
#include "platform/hive/hive_soundness.h"
#include "platform/hive/side_files.h"
#include "platform/hive/sqlite_hive.h"
#include "platform/registry_env.h"
#include "registry/call_scope.h"
#include "tolvane/tolvane.h"

namespace tolvane::admin {

namespace {

// Runs `op` in one unit on the hive file at `hivePath`; the registry in use
// is left alone.
template <class Op>
int32_t onHiveFile(const std::string& hivePath, Op&& op) {
  try {
    std::error_code ec;
    // The error_code overload turns a failed lookup of the current directory into a code; the
    // throwing form would raise filesystem_error, which the handler below does not catch.
    const std::string absolute = std::filesystem::absolute(hivePath, ec).string();
    if (ec) return TVERR_KEY_OPEN_FAILED;
    std::unique_ptr<platform::Registry> hive = platform::makeSqliteHive(absolute);
    // The registry object belongs to this frame and outlives the unit that runs on it; it is
    // destroyed once the unit's result is known.
    return detail::inUnitOn(*hive, op);
  } catch (const std::bad_alloc&) {
    return TVERR_NO_MEMORY;
  }
}

// Gives f's result, or `failed` when f throws anything. The type of `failed` follows f's result,
// so the argument is converted to it.
template <class F>
auto noThrow(F&& f, decltype(f()) failed) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    return failed;
  }
}

}  // namespace

std::string hiveLocation() {
  return noThrow([] { return platform::defaultHivePath(); }, std::string());
}

std::string folderOf(const std::string& path) {
  return noThrow([&] { return platform::folderOf(path); }, std::string("."));
}

int32_t readHiveFile(const std::string& hivePath, const std::string& keyPath, RawTree* out) {
  if (!out) return TVERR_NULL_ARGUMENT;
  return onHiveFile(hivePath, [&] { return detail::readTreeInUnit(keyPath, -1, out); });
}

int32_t writeHiveFile(const std::string& hivePath, const RawTree& tree) {
  // Creates keys and sets values but deletes nothing: a key in the file holding values a and b,
  // given a tree that lists b alone, keeps a and gets the new b.
  return onHiveFile(hivePath, [&] { return detail::writeTreeInUnit(tree); });
}

long touchHive(const std::string& hivePath) {
  return noThrow(
      [&]() -> long {
        auto registry = platform::makeSqliteHive(hivePath);
        // Works on the registry object directly, not through onHiveFile, so the code is the
        // registry's own and not a TVERR_ one. When the unit cannot begin, there is nothing to
        // commit and that code is the answer.
        long rc = registry->beginUnit(true);
        if (rc == platform::kRegOk) rc = registry->commitUnit();
        return rc;
      },
      static_cast<long>(platform::kRegNotEnoughMemory));
}

std::vector<std::string> hiveProblems(const std::string& path) {
  // An empty list means a sound hive, so a check cut short by an exception has to answer with a
  // line of text.
  return noThrow([&] { return platform::hiveProblems(path); },
                 std::vector<std::string>{"not enough memory to check it"});
}

bool hiveWriteLocked(const std::string& path) {
  // False is also the answer when the check throws, so it does not prove that the lock is free.
  return noThrow([&] { return platform::hiveWriteLocked(path); }, false);
}

std::string sideFileProblem(const std::string& path) {
  return noThrow([&] { return platform::sideFileProblem(path); },
                 std::string("not enough memory to check it"));
}

std::string sideFolderProblem(const std::string& path) {
  return noThrow([&] { return platform::sideFolderProblem(path); },
                 std::string("not enough memory to check it"));
}

std::string hivePlaceProblem(const std::string& path) {
  return noThrow(
      [&] {
        platform::HivePlace place = platform::checkHivePlace(path);
        // The check can hand back an open descriptor of the folder. Just the text is wanted here,
        // so it is closed at once; otherwise each such call would leak one.
        if (place.dirFd >= 0) ::close(place.dirFd);
        return place.problem;
      },
      std::string("not enough memory to check it"));
}

std::string sharingConflict(const std::string& path) {
  return noThrow(
      [&] {
        // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // A file that cannot be opened, a missing one included, counts as no conflict.
        if (fd < 0) return std::string();
        std::string c = platform::sharingConflict(fd, path, platform::onNetworkFileSystem(path));
        ::close(fd);
        return c;
      },
      std::string());
}

std::string backUpHive(const std::string& hive, const std::string& copy, bool* copyError) {
  return noThrow([&] { return platform::backUpHive(hive, copy, copyError); },
                 std::string("not enough memory"));
}

std::string snapshotHiveFile(const std::string& file, const std::string& snapshot) {
  return noThrow([&] { return platform::snapshotHiveFile(file, snapshot); },
                 std::string("not enough memory"));
}

std::string copyIntoHive(const std::string& snapshot, const std::string& file,
                         const std::string& hive, bool* unchanged) {
  // If this throws, nothing here sets *unchanged; it holds what the platform call or the caller
  // last put there.
  return noThrow([&] { return platform::copyIntoHive(snapshot, file, hive, unchanged); },
                 std::string("not enough memory"));
}

}  // namespace tolvane::admin
