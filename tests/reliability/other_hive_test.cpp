// The administration entry points that work on another hive file or on a
// scratch registry run their unit on that registry alone: while one thread
// reads, writes and checks another hive file and applies changes to scratch
// registries, another thread's calls keep landing in its own hive, each
// with the result it reports, and nothing of either hive reaches the other.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <atomic>
#include <string>
#include <thread>

#include "admin/access/hive_access.h"
#include "platform/hive/sqlite_hive.h"
#include "reliability/hive_check.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {
namespace {

constexpr int kRounds = 2000;

bool holdsProductKey(const admin::RawTree& tree) {
  for (const admin::RawKey& key : tree)
    if (admin::nameStartsWith(key.path, "Software\\Tarvenco")) return true;
  return false;
}

TEST(OtherHive, UnitsOnAnotherHiveOrAScratchRegistryLeaveTheRegistryInUseAlone) {
  test::TempDir dir;
  const std::string own = dir.file("own.sqlite"), other = dir.file("other.sqlite");
  auto hive = platform::makeSqliteHive(own);
  UseRegistry use(hive.get());

  admin::RawTree marker{{"Software\\Other", {{"Mark", admin::kTypeDword, {1, 0, 0, 0}}}}};
  ASSERT_EQ(0, admin::writeHiveFile(other, marker));

  std::atomic<bool> done{false};
  std::atomic<int> strayReads{0}, failedAdmin{0};
  std::thread admin([&] {
    admin::Change make;
    make.kind = admin::Change::Kind::kCreateKey;
    make.keyPath = "Software\\Scratch";
    for (int round = 0; !done.load(); ++round) {
      admin::RawTree tree;
      if (admin::readHiveFile(other, "", &tree) != 0) ++failedAdmin;
      if (holdsProductKey(tree)) ++strayReads;
      if (round % 8 == 0 && admin::writeHiveFile(other, marker) != 0) ++failedAdmin;
      admin::RawTree scratch;
      if (admin::applyToScratch({}, {make}, &scratch, nullptr) != 0) ++failedAdmin;
      if (holdsProductKey(scratch)) ++strayReads;
    }
  });

  int wrongInstalls = 0, wrongRemovals = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (TvInstallCreator("abcd", 0) != 0) ++wrongInstalls;
    if (TvRemoveConduitByCreatorID("abcd") != 1) ++wrongRemovals;
  }
  done = true;
  admin.join();

  EXPECT_EQ(0, wrongInstalls);
  EXPECT_EQ(0, wrongRemovals);
  EXPECT_EQ(0, strayReads.load());
  EXPECT_EQ(0, failedAdmin.load());
  EXPECT_EQ(0, TvGetConduitCount());
  admin::RawTree leftOver;
  ASSERT_EQ(0, admin::readHiveFile(other, "Software\\Tarvenco", &leftOver));
  EXPECT_TRUE(leftOver.empty()) << leftOver.front().path;
  // The registry in use holds nothing the other thread wrote.
  admin::RawTree ownTree;
  ASSERT_EQ(0, admin::readTree("Software", &ownTree));
  for (const admin::RawKey& key : ownTree) {
    EXPECT_FALSE(admin::nameStartsWith(key.path, "Software\\Other")) << key.path;
    EXPECT_FALSE(admin::nameStartsWith(key.path, "Software\\Scratch")) << key.path;
  }
  hive.reset();
  for (const std::string& path : {own, other}) {
    EXPECT_TRUE(admin::hiveProblems(path).empty()) << path;
    EXPECT_EQ("", integrityProblems(path)) << path;
  }
}

}  // namespace
}  // namespace tolvane::reliability

#endif
