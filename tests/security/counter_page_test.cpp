// The shared counter page, written by someone it should not trust (another
// program's fault, a group member, a library of another layout): a queue
// whose `serving` lies past its `next` never makes a writer spin, a page cut
// short never kills a reader, and a page of another layout is never used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/hive/change_counter.h"
#include "support/temp_dir.h"

namespace tolvane::platform {
namespace {

constexpr off_t kNextTicket = 64, kServing = 68;

void putWord(const std::string& file, off_t at, uint32_t v) {
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(4, pwrite(fd, &v, 4, at));
  ::close(fd);
}

uint32_t word(const std::string& file, off_t at) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  uint32_t v = 0;
  EXPECT_EQ(4, pread(fd, &v, 4, at));
  ::close(fd);
  return v;
}

// Runs lockWriters(limitMs) on `file` in a child process, which is killed
// if it has not answered after `killAfterMs`: its answer (0, an errno), or
// -1 when it had to be killed.
int lockInChild(const std::string& file, int limitMs, int killAfterMs) {
  const pid_t pid = fork();
  if (pid == 0) {
    ChangeCounter c;
    if (c.open(file) != 0) _exit(200);
    const int rc = c.lockWriters(limitMs);
    if (rc == 0) c.unlockWriters();
    _exit(rc);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(killAfterMs);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CounterPage, AQueueWhoseServingIsPastNextIsResetNotSpunOn) {
  test::TempDir dir;
  const std::string file = dir.file("h-tvgen");
  {
    ChangeCounter c;
    ASSERT_EQ(0, c.open(file));
    ASSERT_EQ(0, c.lockWriters(1000));
    c.unlockWriters();
  }
  for (const uint32_t damaged : {1000u, 0x80000000u, 0xFFF00000u}) {
    const uint32_t next = word(file, kNextTicket);
    putWord(file, kServing, next + damaged);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, lockInChild(file, 10000, 15000)) << "serving moved on by " << damaged;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  ChangeCounter c;
  ASSERT_EQ(0, c.open(file));
  EXPECT_EQ(3u, c.repairs()) << "each damage is counted in the page";
  EXPECT_EQ(0, c.lockWriters(1000)) << "the queue works on after the repairs";
  c.unlockWriters();
}

TEST(CounterPage, EveryPathOfTheQueueKeepsItsDeadline) {
  test::TempDir dir;
  const std::string file = dir.file("h-tvgen");
  ChangeCounter holder;
  ASSERT_EQ(0, holder.open(file));
  ASSERT_EQ(0, holder.lockWriters(1000));  // held: the next writer waits
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ETIMEDOUT, lockInChild(file, 300, 10000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  holder.unlockWriters();
}

TEST(CounterPage, APageCutShortKillsNoReaderAndIsRegrownByAWriter) {
  test::TempDir dir;
  const std::string file = dir.file("h-tvgen");
  ChangeCounter writer, reader;
  ASSERT_EQ(0, writer.open(file));
  const uint64_t value = writer.read();
  ASSERT_EQ(0, reader.openForReading(file));
  EXPECT_EQ(value, reader.read());
  ASSERT_EQ(0, truncate(file.c_str(), 0));
  EXPECT_EQ(ChangeCounter::kNone, reader.read()) << "read through pread: no SIGBUS";
  EXPECT_FALSE(reader.stillCurrent());
  EXPECT_FALSE(writer.stillCurrent()) << "a writer sees the page cut short at its next look";
  ChangeCounter again;
  ASSERT_EQ(0, again.open(file));
  EXPECT_NE(ChangeCounter::kNone, again.read());
}

TEST(CounterPage, APageOfAnotherLayoutIsNeverUsed) {
  test::TempDir dir;
  const std::string file = dir.file("h-tvgen");
  {
    ChangeCounter c;
    ASSERT_EQ(0, c.open(file));
  }
  putWord(file, 28, 2);  // the layout version after the magic
  ChangeCounter writer, reader;
  EXPECT_EQ(EPROTO, writer.open(file));
  EXPECT_FALSE(writer.isOpen());
  EXPECT_NE(std::string::npos, writer.problem().find("another layout")) << writer.problem();
  EXPECT_EQ(EPROTO, reader.openForReading(file));
  EXPECT_EQ(2u, word(file, 28)) << "left as it was";
}

}  // namespace
}  // namespace tolvane::platform
