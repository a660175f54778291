// One hive, one file, whatever its name or its users do: programs that fork,
// hard and symbolic links, a hive replaced or removed while programs run, a
// disturbed change counter, writers that never stop, and a hive on a file
// system shared between machines. Each case runs separate programs over the
// shared library (the stress child in serve mode) and checks every
// acknowledged write and the hive's integrity afterwards.
#if !defined(_WIN32)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "platform/hive/hive_copy.h"
#include "reliability/child_process.h"
#include "reliability/hive_check.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {
namespace {

using namespace std::chrono_literals;

// A program over the library that runs one command at a time and answers
// each with one line.
class Served {
 public:
  explicit Served(const std::string& hive)
      : child_(std::make_unique<ChildProcess>(std::vector<std::string>{"serve"}, hive, &cmd_)) {}
  ~Served() { quit(); }

  // Sends a command and waits (up to `limit`) for its answer line.
  std::string ask(const std::string& command, std::chrono::milliseconds limit = 15000ms) {
    send(command);
    return answer(limit);
  }
  void send(const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(static_cast<ssize_t>(line.size()), write(cmd_.writeEnd(), line.data(), line.size()));
  }
  std::string answer(std::chrono::milliseconds limit = 15000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (lines_.empty()) {
      for (std::string& l : child_->takeLines()) lines_.push_back(l);
      if (!lines_.empty()) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !child_->readFor(left)) {
        for (std::string& l : child_->takeLines()) lines_.push_back(l);
        if (lines_.empty()) return "<no answer>";
      }
    }
    std::string first = lines_.front();
    lines_.erase(lines_.begin());
    return first;
  }
  int wait() { return child_->wait(); }
  void quit() {
    if (!quit_) {
      quit_ = true;
      send("quit");
      child_->wait();
    }
  }

 private:
  StartSignal cmd_;
  std::unique_ptr<ChildProcess> child_;
  std::vector<std::string> lines_;
  bool quit_ = false;
};

// True when the run forces the mode of a shared file system (no log, no
// counter beside the hive).
bool networkMode() {
  const char* m = std::getenv("TOLVANE_HIVE_SHARING");
  return m && std::string(m) == "network";
}

// The priority a fresh program reads, or the call's negative result.
std::string freshRead(const std::string& hive, const std::string& creator) {
  Served s(hive);
  return s.ask("get " + creator);
}

TEST(HiveFork, AChildGoesOnAfterItsParentExitsAndNothingIsLost) {
  test::TempDir dir;
  const std::string hive = dir.file("h/hkcu.sqlite");
  {
    Served parent(hive);
    ASSERT_EQ("R 0", parent.ask("install frk1"));
    ASSERT_EQ("V 0 2", parent.ask("get frk1"));  // the library has the hive open
    ASSERT_EQ("forked", parent.ask("forkexit frk1 100"));
    // The parent has exited (unloading the library); its child wrote.
    ASSERT_EQ("F 0", parent.answer());
    EXPECT_EQ("V 0 100", freshRead(hive, "frk1"));
    {
      Served other(hive);
      ASSERT_EQ("R 0", other.ask("set frk1 200"));
    }
    // The child sees the other program's write and writes again.
    EXPECT_EQ("V 0 200", parent.ask("get frk1"));
    EXPECT_EQ("R 0", parent.ask("set frk1 300"));
    parent.quit();
  }
  EXPECT_EQ("V 0 300", freshRead(hive, "frk1"));
  EXPECT_EQ("", integrityProblems(hive));
}

TEST(HiveFork, ChildrenForkedWhileAnotherThreadIsInACallDoNotHang) {
  test::TempDir dir;
  const std::string hive = dir.file("hkcu.sqlite");
  Served p(hive);
  ASSERT_EQ("R 0", p.ask("install frk2"));
  EXPECT_EQ("S 20 0", p.ask("forkbusy frk2 20", 120000ms));
  ASSERT_EQ("R 0", p.ask("set frk2 5"));
  p.quit();
  EXPECT_EQ("V 0 5", freshRead(hive, "frk2"));
  EXPECT_EQ("", integrityProblems(hive));
}

