// What another account can plant where a hive lives in a folder it may
// write (a sticky shared folder, as /tmp is): a hive file, a log, a link at
// the counter's or the index's name, a FIFO at the journal's name, a history
// folder. Each is refused with the cause named, by the library (every call,
// reads included, TVERR_KEY_OPEN_FAILED at once) and by the tool's look, and
// the planted thing is left exactly as it was. A backup copy read where it
// lies makes its side names only at its first write: what is planted there
// while a program has it open is refused then, and the copy stays as it was.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tolvane/tolvane.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "admin/hive_admin.h"
#include "platform/hive/hive_copy.h"
#include "platform/hive/sqlite_hive.h"
#include "security/second_account.h"

namespace tolvane::security {
namespace {

bool writeFile(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

struct Planted {
  const char* what;
  const char* suffix;  // the planted name beside the hive "h.sqlite"
  // Plants as the other account; `victimFile` is a file of the victim's.
  std::function<bool(const std::string& path, const std::string& victimFile)> plant;
  const char* cause;  // in the refusal's line
  bool hiveFirst;     // the victim's hive is there before the planting
};

const Planted kPlanted[] = {
    {"an empty hive, 0666", "",
     [](const std::string& p, const std::string&) { return writeFile(p, "", 0666); },
     "belongs to user tolvane-eve", false},
    {"a log, 0666", "-wal",
     [](const std::string& p, const std::string&) {
       return writeFile(p, std::string(4096, 'w'), 0666);
     },
     "-wal belongs to user tolvane-eve", true},
    {"a link at the index's name", "-shm",
     [](const std::string& p, const std::string& v) { return symlink(v.c_str(), p.c_str()) == 0; },
     "-shm is a symbolic link", true},
    {"a link at the counter's name", "-tvgen",
     [](const std::string& p, const std::string& v) { return symlink(v.c_str(), p.c_str()) == 0; },
     "-tvgen is a symbolic link", false},
    {"a FIFO at the journal's name", "-journal",
     [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0666) == 0; },
     "-journal is a FIFO", true},
    {"a history folder", "-history",
     [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0777) == 0; },
     "-history belongs to user tolvane-eve", true},
};

class PlantedFiles : public ::testing::TestWithParam<Planted> {
 protected:
  void SetUp() override {
    std::string why;
    if (!secondAccount(&eve_, &why)) GTEST_SKIP() << why;
  }
  Account eve_;
};

TEST_P(PlantedFiles, EveryCallIsRefusedAtOnceWithTheCauseAndThePlantedThingIsLeftAsItWas) {
  const Planted& p = GetParam();
  SharedFolder shared;
  test::TempDir victimHome;
  const std::string notes = victimHome.file("notes.txt");
  ASSERT_TRUE(writeFile(notes, "the victim's own notes\n", 0600));
  const std::string hive = shared.file("h.sqlite");
  const std::string planted = hive + p.suffix;
  if (p.hiveFirst) {
    ASSERT_EQ("R 0", callOnHive(hive, "install pl02"));
  }
  ASSERT_TRUE(asAccount(eve_, [&] { return p.plant(planted, notes); })) << p.what;
  const char* const kNames[] = {"", "-wal", "-shm", "-journal", "-tvgen", "-history"};
  std::vector<std::string> before;
  for (const char* suffix : kNames) before.push_back(entryState(hive + suffix));
  const std::string notesBefore = entryState(notes);

  const auto start = std::chrono::steady_clock::now();
  // A read of a hive not made yet opens nothing: the empty registry.
  const bool hiveThere = entryState(hive) != "absent";
  EXPECT_EQ("V " + std::to_string(hiveThere ? TVERR_KEY_OPEN_FAILED : TVERR_BAD_CREATOR) + " 0",
            callOnHive(hive, "get pl01"))
      << p.what;
  EXPECT_EQ("R " + std::to_string(TVERR_KEY_OPEN_FAILED), callOnHive(hive, "install pl01"))
      << p.what;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
      << "refused at once, not after a wait: " << p.what;

  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i], entryState(hive + kNames[i])) << p.what << ": " << kNames[i];
  }
  EXPECT_EQ(notesBefore, entryState(notes)) << p.what;
  // The cause, named as the tool names it.
  const std::string cause = admin::storageCause(hive);
  EXPECT_NE(std::string::npos, cause.find(p.cause)) << cause;
  bool reported = false;
  for (const std::string& line : admin::checkHive(hive).openToOthers)
    reported = reported || line.find(p.cause) != std::string::npos;
  EXPECT_TRUE(reported) << "hive check reports " << p.what;
}

