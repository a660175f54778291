// The hive is the user's own: whatever the umask of the program that makes
// it, the folders made for it are 0700, and the hive and every file beside
// it (SQLite's log and shared memory, the change counter) are 0600.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tolvane/tolvane.h>

#include <string>

#include "platform/hive/sqlite_hive.h"
#include "reliability/hive_check.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {
namespace {

// Sets the process's umask for a scope.
class Umask {
 public:
  explicit Umask(mode_t m) : previous_(::umask(m)) {}
  ~Umask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

mode_t modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

class HiveAccess : public testing::TestWithParam<mode_t> {};

TEST_P(HiveAccess, FoldersAre0700AndFiles0600WhateverTheUmask) {
  test::TempDir dir;
  const std::string top = dir.file("config");
  const std::string folder = top + "/tolvane";
  const std::string path = folder + "/hkcu.sqlite";
  Umask mask(GetParam());
  auto hive = platform::makeSqliteHive(path);
  UseRegistry use(hive.get());
  ASSERT_EQ(0, TvInstallCreator("priv", 0));
  ASSERT_EQ(0, TvSetCreatorPriority("priv", 3));
  // The log and the shared memory exist while the hive is open.
  EXPECT_EQ(0700u, modeOf(top));
  EXPECT_EQ(0700u, modeOf(folder));
  for (const std::string& file : {path, path + "-wal", path + "-shm", path + "-tvgen"}) {
    EXPECT_EQ(0600u, modeOf(file)) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Umasks, HiveAccess, testing::Values(077, 027, 022, 002, 000),
                         [](const testing::TestParamInfo<mode_t>& info) {
                           return "Umask0" + std::to_string(info.param >> 6) +
                                  std::to_string((info.param >> 3) & 7) +
                                  std::to_string(info.param & 7);
                         });

}  // namespace
}  // namespace tolvane::reliability

#endif  // !_WIN32