// The bytes of the hive and of the log beside it.
std::string hiveFiles(const std::string& hive) {
  return fileBytes(hive) + "|" + (fileExists(hive + "-wal") ? fileBytes(hive + "-wal") : "-");
}

TEST(HiveIdentity, AHiveWithASecondNameIsRefusedUnderEitherNameAndLeftAsItWas) {
  test::TempDir dir;
  const std::string hive = dir.file("hkcu.sqlite");
  {
    Served w(hive);
    ASSERT_EQ("R 0", w.ask("install lnk1"));
    ASSERT_EQ("R 0", w.ask("set lnk1 7"));
  }
  const std::string second = dir.file("second.sqlite");
  ASSERT_EQ(0, link(hive.c_str(), second.c_str()));
  const std::string before = hiveFiles(hive);
  for (const std::string& name : {second, hive}) {
    const std::string got = freshRead(name, "lnk1");
    EXPECT_EQ("V -1006 0", got) << name;
    Served w(name);
    EXPECT_EQ("R -1006", w.ask("set lnk1 8")) << name;
  }
  EXPECT_EQ(before, hiveFiles(hive));
  EXPECT_FALSE(fileExists(second + "-wal"));
  EXPECT_FALSE(fileExists(second + "-tvgen"));
  ASSERT_EQ(0, unlink(second.c_str()));
  EXPECT_EQ("V 0 7", freshRead(hive, "lnk1"));
  EXPECT_EQ("", integrityProblems(hive));
}

TEST(HiveIdentity, ALinkAndItsTargetAreOneHiveWithOneCounter) {
  test::TempDir dir;
  const std::string target = dir.file("real/hkcu.sqlite");
  ASSERT_EQ(0, mkdir(dir.file("real").c_str(), 0700));
  const std::string link = dir.file("link.sqlite");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  Served viaLink(link), viaTarget(target);
  ASSERT_EQ("R 0", viaLink.ask("install sym1"));
  ASSERT_EQ("V 0 2", viaLink.ask("get sym1"));
  ASSERT_EQ("V 0 2", viaTarget.ask("get sym1"));
  for (int v : {1, 2, 3}) {
    Served& writer = v % 2 ? viaTarget : viaLink;
    Served& reader = v % 2 ? viaLink : viaTarget;
    ASSERT_EQ("R 0", writer.ask("set sym1 " + std::to_string(v)));
    // Seen at once: both count on the one counter of the real file.
    EXPECT_EQ("V 0 " + std::to_string(v), reader.ask("get sym1"));
  }
  EXPECT_EQ(!networkMode(), fileExists(target + "-tvgen"));
  EXPECT_FALSE(fileExists(link + "-tvgen"));
}

TEST(HiveIdentity, AHiveReplacedByRenameIsWhatEveryProgramGetsAndTheOldLogIsNotReplayed) {
  test::TempDir dir;
  const std::string hive = dir.file("hkcu.sqlite");
  const std::string backup = dir.file("backup.sqlite");
  {
    Served b(backup);
    ASSERT_EQ("R 0", b.ask("install bak1"));
    ASSERT_EQ("R 0", b.ask("set bak1 6"));
  }
  Served running(hive);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ("R 0",
              running.ask("install r" + std::string(i < 10 ? "00" : "0") + std::to_string(i)));
  ASSERT_EQ(!networkMode(), fileExists(hive + "-wal"));
  ASSERT_EQ(0, rename(backup.c_str(), hive.c_str()));
  // A program started now waits for the running one to let go of the old
  // log instead of replaying it onto the restored file...
  Served late(hive);
  late.send("get bak1");
  usleep(200000);
  // ...which it does at its next call.
  EXPECT_EQ("V 0 6", running.ask("get bak1"));
  EXPECT_EQ("V 0 6", late.answer());
  EXPECT_EQ("V -1012 0", late.ask("get r000"));
  EXPECT_EQ("R 0", running.ask("set bak1 9"));
  EXPECT_EQ("V 0 9", late.ask("get bak1"));
  running.quit();
  late.quit();
  EXPECT_EQ("V 0 9", freshRead(hive, "bak1"));
  EXPECT_EQ("", integrityProblems(hive));
}