INSTANTIATE_TEST_SUITE_P(Security, PlantedFiles, ::testing::ValuesIn(kPlanted));

TEST(PlantedBesideACopy, WhatIsPlantedWhileItIsOpenIsRefusedAtTheFirstWriteAndTheCopyStays) {
  Account eve;
  std::string why;
  if (!secondAccount(&eve, &why)) GTEST_SKIP() << why;
  // Planted without a fork: a fork would close the copy's connection, and
  // the next call's open would find the planted name instead of the write.
  const struct {
    const char* what;
    const char* suffix;
    std::function<bool(const std::string& path, const std::string& victimFile)> plant;
  } cases[] = {
      {"another account's log, 0666", "-wal",
       [&eve](const std::string& p, const std::string&) {
         return writeFile(p, std::string(4096, 'w'), 0666) &&
                chown(p.c_str(), eve.uid, eve.gid) == 0;
       }},
      {"a link at the counter's name", "-tvgen",
       [](const std::string& p, const std::string& v) {
         return symlink(v.c_str(), p.c_str()) == 0;
       }},
      {"a FIFO at the index's name", "-shm",
       [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0666) == 0; }},
  };
  const auto registrations = [] {
    CreatorListEntry list[8];
    int32_t size = 8;
    return TvGetCreatorIDList(list, &size) == 0 ? size : -1;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SharedFolder shared;
    test::TempDir victimHome;
    const std::string notes = victimHome.file("notes.txt");
    ASSERT_TRUE(writeFile(notes, "the victim's own notes\n", 0600));
    const std::string hive = shared.file("h.sqlite"), copy = shared.file("copy.sqlite");
    ASSERT_EQ("R 0", callOnHive(hive, "install pl02"));
    ASSERT_TRUE(writeFile(copy, "", 0600));
    bool copyError = false;
    ASSERT_EQ("", platform::backUpHive(hive, copy, &copyError));

    auto registry = platform::makeSqliteHive(copy);
    platform::Registry* const previous = platform::substituteRegistry(registry.get());
    EXPECT_EQ(1, registrations()) << "the copy is read where it lies";
    const std::string copyBefore = entryState(copy);
    EXPECT_EQ("absent", entryState(copy + c.suffix));
    ASSERT_TRUE(c.plant(copy + c.suffix, notes));
    const std::string plantedBefore = entryState(copy + c.suffix), notesBefore = entryState(notes);

    EXPECT_EQ(TVERR_KEY_OPEN_FAILED, TvInstallCreator("pl01", 0)) << "the first write is refused";
    // From then on the copy is refused as any hive with a planted name.
    EXPECT_EQ(-1, registrations());
    platform::substituteRegistry(previous);
    registry.reset();
    EXPECT_EQ(copyBefore, entryState(copy));
    EXPECT_EQ(plantedBefore, entryState(copy + c.suffix));
    EXPECT_EQ(notesBefore, entryState(notes));
  }
}

TEST(SharedFolders, TheUsersOwnHiveInAStickyFolderWorksAndIsPrivate) {
  SharedFolder shared;
  const std::string hive = shared.file("own.sqlite");
  EXPECT_EQ("R 0", callOnHive(hive, "install own1"));
  EXPECT_EQ("V 0 2", callOnHive(hive, "get own1"));
  for (const char* suffix : {"", "-tvgen"}) {
    struct stat st;
    ASSERT_EQ(0, lstat((hive + suffix).c_str(), &st)) << suffix;
    EXPECT_EQ(0600u, st.st_mode & 07777) << suffix;
    EXPECT_EQ(geteuid(), st.st_uid) << suffix;
  }
}

TEST(SharedFolders, AFolderOthersMayWriteThatIsNotStickyIsRefused) {
  test::TempDir dir;
  const std::string open = dir.file("open");
  ASSERT_EQ(0, mkdir(open.c_str(), 0777));
  ASSERT_EQ(0, chmod(open.c_str(), 0777));
  const std::string hive = open + "/h.sqlite";
  EXPECT_EQ("R " + std::to_string(TVERR_KEY_OPEN_FAILED), callOnHive(hive, "install fo01"));
  EXPECT_EQ("absent", entryState(hive));
  EXPECT_NE(std::string::npos, admin::storageCause(hive).find("is writable by others"))
      << admin::storageCause(hive);
}

