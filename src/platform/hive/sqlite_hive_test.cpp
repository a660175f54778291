// The SQLite hive's own promises: durability across instances, rollback,
// sharing between connections (as between processes), conflict detection,
// file location and modes, refusing files that are not our hive, and
// reading a backup copy without rewriting it.
#include "platform/hive/sqlite_hive.h"

#include <fcntl.h>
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

#include "platform/hive/hive_copy.h"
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

// A file's bytes ("<none>" when it cannot be read).
std::string bytesOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "<none>";
  std::stringstream got;
  got << in.rdbuf();
  return got.str();
}

// The names SQLite and the counter put beside `file` that exist.
std::string namesBeside(const std::string& file) {
  std::string found;
  struct stat st;
  for (const char* suffix : {"-wal", "-shm", "-journal", "-tvgen"})
    if (::lstat((file + suffix).c_str(), &st) == 0) found += std::string(" ") + suffix;
  return found;
}

// A backup copy (rollback-journal mode, nothing beside it) at `copy` of a
// hive whose Path is "one".
void makeBackupCopy(const std::string& hive, const std::string& copy) {
  {
    auto h = makeSqliteHive(hive);
    ASSERT_EQ(kRegOk, writeUnit(*h, kCore, "Path", "one"));
  }
  const int fd = ::open(copy.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  bool copyError = false;
  ASSERT_EQ("", backUpHive(hive, copy, &copyError));
  const std::string bytes = bytesOf(copy);
  ASSERT_GT(bytes.size(), 20u);
  ASSERT_EQ(1, bytes[18]) << "not in rollback-journal mode";
  ASSERT_EQ("", namesBeside(copy));
}

// Path set to `value` as a call of the library runs its unit: once, and
// again with the write lock from the start when it met a stale image (as
// the first write to a copy does: its switch to the log reloads it).
long writeAsACall(Registry& r, const char* value) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    long rc = r.beginUnit(attempt > 0);
    if (rc != kRegOk) return rc;
    rc = writeText(r, kCore, "Path", value);
    if (rc == kRegOk) return r.commitUnit();
    const bool again = attempt == 0 && r.unitConflicted();
    r.rollbackUnit();
    if (!again) return rc;
  }
  return kRegLockViolation;
}

// A second process writing Path in the copy, one value for each line it
// reads from `in`, answering "k" (written) or "f" on `out`; `sharing` is
// its TOLVANE_HIVE_SHARING (null: the local mode).
int writerProcess(int in, int out, const std::string& copy, const char* sharing) {
  if (sharing)
    setenv("TOLVANE_HIVE_SHARING", sharing, 1);
  else
    unsetenv("TOLVANE_HIVE_SHARING");
  auto hive = makeSqliteHive(copy);
  char line[64];
  for (;;) {
    const ssize_t n = read(in, line, sizeof line - 1);
    if (n <= 0) return 0;
    line[n] = '\0';
    const char* answer = writeAsACall(*hive, line) == kRegOk ? "k" : "f";
    if (write(out, answer, 1) != 1) return 1;
  }
}

// One write by the writer process; its answer.
std::string askToWrite(int to, int from, const std::string& value) {
  if (write(to, value.data(), value.size()) != static_cast<ssize_t>(value.size())) return "lost";
  char answer = 0;
  return read(from, &answer, 1) == 1 ? std::string(1, answer) : "none";
}

