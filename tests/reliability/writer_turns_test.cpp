// Writers take turns: a program that writes now and then among programs that
// write without pause gets its turn within the wait limit, on a local disk
// and on a file system shared between machines alike. Each of its writes is
// a turn to win against six writers; a write left waiting past the limit
// fails. The test makes a number of such writes (more in the full tier).
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <tolvane/tolvane.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/hive/sqlite_hive.h"
#include "reliability/child_process.h"
#include "reliability/hive_check.h"
#include "reliability/test_tier.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child that installs its own creator and then sets its priority without
// pause until it is killed.
struct BusyWriter {
  StartSignal commands;
  std::unique_ptr<ChildProcess> child;
  BusyWriter(const std::string& hive, const std::string& creator)
      : child(std::make_unique<ChildProcess>(std::vector<std::string>{"serve"}, hive, &commands)) {
    const std::string line = "install " + creator + "\nstream " + creator + " 100000000\n";
    if (write(commands.writeEnd(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      ADD_FAILURE() << "the command pipe refused the commands";
  }
};

class WriterTurns : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { setenv("TOLVANE_HIVE_SHARING", GetParam(), 1); }
  void TearDown() override { unsetenv("TOLVANE_HIVE_SHARING"); }
};

TEST_P(WriterTurns, AnOccasionalWriterAmongBusyWritersGetsItsTurn) {
  constexpr int kBusy = 6;
  test::TempDir dir;
  const std::string hive = dir.file("hkcu.sqlite");
  auto reg = platform::makeSqliteHive(hive);
  UseRegistry use(reg.get());
  ASSERT_EQ(0, TvInstallCreator("vict", 0));
  std::vector<std::unique_ptr<BusyWriter>> busy;
  for (int i = 0; i < kBusy; ++i)
    busy.push_back(std::make_unique<BusyWriter>(hive, "bsy" + std::to_string(i)));
  // Each busy writer answers its install before it starts writing.
  for (int i = 0; i < kBusy; ++i) {
    ChildProcess& c = *busy[static_cast<size_t>(i)]->child;
    std::vector<std::string> lines;
    for (const auto until = Clock::now() + 30s; lines.empty() && Clock::now() < until;) {
      c.readFor(100ms);
      lines = c.takeLines();
    }
    ASSERT_FALSE(lines.empty()) << "busy writer " << i << " never answered its install";
    ASSERT_EQ("R 0", lines[0]) << "busy writer " << i;
  }
  const int kWrites = fullTestTier() ? 400 : 40;
  auto longest = Clock::duration::zero();
  int writes = 0;
  for (int32_t i = 1; writes < kWrites; ++i, ++writes) {
    const auto t0 = Clock::now();
    ASSERT_EQ(0, TvSetCreatorPriority("vict", i))
        << "write " << i << " after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()
        << " ms";
    longest = std::max(longest, Clock::now() - t0);
    usleep(20000);
  }
  std::printf("[turns] mode=%s writes=%d longest_wait_ms=%lld\n", GetParam(), writes,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
  for (auto& b : busy) b->child->kill();
  EXPECT_EQ("", integrityProblems(hive));
}

INSTANTIATE_TEST_SUITE_P(HiveModes, WriterTurns, ::testing::Values("local", "network"),
                         [](const auto& info) {
                           return std::string(info.param) == "local" ? "LocalLog"
                                                                     : "SharedFileSystem";
                         });

}  // namespace
}  // namespace tolvane::reliability

#endif