TEST(SharedFolders, AFileWritableByOthersIsRefusedEvenWhenItIsTheUsers) {
  test::TempDir dir;
  const std::string hive = dir.file("h.sqlite");
  EXPECT_EQ("R 0", callOnHive(hive, "install wo01"));
  ASSERT_EQ(0, chmod((hive + "-tvgen").c_str(), 0666));
  const std::string before = entryState(hive);
  EXPECT_EQ("V " + std::to_string(TVERR_KEY_OPEN_FAILED) + " 0", callOnHive(hive, "get wo01"));
  EXPECT_EQ(before, entryState(hive));
  EXPECT_NE(std::string::npos, admin::storageCause(hive).find("-tvgen is writable by others"));
}

// A hive shared by the accounts of one group: the files of that group may
// belong to any member and be writable by the group, once the user names it.
TEST(SharedFolders, TheNamedGroupMayShareAHive) {
  Account eve;
  std::string why;
  if (!secondAccount(&eve, &why)) GTEST_SKIP() << why;
  SharedFolder shared;
  const std::string hive = shared.file("team.sqlite");
  ASSERT_TRUE(asAccount(eve, [&] { return writeFile(hive, "", 0660); }));
  EXPECT_EQ("R " + std::to_string(TVERR_KEY_OPEN_FAILED), callOnHive(hive, "install grp1"));
  struct group* g = getgrgid(eve.gid);
  ASSERT_NE(nullptr, g);
  ASSERT_EQ(0, setenv("TOLVANE_HIVE_GROUP", g->gr_name, 1));
  EXPECT_EQ("R 0", callOnHive(hive, "install grp1"));
  EXPECT_EQ("V 0 2", callOnHive(hive, "get grp1"));
  struct stat st;
  ASSERT_EQ(0, stat((hive + "-tvgen").c_str(), &st));
  EXPECT_EQ(eve.gid, st.st_gid);
  EXPECT_EQ(0660u, st.st_mode & 07777);
  ASSERT_EQ(0, setenv("TOLVANE_HIVE_GROUP", "no-such-group-here", 1));
  EXPECT_NE(std::string::npos, admin::storageCause(hive).find("names no group"));
  unsetenv("TOLVANE_HIVE_GROUP");
}

}  // namespace
}  // namespace tolvane::security

namespace tolvane::security {
namespace {

// A hive that could not be made leaves nothing anywhere, and no later call
// makes a file outside the hive's folder (the current folder least of all).
TEST(SideFiles, AHiveThatCannotBeMadeLeavesNoFileInTheCurrentFolder) {
  test::TempDir dir, cwd;
  const std::string blocker = dir.file("file");
  ASSERT_TRUE(writeFile(blocker, "in the way", 0600));
  const std::string hive = blocker + "/h.sqlite";
  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  ASSERT_EQ(0, chdir(cwd.path().c_str()));
  const std::string answers = callOnHive(hive, "install sf01") + callOnHive(hive, "set sf01 3");
  EXPECT_EQ(std::string::npos, answers.find(" 0")) << answers;
  ASSERT_EQ(0, chdir(old));
  EXPECT_EQ("absent", entryState(cwd.file("-tvgen")));
  EXPECT_EQ("absent", entryState(cwd.file("-wal")));
}

}  // namespace
}  // namespace tolvane::security

namespace tolvane::security {
namespace {

// A group write bit lets the group in: refused, unless the group is the
// user's private one (named as the user, no other member).
TEST(SideFiles, AGroupWriteBitIsRefusedUnlessTheGroupIsTheUsersOwn) {
  Account eve;
  std::string why;
  if (!secondAccount(&eve, &why)) GTEST_SKIP() << why;
  test::TempDir dir;
  const std::string hive = dir.file("h.sqlite");
  ASSERT_EQ("R 0", callOnHive(hive, "install gw01"));
  ASSERT_EQ(0, chmod(hive.c_str(), 0660));  // root's own group: root alone
  EXPECT_EQ("V 0 2", callOnHive(hive, "get gw01"));
  ASSERT_EQ(0, chown(hive.c_str(), static_cast<uid_t>(-1), eve.gid));
  EXPECT_EQ("V " + std::to_string(TVERR_KEY_OPEN_FAILED) + " 0", callOnHive(hive, "get gw01"));
  EXPECT_NE(std::string::npos, admin::storageCause(hive).find("is writable by its group"))
      << admin::storageCause(hive);
}

}  // namespace
}  // namespace tolvane::security