TEST(HiveIdentity, AHiveRemovedWhileAProgramRunsIsMadeAnewAndItsWritesGoThere) {
  test::TempDir dir;
  const std::string hive = dir.file("hkcu.sqlite");
  Served running(hive);
  ASSERT_EQ("R 0", running.ask("install rmv1"));
  ASSERT_EQ(0, unlink(hive.c_str()));
  EXPECT_EQ("R 0", running.ask("install rmv2"));
  EXPECT_EQ("V 0 2", running.ask("get rmv2"));
  EXPECT_EQ("V -1012 0", running.ask("get rmv1"));
  running.quit();
  EXPECT_EQ("V 0 2", freshRead(hive, "rmv2"));
  EXPECT_EQ("V -1012 0", freshRead(hive, "rmv1"));
  EXPECT_EQ("", integrityProblems(hive));
}

// A reader trusts the counter for at most this long.
void pastCounterTrust() {
  usleep(150000);
}

TEST(HiveCounter, AReaderSeesWritesThroughADeletedReplacedOrRegrownCounter) {
  struct Case {
    const char* name;
    void (*disturb)(const std::string& counter);
    bool needsTime;  // the reader's mapped page no longer shows the writes
  };
  const Case cases[] = {
      {"deleted", [](const std::string& c) { ASSERT_EQ(0, unlink(c.c_str())); }, true},
      {"replaced",
       [](const std::string& c) {
         writeFile(c + ".new", std::string(4096, '\0'));
         ASSERT_EQ(0, rename((c + ".new").c_str(), c.c_str()));
       },
       true},
      {"cut and regrown",
       [](const std::string& c) {
         ASSERT_EQ(0, truncate(c.c_str(), 0));
         ASSERT_EQ(0, truncate(c.c_str(), 4096));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string hive = dir.file("hkcu.sqlite");
    Served reader(hive);
    ASSERT_EQ("R 0", reader.ask("install cnt1"));
    ASSERT_EQ("V 0 2", reader.ask("get cnt1"));
    c.disturb(hive + "-tvgen");
    {
      Served writer(hive);
      ASSERT_EQ("R 0", writer.ask("set cnt1 41"));
    }
    if (c.needsTime) pastCounterTrust();
    EXPECT_EQ("V 0 41", reader.ask("get cnt1"));
    // The reader's own writes are seen by the next program too.
    ASSERT_EQ("R 0", reader.ask("set cnt1 42"));
    EXPECT_EQ("V 0 42", freshRead(hive, "cnt1"));
  }
}

TEST(HiveCounter, AChangeMadeBesideTheLibraryIsSeenWithinItsTrustLimit) {
  test::TempDir dir;
  const std::string hive = dir.file("hkcu.sqlite");
  Served reader(hive);
  ASSERT_EQ("R 0", reader.ask("install bes1"));
  ASSERT_EQ("R 0", reader.ask("set bes1 1"));
  ASSERT_EQ("V 0 1", reader.ask("get bes1"));
  // Another program writes the file with SQLite alone: no counter raised.
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(hive.c_str(), &db));
  sqlite3_busy_timeout(db, 10000);
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db,
                                    "UPDATE vals SET data = x'05000000' WHERE name = "
                                    "CAST('Priority' AS BLOB)",
                                    nullptr, nullptr, nullptr));
  EXPECT_EQ(1, sqlite3_changes(db));
  sqlite3_close(db);
  pastCounterTrust();
  EXPECT_EQ("V 0 5", reader.ask("get bes1"));
}

