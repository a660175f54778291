// A disk that fills up or fails to sync under the hive: SQLite's own file
// layer is wrapped so that, from its k-th write on, every write fails as on
// a full disk (or its k-th sync fails), for every k up to the number a call
// makes. Each failed call returns a negative code; the process's image and
// the file (read by another connection, and after the hive is closed and
// opened again) are exactly as before; the hive stays whole and the next
// call, with room on the disk again, goes through.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <tolvane/tolvane.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/hive/sqlite_hive.h"
#include "reliability/fault_cases.h"
#include "reliability/hive_check.h"
#include "reliability/vfs_shim.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {
namespace {

// The default VFS with failing writes or syncs once armed.
class FailingDisk : public VfsShim {
 public:
  enum Mode { kFull, kSync };

  FailingDisk() : VfsShim("tolvane-failing-disk") {}

  // From the n-th write (or sync) from now on, fail.
  void arm(Mode mode, int64_t n) {
    mode_ = mode;
    countdown_ = n;
    fired_ = false;
  }
  void disarm() {
    countdown_ = 0;
    failing_ = false;
  }
  bool fired() const { return fired_; }

 private:
  // Whether this write or sync fails.
  bool fails(Mode op) {
    if (mode_ != op) return false;
    if (failing_) return true;
    if (countdown_ > 0 && --countdown_ == 0) {
      fired_ = true;
      // A full disk stays full; a failed sync is one failure.
      failing_ = op == kFull;
      return true;
    }
    return false;
  }

  int write(File& f, const void* data, int n, sqlite3_int64 offset) override {
    return fails(kFull) ? SQLITE_FULL : VfsShim::write(f, data, n, offset);
  }
  int truncate(File& f, sqlite3_int64 size) override {
    return fails(kFull) ? SQLITE_FULL : VfsShim::truncate(f, size);
  }
  int sync(File& f, int flags) override {
    return fails(kSync) ? SQLITE_IOERR_FSYNC : VfsShim::sync(f, flags);
  }

  Mode mode_ = kFull;
  int64_t countdown_ = 0;
  bool failing_ = false;
  bool fired_ = false;
};

class DiskFault : public testing::TestWithParam<std::tuple<FailingDisk::Mode, size_t>> {};

TEST_P(DiskFault, AFullDiskOrFailedSyncAnywhereLeavesTheHiveAsItWas) {
  const auto [mode, index] = GetParam();
  const FaultCase& c = faultCases()[index];
  FailingDisk disk;
  test::TempDir dir;
  const std::string path = dir.file("hkcu.sqlite");
  Tree before;
  std::string why;
  {
    auto hive = platform::makeSqliteHive(path);
    UseRegistry use(hive.get());
    livedIn();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(dumpTree(*hive, &before, &why)) << why;
  }
  auto hive = platform::makeSqliteHive(path);
  int64_t k = 1;
  for (;; ++k) {
    int32_t rc = 0;
    {
      UseRegistry use(hive.get());
      disk.arm(mode, k);
      rc = c.call();
      disk.disarm();
    }
    if (!disk.fired()) {
      EXPECT_EQ(c.cleanResult, rc) << "with room on the disk";
      break;
    }
    ASSERT_LT(rc, 0) << (mode == FailingDisk::kFull ? "write " : "sync ") << k;
    Tree image, stored;
    ASSERT_TRUE(dumpTree(*hive, &image, &why)) << why;
    ASSERT_EQ(before, image) << "image after failure " << k << "\n" << difference(before, image);
    ASSERT_TRUE(dumpHiveFile(path, &stored, &why)) << why;
    ASSERT_EQ(before, stored) << "file after failure " << k << "\n" << difference(before, stored);
    ASSERT_EQ("", integrityProblems(path)) << "after failure " << k;
    // Closed and opened again, as after the program ends.
    hive = platform::makeSqliteHive(path);
    ASSERT_TRUE(dumpTree(*hive, &stored, &why)) << why;
    ASSERT_EQ(before, stored) << "reopened after failure " << k << "\n"
                              << difference(before, stored);
  }
  std::printf("[reliability] disk_fault_points=%lld mode=%s case=%s\n",
              static_cast<long long>(k - 1), mode == FailingDisk::kFull ? "full" : "sync", c.name);
}

std::string diskCaseName(
    const testing::TestParamInfo<std::tuple<FailingDisk::Mode, size_t>>& info) {
  return std::string(std::get<0>(info.param) == FailingDisk::kFull ? "DiskFull_" : "SyncFails_") +
         faultCases()[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(EveryExportKind, DiskFault,
                         testing::Combine(testing::Values(FailingDisk::kFull, FailingDisk::kSync),
                                          testing::Range<size_t>(0, faultCases().size())),
                         diskCaseName);

}  // namespace
}  // namespace tolvane::reliability

#endif  // !_WIN32
