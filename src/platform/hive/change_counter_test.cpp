// The change counter's page and the writers' queue: a new page starts above
// every value an earlier one had, odd while a writer commits, a replaced
// file is noticed, a file that cannot hold a page is refused, and the queue
// keeps writers apart and moves on past a ticket nobody holds.
#include "platform/hive/change_counter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "support/temp_dir.h"

namespace tolvane::platform {
namespace {

uint64_t nowNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

TEST(ChangeCounter, APathInAFolderOthersMayWriteIsRefusedAndNothingIsMade) {
  test::TempDir dir;
  const std::string folder = dir.file("open");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, chmod(folder.c_str(), 0777));
  const std::string file = folder + "/h-tvgen";
  ChangeCounter c;
  EXPECT_EQ(EACCES, c.open(file));
  EXPECT_NE(std::string::npos, c.problem().find(folder)) << c.problem();
  struct stat st;
  EXPECT_NE(0, lstat(file.c_str(), &st)) << "no page was made";
}

TEST(ChangeCounter, ANewOrRegrownPageStartsAboveEveryEarlierValue) {
  test::TempDir dir;
  const std::string file = dir.file("h-tvgen");
  ChangeCounter a;
  const uint64_t before = nowNanos();
  ASSERT_EQ(0, a.open(file));
  const uint64_t first = a.read();
  EXPECT_EQ(0u, first & 1);
  EXPECT_GE(first + 1, before);
  // Many commits later the page is cut to nothing and grown again.
  uint64_t last = first;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t odd = a.raise();
    EXPECT_EQ(1u, odd & 1);
    EXPECT_EQ(odd, a.read());
    a.settle(odd);
    last = a.read();
    EXPECT_EQ(odd + 1, last);
  }
  a.close();
  ASSERT_EQ(0, truncate(file.c_str(), 0));
  ChangeCounter b;
  ASSERT_EQ(0, b.open(file));
  EXPECT_GT(b.read(), last);
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(4096, st.st_size);
  EXPECT_GE(st.st_blocks * 512, 4096) << "the page has its blocks on disk";
}

TEST(ChangeCounter, ASecondWriterRaisingMeanwhileKeepsTheCounterOdd) {
  test::TempDir dir;
  ChangeCounter a, b;
  ASSERT_EQ(0, a.open(dir.file("h-tvgen")));
  ASSERT_EQ(0, b.open(dir.file("h-tvgen")));
  const uint64_t oddA = a.raise();
  const uint64_t oddB = b.raise();
  a.settle(oddA);  // too late: b raised it
  EXPECT_EQ(oddB, b.read());
  b.settle(oddB);
  EXPECT_EQ(oddB + 1, a.read());
}

TEST(ChangeCounter, AReplacedOrDeletedFileIsNoLongerCurrent) {
  test::TempDir dir;
  const std::string file = dir.file("h-tvgen");
  ChangeCounter c;
  ASSERT_EQ(0, c.open(file));
  EXPECT_TRUE(c.stillCurrent());
  ASSERT_EQ(0, rename(file.c_str(), dir.file("old").c_str()));
  EXPECT_FALSE(c.stillCurrent());
  ChangeCounter other;
  ASSERT_EQ(0, other.open(file));
  EXPECT_FALSE(c.stillCurrent());
  ASSERT_EQ(0, unlink(file.c_str()));
  EXPECT_FALSE(other.stillCurrent());
}

TEST(ChangeCounter, APlaceThatCannotHoldAPageIsRefused) {
  test::TempDir dir;
  ASSERT_EQ(0, mkdir(dir.file("folder").c_str(), 0700));
  ChangeCounter c;
  EXPECT_NE(0, c.open(dir.file("folder")));
  EXPECT_FALSE(c.isOpen());
  EXPECT_EQ(ChangeCounter::kNone, c.read());
  EXPECT_NE(0, c.open(dir.file("missing/h-tvgen")));
  EXPECT_NE(0, c.lockWriters(10));
  c.unlockWriters();  // harmless without the lock
}

TEST(ChangeCounter, TheQueueKeepsWritersApartAndServesThemInTurn) {
  test::TempDir dir;
  const std::string file = dir.file("h-tvgen");
  ChangeCounter a, b;
  ASSERT_EQ(0, a.open(file));
  ASSERT_EQ(0, b.open(file));
  ASSERT_EQ(0, a.lockWriters(1000));
  EXPECT_EQ(ETIMEDOUT, b.lockWriters(100));
  a.unlockWriters();
  // b's abandoned ticket is passed over: nobody holds it.
  EXPECT_EQ(0, a.lockWriters(2000));
  std::atomic<int> got{-1};
  std::thread waiter([&] { got = b.lockWriters(5000); });
  usleep(50000);
  EXPECT_EQ(-1, got.load());  // still waiting behind a
  a.unlockWriters();
  waiter.join();
  EXPECT_EQ(0, got.load());
  EXPECT_TRUE(b.holdsWriters());
  b.unlockWriters();
}

}  // namespace
}  // namespace tolvane::platform
