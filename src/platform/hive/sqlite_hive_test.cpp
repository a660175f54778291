// The SQLite hive's own promises: durability across instances, rollback,
// sharing between connections (as between processes), conflict detection,
// file location and modes, and refusing files that are not our hive.
#include "platform/hive/sqlite_hive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace tolvane::platform {
namespace {

std::string readText(Registry& r, const char* path, const char* value) {
  RegKey k = nullptr;
  if (r.openKey(path, kKeyReadWrite, &k) != kRegOk) return "<no key>";
  std::string out = "<no value>";
  for (uint32_t i = 0;; ++i) {
    char name[256];
    uint8_t data[512];
    uint32_t nl = sizeof name, dl = sizeof data;
    if (r.enumValue(k, i, name, &nl, nullptr, data, &dl) != kRegOk) break;
    if (strcasecmp(name, value) == 0) {
      out.assign(reinterpret_cast<char*>(data), dl ? dl - 1 : 0);
      break;
    }
  }
  r.closeKey(k);
  return out;
}

long writeText(Registry& r, const char* path, const char* value, const char* text) {
  RegKey k = nullptr;
  long rc = r.createKey(path, kKeyReadWrite, &k);
  if (rc != kRegOk) return rc;
  rc = r.setValue(k, value, kRegSz, reinterpret_cast<const uint8_t*>(text),
                  static_cast<uint32_t>(std::strlen(text) + 1));
  r.closeKey(k);
  return rc;
}

std::string readUnit(Registry& r, const char* path, const char* value) {
  EXPECT_EQ(kRegOk, r.beginUnit(false));
  std::string s = readText(r, path, value);
  EXPECT_EQ(kRegOk, r.commitUnit());
  return s;
}

long writeUnit(Registry& r, const char* path, const char* value, const char* text) {
  long rc = r.beginUnit(false);
  if (rc != kRegOk) return rc;
  rc = writeText(r, path, value, text);
  if (rc != kRegOk) {
    r.rollbackUnit();
    return rc;
  }
  return r.commitUnit();
}

constexpr const char* kCore = "Software\\Tarvenco\\Quendel\\Core";

TEST(SqliteHive, CommittedUnitsSurviveANewInstanceRolledBackOnesDoNot) {
  test::TempDir dir;
  const std::string file = dir.file("hkcu.sqlite");
  {
    auto hive = makeSqliteHive(file);
    ASSERT_EQ(kRegOk, writeUnit(*hive, kCore, "Path", "/opt/sync"));
    ASSERT_EQ(kRegOk, hive->beginUnit(false));
    ASSERT_EQ(kRegOk, writeText(*hive, kCore, "Path", "/tmp/lost"));
    ASSERT_EQ(kRegOk, writeText(*hive, "Software\\Other", "X", "y"));
    hive->rollbackUnit();
    EXPECT_EQ("/opt/sync", readUnit(*hive, kCore, "Path"));
  }
  auto again = makeSqliteHive(file);
  EXPECT_EQ("/opt/sync", readUnit(*again, kCore, "path"));
  EXPECT_EQ("<no key>", readUnit(*again, "Software\\Other", "X"));
}

TEST(SqliteHive, AnotherConnectionsCommitIsSeenByTheNextUnit) {
  test::TempDir dir;
  auto a = makeSqliteHive(dir.file("hkcu.sqlite"));
  auto b = makeSqliteHive(dir.file("hkcu.sqlite"));
  ASSERT_EQ(kRegOk, writeUnit(*a, kCore, "Path", "one"));
  EXPECT_EQ("one", readUnit(*b, kCore, "Path"));
  ASSERT_EQ(kRegOk, writeUnit(*b, kCore, "Path", "two"));
  EXPECT_EQ("two", readUnit(*a, kCore, "Path"));
  ASSERT_EQ(kRegOk, writeUnit(*a, kCore, "Path", "three"));
  EXPECT_EQ("three", readUnit(*b, kCore, "Path"));
  EXPECT_EQ("three", readUnit(*a, kCore, "Path"));
}

TEST(SqliteHive, AUnitThatReadStaleDataReportsAConflictAndWritesNothing) {
  test::TempDir dir;
  auto a = makeSqliteHive(dir.file("hkcu.sqlite"));
  auto b = makeSqliteHive(dir.file("hkcu.sqlite"));
  ASSERT_EQ(kRegOk, writeUnit(*a, kCore, "Path", "one"));
  ASSERT_EQ(kRegOk, a->beginUnit(false));
  EXPECT_EQ("one", readText(*a, kCore, "Path"));
  ASSERT_EQ(kRegOk, writeUnit(*b, kCore, "Path", "two"));
  EXPECT_NE(kRegOk, writeText(*a, kCore, "Other", "x"));
  EXPECT_TRUE(a->unitConflicted());
  a->rollbackUnit();
  // Run again with the write lock from the start: sees b's change.
  ASSERT_EQ(kRegOk, a->beginUnit(true));
  EXPECT_FALSE(a->unitConflicted());
  EXPECT_EQ("two", readText(*a, kCore, "Path"));
  EXPECT_EQ(kRegOk, writeText(*a, kCore, "Other", "x"));
  EXPECT_EQ(kRegOk, a->commitUnit());
  EXPECT_EQ("x", readUnit(*b, kCore, "Other"));
}

TEST(SqliteHive, NothingIsMadeBeforeTheFirstUnitThenFolderAndFileArePrivate) {
  test::TempDir dir;
  const std::string folder = dir.file("cfg/tolvane");
  const std::string file = folder + "/hkcu.sqlite";
  auto hive = makeSqliteHive(file);
  struct stat st;
  EXPECT_NE(0, stat(folder.c_str(), &st));
  ASSERT_EQ(kRegOk, writeUnit(*hive, kCore, "Path", "x"));
  ASSERT_EQ(0, stat(folder.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST(SqliteHive, LocationFollowsTheEnvironment) {
  const char* saved[3] = {std::getenv("TOLVANE_HIVE"), std::getenv("XDG_CONFIG_HOME"),
                          std::getenv("HOME")};
  std::string keep[3];
  for (int i = 0; i < 3; ++i) keep[i] = saved[i] ? saved[i] : "";
  setenv("TOLVANE_HIVE", "/x/h.sqlite", 1);
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ("/x/h.sqlite", defaultHivePath());
  setenv("TOLVANE_HIVE", "", 1);
  EXPECT_EQ("/xdg/tolvane/hkcu.sqlite", defaultHivePath());
  // A relative base folder is not to be used, nor a relative home.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ("/home/u/.config/tolvane/hkcu.sqlite", defaultHivePath());
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ("/home/u/.config/tolvane/hkcu.sqlite", defaultHivePath());
  setenv("HOME", "home/u", 1);
  EXPECT_EQ("", defaultHivePath());
  // A relative hive path is taken from the current folder once.
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  setenv("TOLVANE_HIVE", "here.sqlite", 1);
  EXPECT_EQ(std::string(cwd) + "/here.sqlite", defaultHivePath());
  const char* names[3] = {"TOLVANE_HIVE", "XDG_CONFIG_HOME", "HOME"};
  for (int i = 0; i < 3; ++i) {
    if (saved[i])
      setenv(names[i], keep[i].c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

TEST(SqliteHive, AFileThatIsNotOurHiveIsRefusedAndLeftAlone) {
  test::TempDir dir;
  const std::string file = dir.file("hkcu.sqlite");
  const std::string noise = "this is not a database, just some text that was here before\n";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 200; ++i) out << noise;
  }
  auto hive = makeSqliteHive(file);
  EXPECT_NE(kRegOk, hive->beginUnit(false));
  EXPECT_NE(kRegOk, hive->beginUnit(true));
  std::ifstream in(file, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  std::string expect;
  for (int i = 0; i < 200; ++i) expect += noise;
  EXPECT_EQ(expect, got.str());
}

// Runs `body` in a forked child and gives its exit status (-1 when the
// child did not exit of itself).
int inChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SqliteHiveFork, OnlyAChildForkedInsideAUnitGivesTheHiveUp) {
  test::TempDir dir;
  auto hive = makeSqliteHive(dir.file("hkcu.sqlite"));
  ASSERT_EQ(kRegOk, writeUnit(*hive, kCore, "Path", "parent"));
  ASSERT_EQ(kRegOk, hive->beginUnit(false));
  // The parent's connection is inside a unit: the child may not use it.
  EXPECT_EQ(0, inChild([&] {
              hive->rollbackUnit();
              return hive->beginUnit(false) == kRegOk ? 1 : 0;
            }));
  ASSERT_EQ(kRegOk, hive->commitUnit());
  // Forked outside any unit: the child opens a connection of its own.
  EXPECT_EQ(0, inChild([&] {
              if (hive->beginUnit(false) != kRegOk) return 1;
              const std::string seen = readText(*hive, kCore, "Path");
              if (hive->commitUnit() != kRegOk || seen != "parent") return 2;
              return writeUnit(*hive, kCore, "Path", "child") == kRegOk ? 0 : 3;
            }));
  EXPECT_EQ("child", readUnit(*hive, kCore, "Path"));
}

}  // namespace
}  // namespace tolvane::platform
