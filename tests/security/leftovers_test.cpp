// What a backup or restore killed midway leaves behind is named after its
// process: the next backup to the same file, and the next restore, remove
// what a process that no longer runs left (never another process's, never
// another user's), and hive check lists the restores' leftovers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "admin/hive_admin.h"
#include "security/second_account.h"
#include "support/temp_dir.h"

namespace tolvane::security {
namespace {

// The id of a process that ran and is gone.
pid_t goneProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

void touch(const std::string& path) {
  std::ofstream(path) << "partial";
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(Leftovers, ANewBackupRemovesWhatAKilledOneLeftAndNothingElse) {
  test::TempDir dir;
  const std::string hive = dir.file("h.sqlite");
  ASSERT_EQ("R 0", callOnHive(hive, "install lb01"));
  const std::string target = dir.file("copy.sqlite");
  const std::string gone = target + ".tolvane-partial-" + std::to_string(goneProcess()) + "-Ab12Cd";
  const std::string running = target + ".tolvane-partial-" + std::to_string(getpid()) + "-Zz99Yy";
  const std::string other = dir.file("other.sqlite.tolvane-partial-1-Qq11Ww");
  for (const std::string& f : {gone, gone + "-journal", running, other}) touch(f);
  EXPECT_EQ(2u, admin::backupLeftovers(target).size());

  const admin::Status made = admin::backupHive(hive, target, false);
  ASSERT_TRUE(made.ok()) << made.reason;
  EXPECT_FALSE(exists(gone));
  EXPECT_FALSE(exists(gone + "-journal"));
  EXPECT_TRUE(exists(running)) << "a step still running keeps its file";
  EXPECT_TRUE(exists(other)) << "another target's files are not this backup's";
  EXPECT_TRUE(admin::backupLeftovers(target).empty());
}

TEST(Leftovers, ANewRestoreRemovesWhatAKilledOneLeftAndHiveCheckListsIt) {
  test::TempDir tmp, dir;
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before ? before : "";
  ASSERT_EQ(0, setenv("TMPDIR", tmp.path().c_str(), 1));
  const std::string gone = tmp.file("tolvane-restore-" + std::to_string(goneProcess()) + "-Ab12Cd");
  ASSERT_EQ(0, mkdir(gone.c_str(), 0700));
  touch(gone + "/snapshot.sqlite");
  const std::string hive = dir.file("h.sqlite");
  const std::string file = dir.file("b.sqlite");
  ASSERT_EQ("R 0", callOnHive(hive, "install lr01"));
  ASSERT_EQ("R 0", callOnHive(file, "install lr02"));
  const admin::HiveReport report = admin::checkHive(hive);
  ASSERT_EQ(1u, report.leftovers.size());
  EXPECT_NE(std::string::npos, report.leftovers.front().find(gone)) << report.leftovers.front();

  const admin::Status restored = admin::restoreHive(hive, file, nullptr);
  EXPECT_TRUE(restored.ok()) << restored.reason;
  EXPECT_FALSE(exists(gone));
  EXPECT_TRUE(admin::restoreLeftovers().empty());
  if (before)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

// Another account's leftover, even of a process that is gone, is left alone.
TEST(Leftovers, AnotherUsersLeftoverIsNeverRemoved) {
  Account eve;
  std::string why;
  if (!secondAccount(&eve, &why)) GTEST_SKIP() << why;
  SharedFolder shared;
  const std::string target = shared.file("copy.sqlite");
  const std::string planted =
      target + ".tolvane-partial-" + std::to_string(goneProcess()) + "-Ab12Cd";
  ASSERT_TRUE(asAccount(eve, [&] {
    touch(planted);
    return exists(planted);
  }));
  test::TempDir dir;
  const std::string hive = dir.file("h.sqlite");
  ASSERT_EQ("R 0", callOnHive(hive, "install lo01"));
  const admin::Status made = admin::backupHive(hive, target, false);
  ASSERT_TRUE(made.ok()) << made.reason;
  EXPECT_TRUE(exists(planted));
}

}  // namespace
}  // namespace tolvane::security