TEST(HiveCounter, AWriterThatCannotRaiseTheCounterDoesNotWrite) {
  test::TempDir dir;
  const std::string hive = dir.file("hkcu.sqlite");
  {
    Served w(hive);
    ASSERT_EQ("R 0", w.ask("install cnt2"));
    ASSERT_EQ("R 0", w.ask("set cnt2 1"));
  }
  const std::string counter = hive + "-tvgen";
  // A page of another layout (another version of the library) is never
  // used: this process cannot tell the others of a commit.
  {
    std::FILE* f = std::fopen(counter.c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(0, std::fseek(f, 24, SEEK_SET));
    const uint32_t otherLayout[2] = {0x4E475654, 99};
    ASSERT_EQ(2u, std::fwrite(otherLayout, sizeof otherLayout[0], 2, f));
    ASSERT_EQ(0, std::fclose(f));
  }
  {
    Served w(hive);
    EXPECT_EQ("V 0 1", w.ask("get cnt2"));  // reading still works
    EXPECT_EQ("R -1008", w.ask("set cnt2 2"));
  }
  ASSERT_EQ(0, unlink(counter.c_str()));
  EXPECT_EQ("V 0 1", freshRead(hive, "cnt2"));
  EXPECT_EQ("", integrityProblems(hive));
}

TEST(HiveWriters, AWriterIsNotStarvedByAnotherThatNeverStops) {
  test::TempDir dir;
  const std::string hive = dir.file("hkcu.sqlite");
  Served streamer(hive), other(hive);
  ASSERT_EQ("R 0", streamer.ask("install fai1"));
  ASSERT_EQ("R 0", other.ask("install fai2"));
  streamer.send("stream fai1 3000");
  usleep(100000);
  int failures = 0, worstOvertaken = 0;
  for (int i = 0; i < 10; ++i) {
    const std::string before = other.ask("get fai1");
    const std::string wrote = other.ask("set fai2 " + std::to_string(i + 1));
    const std::string after = other.ask("get fai1");
    failures += wrote != "R 0";
    // How many of the streamer's commits came in while this write waited.
    const int overtaken = std::atoi(after.c_str() + 4) - std::atoi(before.c_str() + 4);
    if (overtaken > worstOvertaken) worstOvertaken = overtaken;
  }
  const std::string done = streamer.answer(120000ms);
  EXPECT_EQ(0, failures);
  // A write's three calls also wait for this machine's scheduler; without
  // the queue the stream overtakes a write thousands of times.
  EXPECT_LE(worstOvertaken, 50);
  EXPECT_EQ("D 0", done);
  std::printf(
      "[reliability] writers: 10 writes beside a stream of 3000, %d failed, "
      "at most %d of the stream's commits between a write's two reads\n",
      failures, worstOvertaken);
  EXPECT_EQ("V 0 10", freshRead(hive, "fai2"));
}

// The mode a hive on a file system shared between machines runs in, forced
// on a local disk.
class NetworkMode : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TOLVANE_HIVE_SHARING", "network", 1); }
  void TearDown() override { unsetenv("TOLVANE_HIVE_SHARING"); }
};

TEST_F(NetworkMode, UsesARollbackJournalNoMappedCounterAndSeesEveryCommitAtOnce) {
  test::TempDir dir;
  const std::string hive = dir.file("hkcu.sqlite");
  Served a(hive), b(hive);
  ASSERT_EQ("R 0", a.ask("install net1"));
  for (int v = 1; v <= 5; ++v) {
    Served& writer = v % 2 ? a : b;
    Served& reader = v % 2 ? b : a;
    ASSERT_EQ("R 0", writer.ask("set net1 " + std::to_string(v)));
    EXPECT_EQ("V 0 " + std::to_string(v), reader.ask("get net1"));
  }
  a.quit();
  b.quit();
  const std::string header = fileBytes(hive).substr(0, 20);
  ASSERT_EQ(20u, header.size());
  EXPECT_EQ(1, header[18]) << "write version: 1 is the rollback journal, 2 the log";
  EXPECT_FALSE(fileExists(hive + "-tvgen"));
  EXPECT_FALSE(fileExists(hive + "-wal"));
  EXPECT_EQ("", integrityProblems(hive));
}

TEST(HiveFile, PathsThatCannotBeAHiveAreRefusedWithNothingMadeBesideThem) {
  test::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string folder = dir.file("folder");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  const std::string longPath = dir.file(std::string(250, 'a') + "/" + std::string(250, 'b'));
  for (const std::string& path : {fifo, folder, std::string("/dev/null"), longPath}) {
    SCOPED_TRACE(path.substr(0, 60));
    EXPECT_EQ("V -1006 0", freshRead(path, "bad1"));
    for (const char* suffix : {"-journal", "-wal", "-shm", "-tvgen"})
      EXPECT_FALSE(fileExists(path + suffix)) << suffix;
  }
  EXPECT_FALSE(fileExists(longPath));
}

