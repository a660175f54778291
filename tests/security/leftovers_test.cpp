// What a backup or restore killed midway leaves behind is named after its
// process: the next backup to the same file, and the next restore, remove
// what a process that no longer runs left (never another process's, never
// another user's), and hive check lists the restores' leftovers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Names in `folder` that hold `part`.
int namesWith(const std::string& folder, const std::string& part) {
  int n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    n += it->path().filename().string().find(part) != std::string::npos;
  return n;
}

// Backups and restores killed at moments spread over their run: what each
// left is gone after one more of its kind, and the hive is sound.
TEST(Leftovers, StepsKilledMidwayLeaveNothingAfterTheNextOne) {
  test::TempDir dir, tmp;
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before ? before : "";
  ASSERT_EQ(0, setenv("TMPDIR", tmp.path().c_str(), 1));
  const std::string hive = dir.file("h.sqlite");
  const std::string file = dir.file("b.sqlite");
  ASSERT_EQ("R 0", callOnHive(hive, "install lk01"));
  ASSERT_EQ("R 0", callOnHive(file, "install lk02"));
  // Enough rows that a copy takes a few milliseconds.
  {
    std::string sql = "BEGIN;";
    for (int i = 0; i < 20000; ++i)
      sql += "INSERT INTO vals(key, name, fold, type, data) VALUES(1, x'" +
             std::to_string(100000 + i) + "', x'" + std::to_string(100000 + i) +
             "', 3, zeroblob(100));";
    sql += "COMMIT;";
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string target = dir.file("copy.sqlite");
  int leftBackups = 0, leftRestores = 0;
  for (int round = 0; round < 30; ++round) {
    const bool restore = round % 2 == 1;
    const pid_t pid = fork();
    if (pid == 0) {
      const admin::Status s =
          restore ? admin::restoreHive(hive, file, nullptr) : admin::backupHive(file, target, true);
      _exit(s.ok() ? 0 : 1);
    }
    usleep(static_cast<useconds_t>((round * 7919) % 40000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    leftBackups += namesWith(dir.path(), ".tolvane-partial-");
    leftRestores += namesWith(tmp.path(), "tolvane-restore-");
    const admin::Status next =
        restore ? admin::restoreHive(hive, file, nullptr) : admin::backupHive(file, target, true);
    ASSERT_TRUE(next.ok()) << next.reason;
    EXPECT_EQ(0, namesWith(dir.path(), ".tolvane-partial-")) << "round " << round;
    EXPECT_EQ(0, namesWith(tmp.path(), "tolvane-restore-")) << "round " << round;
  }
  std::printf("[security] 30 kills: %d backup and %d restore leftovers, all removed by the next\n",
              leftBackups, leftRestores);
  EXPECT_TRUE(admin::checkHive(hive).problems.empty());
  EXPECT_TRUE(admin::checkHive(target).problems.empty());
  if (before)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace
}  // namespace tolvane::security
