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

#include "platform/posix/sqlite_hive.h"
#include "reliability/fault_cases.h"
#include "reliability/hive_check.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {
namespace {

// The default VFS with failing writes or syncs once armed.
class FailingDisk {
 public:
  enum Mode { kFull, kSync };

  FailingDisk() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "tolvane-failing-disk";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &FailingDisk::open;
    self_ = this;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FailingDisk() {
    sqlite3_vfs_register(base_, 1);
    sqlite3_vfs_unregister(&vfs_);
    self_ = nullptr;
  }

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
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };

  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  // Whether this write or sync fails.
  static bool fails(Mode op) {
    FailingDisk* d = self_;
    if (!d || d->mode_ != op) return false;
    if (d->failing_) return true;
    if (d->countdown_ > 0 && --d->countdown_ == 0) {
      d->fired_ = true;
      // A full disk stays full; a failed sync is one failure.
      d->failing_ = op == kFull;
      return true;
    }
    return false;
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out) {
    auto* d = static_cast<FailingDisk*>(vfs->pAppData);
    auto* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->base.pMethods = nullptr;
    const int rc = d->base_->xOpen(d->base_, name, f->real, flags, out);
    if (rc != SQLITE_OK || !f->real->pMethods) return rc;
    d->methods_ = *f->real->pMethods;
    d->methods_.xClose = [](sqlite3_file* x) {
      const int r = real(x)->pMethods->xClose(real(x));
      return r;
    };
    d->methods_.xRead = [](sqlite3_file* x, void* b, int n, sqlite3_int64 o) {
      return real(x)->pMethods->xRead(real(x), b, n, o);
    };
    d->methods_.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
      if (fails(kFull)) return SQLITE_FULL;
      return real(x)->pMethods->xWrite(real(x), b, n, o);
    };
    d->methods_.xTruncate = [](sqlite3_file* x, sqlite3_int64 s) {
      if (fails(kFull)) return SQLITE_FULL;
      return real(x)->pMethods->xTruncate(real(x), s);
    };
    d->methods_.xSync = [](sqlite3_file* x, int fl) {
      if (fails(kSync)) return SQLITE_IOERR_FSYNC;
      return real(x)->pMethods->xSync(real(x), fl);
    };
    d->methods_.xFileSize = [](sqlite3_file* x, sqlite3_int64* s) {
      return real(x)->pMethods->xFileSize(real(x), s);
    };
    d->methods_.xLock = [](sqlite3_file* x, int l) { return real(x)->pMethods->xLock(real(x), l); };
    d->methods_.xUnlock = [](sqlite3_file* x, int l) {
      return real(x)->pMethods->xUnlock(real(x), l);
    };
    d->methods_.xCheckReservedLock = [](sqlite3_file* x, int* r) {
      return real(x)->pMethods->xCheckReservedLock(real(x), r);
    };
    d->methods_.xFileControl = [](sqlite3_file* x, int op, void* a) {
      return real(x)->pMethods->xFileControl(real(x), op, a);
    };
    d->methods_.xSectorSize = [](sqlite3_file* x) {
      return real(x)->pMethods->xSectorSize(real(x));
    };
    d->methods_.xDeviceCharacteristics = [](sqlite3_file* x) {
      return real(x)->pMethods->xDeviceCharacteristics(real(x));
    };
    d->methods_.xShmMap = [](sqlite3_file* x, int i, int sz, int e, void volatile** p) {
      return real(x)->pMethods->xShmMap(real(x), i, sz, e, p);
    };
    d->methods_.xShmLock = [](sqlite3_file* x, int o, int n, int fl) {
      return real(x)->pMethods->xShmLock(real(x), o, n, fl);
    };
    d->methods_.xShmBarrier = [](sqlite3_file* x) { real(x)->pMethods->xShmBarrier(real(x)); };
    d->methods_.xShmUnmap = [](sqlite3_file* x, int del) {
      return real(x)->pMethods->xShmUnmap(real(x), del);
    };
    d->methods_.xFetch = [](sqlite3_file* x, sqlite3_int64 o, int n, void** p) {
      return real(x)->pMethods->xFetch(real(x), o, n, p);
    };
    d->methods_.xUnfetch = [](sqlite3_file* x, sqlite3_int64 o, void* p) {
      return real(x)->pMethods->xUnfetch(real(x), o, p);
    };
    f->base.pMethods = &d->methods_;
    return rc;
  }

  static inline FailingDisk* self_ = nullptr;
  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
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