TEST(HiveFile, AHiveOnARealFuseMountIsRunAsOnASharedFileSystem) {
  if (networkMode()) GTEST_SKIP() << "the mode is forced in this run";
  if (access("/dev/fuse", F_OK) != 0 || system("command -v bindfs >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no FUSE device or no bindfs (Debian package bindfs) here";
  test::TempDir dir;
  const std::string under = dir.file("under"), mounted = dir.file("mounted");
  ASSERT_EQ(0, mkdir(under.c_str(), 0700));
  ASSERT_EQ(0, mkdir(mounted.c_str(), 0700));
  if (system(("bindfs '" + under + "' '" + mounted + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "bindfs could not mount here (needs FUSE rights)";
  const std::string hive = mounted + "/hkcu.sqlite";
  {
    Served a(hive), b(hive);
    EXPECT_EQ("R 0", a.ask("install fus1"));
    EXPECT_EQ("R 0", a.ask("set fus1 3"));
    EXPECT_EQ("V 0 3", b.ask("get fus1"));
    EXPECT_EQ("R 0", b.ask("set fus1 4"));
    EXPECT_EQ("V 0 4", a.ask("get fus1"));
  }
  const std::string header = fileBytes(under + "/hkcu.sqlite").substr(0, 20);
  EXPECT_EQ(20u, header.size());
  EXPECT_EQ(1, header.size() == 20 ? header[18] : 0) << "the rollback journal, not the log";
  EXPECT_FALSE(fileExists(under + "/hkcu.sqlite-tvgen"));
  EXPECT_EQ("", integrityProblems(under + "/hkcu.sqlite"));
  EXPECT_EQ(0, umount2(mounted.c_str(), MNT_DETACH));
}

// A small file system of its own (tmpfs), for as long as the object lives.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& dir) : dir_(dir) {
    mkdir(dir_.c_str(), 0700);
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=512k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills the file system up to `free` bytes from full.
  void fillLeaving(size_t free) {
    const std::string filler = dir_ + "/filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    off_t size = 0;
    while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()))
      size += static_cast<off_t>(block.size());
    ASSERT_EQ(0, ftruncate(fd, size > static_cast<off_t>(free) ? size - free : 0));
    close(fd);
  }
  void empty() { unlink((dir_ + "/filler").c_str()); }
  bool remount(bool readOnly) {
    return mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                 "size=512k") == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST(HiveFile, ReadsOfAMissingHiveMakeNothingAndTheFirstWriteMakesIt) {
  test::TempDir dir;
  const std::string hive = dir.file("x/y/hkcu.sqlite");
  {
    Served s(hive);
    EXPECT_EQ("V -1012 0", s.ask("get mis1"));  // an empty registry
    EXPECT_FALSE(fileExists(dir.file("x")));
    EXPECT_EQ("R 0", s.ask("install mis1"));
    EXPECT_EQ("V 0 2", s.ask("get mis1"));
  }
  struct stat st;
  ASSERT_EQ(0, stat(hive.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat(dir.file("x/y").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ("V 0 2", freshRead(hive, "mis1"));
}

TEST(HiveFile, AHiveOnAReadOnlyMountIsReadAndItsWritesAreRefused) {
  test::TempDir dir;
  SmallFileSystem fs(dir.file("small"));
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
  const std::string hive = dir.file("small/hkcu.sqlite");
  {
    Served w(hive);
    ASSERT_EQ("R 0", w.ask("install rom1"));
    ASSERT_EQ("R 0", w.ask("set rom1 7"));
  }
  const std::string before = hiveFiles(hive);
  ASSERT_TRUE(fs.remount(true));
  {
    Served r(hive);
    EXPECT_EQ("V 0 7", r.ask("get rom1"));
    EXPECT_EQ("R -1008", r.ask("set rom1 8"));
    EXPECT_EQ("V 0 7", r.ask("get rom1"));
  }
  ASSERT_TRUE(fs.remount(false));
  EXPECT_EQ(before, hiveFiles(hive));
  EXPECT_EQ("V 0 7", freshRead(hive, "rom1"));
  {
    Served w(hive);
    EXPECT_EQ("R 0", w.ask("set rom1 9"));
  }
  EXPECT_EQ("V 0 9", freshRead(hive, "rom1"));
}

TEST(HiveDisk, ANewHiveOnAFullFileSystemFailsItsCallsCleanlyAndWorksOnceThereIsRoom) {
  test::TempDir dir;
  SmallFileSystem fs(dir.file("small"));
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
  const std::string hive = dir.file("small/hkcu.sqlite");
  int failed = 0, cases = 0;
  for (size_t free = 0; free <= 192 * 1024; free += 8192, ++cases) {
    SCOPED_TRACE(free);
    for (const char* suffix : {"", "-wal", "-shm", "-tvgen", "-journal"})
      unlink((hive + suffix).c_str());
    fs.fillLeaving(free);
    {
      Served s(hive);
      const std::string got = s.ask("install dsk1");
      // An answer, not a dead program: the call either worked or failed.
      ASSERT_TRUE(got == "R 0" || got.rfind("R -", 0) == 0) << got;
      if (got != "R 0") ++failed;
      fs.empty();
      const std::string again = s.ask("install dsk1");
      EXPECT_TRUE(again == "R 0" || (got == "R 0" && again == "R -1005")) << again;
      EXPECT_EQ("R 0", s.ask("set dsk1 12"));
    }
    EXPECT_EQ("V 0 12", freshRead(hive, "dsk1"));
    EXPECT_EQ("", integrityProblems(hive));
  }
  EXPECT_GT(failed, 0) << "no case ran out of room";
  EXPECT_LT(failed, cases) << "no case had room enough";
  std::printf(
      "[reliability] full file system: %d amounts of room, %d first calls refused, "
      "every later call worked\n",
      cases, failed);
}

TEST(HiveDisk, AnExistingHiveIsReadOnAFullFileSystem) {
  test::TempDir dir;
  SmallFileSystem fs(dir.file("small"));
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
  const std::string hive = dir.file("small/hkcu.sqlite");
  {
    Served w(hive);
    ASSERT_EQ("R 0", w.ask("install fdr1"));
    ASSERT_EQ("R 0", w.ask("set fdr1 7"));
  }
  const std::string before = fileBytes(hive);
  fs.fillLeaving(0);
  {
    Served r(hive);
    EXPECT_EQ("V 0 7", r.ask("get fdr1")) << "reads fall back to the file as it stands";
    EXPECT_EQ("R -1008", r.ask("set fdr1 8"));
    EXPECT_EQ("V 0 7", r.ask("get fdr1"));
  }
  // The hive as it was; SQLite may have made an empty log before the disk
  // refused its index.
  EXPECT_EQ(before, fileBytes(hive));
  EXPECT_EQ("", fileExists(hive + "-wal") ? fileBytes(hive + "-wal") : "");
  fs.empty();
  {
    Served w(hive);
    EXPECT_EQ("R 0", w.ask("set fdr1 9"));
  }
  EXPECT_EQ("V 0 9", freshRead(hive, "fdr1"));
  // A program that met the full disk writes once there is room again.
  fs.fillLeaving(0);
  {
    Served r(hive);
    EXPECT_EQ("V 0 9", r.ask("get fdr1"));
    EXPECT_EQ("R -1008", r.ask("set fdr1 10"));
    fs.empty();
    EXPECT_EQ("R 0", r.ask("set fdr1 11"));
    EXPECT_EQ("V 0 11", r.ask("get fdr1"));
  }
  EXPECT_EQ("V 0 11", freshRead(hive, "fdr1"));
}

// A backup copy at `copy` (rollback-journal mode, nothing beside it) of a
// hive at `hive` whose creator `creator` has priority 7.
void backUpInto(const std::string& hive, const std::string& copy, const std::string& creator) {
  {
    Served w(hive);
    ASSERT_EQ("R 0", w.ask("install " + creator));
    ASSERT_EQ("R 0", w.ask("set " + creator + " 7"));
  }
  const int fd = open(copy.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  bool copyError = false;
  ASSERT_EQ("", platform::backUpHive(hive, copy, &copyError));
  ASSERT_EQ(1, fileBytes(copy).at(18)) << "not in rollback-journal mode";
}

// The names SQLite and the counter put beside `file` that exist.
std::string namesBeside(const std::string& file) {
  std::string found;
  for (const char* suffix : {"-wal", "-shm", "-journal", "-tvgen"})
    if (fileExists(file + suffix)) found += std::string(" ") + suffix;
  return found;
}

TEST(HiveCopy, ACopyOnAReadOnlyMountIsReadAndItsWritesAreRefused) {
  test::TempDir dir;
  SmallFileSystem fs(dir.file("small"));
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
  const std::string copy = dir.file("small/copy.sqlite");
  backUpInto(dir.file("hkcu.sqlite"), copy, "roc1");
  const std::string before = fileBytes(copy);
  ASSERT_TRUE(fs.remount(true));
  {
    Served r(copy);
    EXPECT_EQ("V 0 7", r.ask("get roc1"));
    EXPECT_EQ("R -1008", r.ask("set roc1 8"));
    EXPECT_EQ("V 0 7", r.ask("get roc1"));
  }
  ASSERT_TRUE(fs.remount(false));
  EXPECT_TRUE(before == fileBytes(copy));
  EXPECT_EQ("", namesBeside(copy));
  {
    Served w(copy);
    EXPECT_EQ("R 0", w.ask("set roc1 9"));
  }
  EXPECT_EQ("V 0 9", freshRead(copy, "roc1"));
}

TEST(HiveCopy, ACopyOnAFullFileSystemIsReadAsItStandsAndItsFirstWriteFailsCleanly) {
  test::TempDir dir;
  SmallFileSystem fs(dir.file("small"));
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
  const std::string copy = dir.file("small/copy.sqlite");
  backUpInto(dir.file("hkcu.sqlite"), copy, "fuc1");
  const std::string before = fileBytes(copy);
  fs.fillLeaving(0);
  {
    Served r(copy);
    EXPECT_EQ("V 0 7", r.ask("get fuc1"));
    EXPECT_EQ("", namesBeside(copy)) << "reading made files beside the copy";
    EXPECT_EQ("R -1008", r.ask("set fuc1 8"));
    EXPECT_EQ("V 0 7", r.ask("get fuc1"));
    EXPECT_TRUE(before == fileBytes(copy)) << "a write that failed changed the copy";
    fs.empty();
    // The same program writes once there is room.
    EXPECT_EQ("R 0", r.ask("set fuc1 9"));
    EXPECT_EQ("V 0 9", r.ask("get fuc1"));
  }
  EXPECT_EQ("V 0 9", freshRead(copy, "fuc1"));
  EXPECT_EQ("", integrityProblems(copy));
}

TEST(HiveCopy, ProgramsThatReadACopyAndThenAllWriteAtOnceEachWriteAndSeeTheOthers) {
  test::TempDir dir;
  const std::string copy = dir.file("copy.sqlite");
  backUpInto(dir.file("hkcu.sqlite"), copy, "sim1");
  const std::string before = fileBytes(copy);
  constexpr int kPrograms = 4;
  std::vector<std::unique_ptr<Served>> programs;
  for (int i = 0; i < kPrograms; ++i) {
    programs.push_back(std::make_unique<Served>(copy));
    EXPECT_EQ("V 0 7", programs.back()->ask("get sim1"));
  }
  EXPECT_TRUE(before == fileBytes(copy)) << "reading rewrote the copy";
  EXPECT_EQ("", namesBeside(copy));
  // Every program's first write comes at once: each switches the copy to
  // the log, or finds it switched, and then takes its turn.
  for (int i = 0; i < kPrograms; ++i) programs[i]->send("install sim" + std::to_string(i + 2));
  for (int i = 0; i < kPrograms; ++i) EXPECT_EQ("R 0", programs[i]->answer()) << i;
  for (int i = 0; i < kPrograms; ++i) programs[i]->send("set sim1 " + std::to_string(10 + i));
  for (int i = 0; i < kPrograms; ++i) EXPECT_EQ("R 0", programs[i]->answer()) << i;
  // Each sees every other's registration, and the same last priority.
  const std::string last = programs[0]->ask("get sim1");
  EXPECT_TRUE(last.size() == 6 && last.rfind("V 0 1", 0) == 0 && last[5] >= '0' &&
              last[5] < '0' + kPrograms)
      << last;
  for (int i = 0; i < kPrograms; ++i) {
    for (int j = 0; j < kPrograms; ++j)
      EXPECT_EQ("V 0 2", programs[i]->ask("get sim" + std::to_string(j + 2))) << i << " " << j;
    EXPECT_EQ(last, programs[i]->ask("get sim1")) << i;
  }
  programs.clear();
  EXPECT_EQ(2, fileBytes(copy).at(18)) << "the written copy is not in the log's mode";
  EXPECT_EQ("", integrityProblems(copy));
}

TEST(HiveCopy, ACopyRenamedOverARunningHiveWaitsForTheOldLogInsteadOfReplayingIt) {
  test::TempDir dir;
  const std::string hive = dir.file("hkcu.sqlite");
  const std::string copy = dir.file("copy.sqlite");
  backUpInto(dir.file("other.sqlite"), copy, "bak2");
  Served running(hive);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ("R 0",
              running.ask("install r" + std::string(i < 10 ? "00" : "0") + std::to_string(i)));
  ASSERT_TRUE(fileExists(hive + "-wal"));
  ASSERT_EQ(0, rename(copy.c_str(), hive.c_str()));
  // The copy in rollback-journal mode now has the running program's log
  // beside it: a program started now does not read the copy as it stands
  // (SQLite would replay that log onto it) but waits for the log to go.
  Served late(hive);
  late.send("get bak2");
  usleep(200000);
  EXPECT_EQ("V 0 7", running.ask("get bak2"));
  EXPECT_EQ("V 0 7", late.answer());
  EXPECT_EQ("V -1012 0", late.ask("get r000"));
  EXPECT_EQ("R 0", late.ask("set bak2 9"));
  EXPECT_EQ("V 0 9", running.ask("get bak2"));
  running.quit();
  late.quit();
  EXPECT_EQ("V 0 9", freshRead(hive, "bak2"));
  EXPECT_EQ("", integrityProblems(hive));
}

TEST(HiveCopy, ACopyReplacedWhileAProgramReadsItIsLeftAsItWasAndTheWriteGoesToTheNewFile) {
  test::TempDir dir;
  const std::string copy = dir.file("copy.sqlite");
  const std::string moved = dir.file("moved.sqlite");
  const std::string other = dir.file("other.sqlite");
  backUpInto(dir.file("hkcu.sqlite"), copy, "mov1");
  {
    Served w(other);
    ASSERT_EQ("R 0", w.ask("install mov1"));
    ASSERT_EQ("R 0", w.ask("set mov1 5"));
  }
  Served reader(copy);
  EXPECT_EQ("V 0 7", reader.ask("get mov1"));
  const std::string before = fileBytes(copy);
  ASSERT_EQ(0, rename(copy.c_str(), moved.c_str()));
  ASSERT_EQ(0, rename(other.c_str(), copy.c_str()));
  pastCounterTrust();  // a replaced hive is noticed within that time
  EXPECT_EQ("V 0 5", reader.ask("get mov1"));
  EXPECT_EQ("R 0", reader.ask("set mov1 9"));
  reader.quit();
  EXPECT_EQ("V 0 9", freshRead(copy, "mov1"));
  EXPECT_TRUE(before == fileBytes(moved)) << "the copy moved away was written";
  EXPECT_EQ("", namesBeside(moved));
  EXPECT_EQ("V 0 7", freshRead(moved, "mov1"));
}

}  // namespace
}  // namespace tolvane::reliability

#endif