TEST(SqliteHiveCopy, AReaderOfACopySeesEveryCommitOfAnotherProcessAtOnceWhateverItsMode) {
  struct Writer {
    const char* what;
    const char* sharing;
    char headerAfter;  // byte 18 once the writer wrote: 2 the log, 1 the rollback journal
  };
  const Writer writers[] = {
      {"switches the copy to the log at its first write", nullptr, 2},
      {"keeps the rollback journal (a shared file system)", "network", 1},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    test::TempDir dir;
    const std::string copy = dir.file("copy.sqlite");
    makeBackupCopy(dir.file("hkcu.sqlite"), copy);
    const std::string bytes = bytesOf(copy);
    int toChild[2], fromChild[2];
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(fromChild));
    // Forked before the reader opens anything: the reader's connection
    // stays open across every write of the other process.
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      _exit(writerProcess(toChild[0], fromChild[1], copy, w.sharing));
    }
    ASSERT_GT(pid, 0);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    {
      auto reader = makeSqliteHive(copy);
      EXPECT_EQ("one", readUnit(*reader, kCore, "Path"));
      EXPECT_EQ("one", readUnit(*reader, kCore, "Path"));
      EXPECT_TRUE(bytesOf(copy) == bytes) << "reading rewrote the copy";
      EXPECT_EQ("", namesBeside(copy)) << "reading made files beside the copy";
      // Each commit of the other process is there at the reader's next
      // unit: nothing it loaded before is taken for current.
      for (const char* value : {"two", "three", "four"}) {
        ASSERT_EQ("k", askToWrite(toChild[1], fromChild[0], value));
        EXPECT_EQ(value, readUnit(*reader, kCore, "Path"));
      }
      EXPECT_EQ(w.headerAfter, bytesOf(copy).at(18));
      ::close(toChild[1]);
      int status = 0;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      ::close(fromChild[0]);
      // The reader's own first write, after the other's.
      EXPECT_EQ(kRegOk, writeAsACall(*reader, "five"));
      EXPECT_EQ("five", readUnit(*reader, kCore, "Path"));
    }
    auto again = makeSqliteHive(copy);
    EXPECT_EQ("five", readUnit(*again, kCore, "Path"));
  }
}

TEST(SqliteHiveCopy, AReadOnlyCopyInAReadOnlyFolderIsReadAndLeftAsItIs) {
  test::TempDir dir;
  const std::string folder = dir.file("kept");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  const std::string copy = folder + "/copy.sqlite";
  makeBackupCopy(dir.file("hkcu.sqlite"), copy);
  const std::string bytes = bytesOf(copy);
  ASSERT_EQ(0, chmod(copy.c_str(), 0400));
  ASSERT_EQ(0, chmod(folder.c_str(), 0500));
  {
    auto reader = makeSqliteHive(copy);
    EXPECT_EQ("one", readUnit(*reader, kCore, "Path"));
    EXPECT_EQ("<no key>", readUnit(*reader, "Software\\Other", "X"));
    EXPECT_EQ("one", readUnit(*reader, kCore, "Path"));
  }
  EXPECT_TRUE(bytesOf(copy) == bytes);
  EXPECT_EQ("", namesBeside(copy));
  chmod(folder.c_str(), 0700);
}

TEST(SqliteHiveCopy, ChildrenForkedWhileTheParentReadsACopyLeaveItAloneOrSwitchItAsTheirOwn) {
  test::TempDir dir;
  const std::string copy = dir.file("copy.sqlite");
  makeBackupCopy(dir.file("hkcu.sqlite"), copy);
  const std::string bytes = bytesOf(copy);
  auto hive = makeSqliteHive(copy);
  EXPECT_EQ("one", readUnit(*hive, kCore, "Path"));
  // Forked inside the parent's unit: the child gives the hive up and
  // writes nothing, the parent reads on.
  ASSERT_EQ(kRegOk, hive->beginUnit(false));
  EXPECT_EQ(0, inChild([&] {
              hive->rollbackUnit();
              return writeAsACall(*hive, "lost") == kRegOk ? 1 : 0;
            }));
  EXPECT_EQ("one", readText(*hive, kCore, "Path"));
  ASSERT_EQ(kRegOk, hive->commitUnit());
  EXPECT_TRUE(bytesOf(copy) == bytes);
  EXPECT_EQ("", namesBeside(copy));
  // Forked between units: the child opens the copy itself, still as it
  // stands, and its write switches it; the parent sees that write.
  EXPECT_EQ(0, inChild([&] {
              if (readUnit(*hive, kCore, "Path") != "one") return 1;
              if (bytesOf(copy) != bytes) return 2;
              return writeAsACall(*hive, "child") == kRegOk ? 0 : 3;
            }));
  EXPECT_EQ("child", readUnit(*hive, kCore, "Path"));
  EXPECT_EQ(2, bytesOf(copy).at(18));
}

}  // namespace
}  // namespace tolvane::platform
