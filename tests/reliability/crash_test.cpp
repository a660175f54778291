// Programs killed at any moment: the stress child writes in a loop and
// reports each acknowledged write through a pipe; it is killed with SIGKILL
// at random moments, many times over. After every kill the hive opens,
// passes SQLite's integrity check and holds exactly the acknowledged writes,
// plus at most the one write that was under way when the kill came.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "reliability/child_process.h"
#include "reliability/hive_check.h"
#include "reliability/workload.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {
namespace {

using namespace std::chrono_literals;

int killCount() {
  const char* s = std::getenv("TOLVANE_CRASH_KILLS");
  return s && *s ? std::atoi(s) : 50;
}

TEST(Crash, EveryAcknowledgedWriteSurvivesAKillAtAnyMoment) {
  const int kills = killCount();
  test::TempDir dir;
  const std::string hive = dir.file("hive/hkcu.sqlite");
  std::mt19937 rng(4242);
  View acknowledged;  // the state of every acknowledged write so far
  uint64_t next = 0;  // the next write a child starts with
  int64_t totalAcks = 0, inFlightKept = 0, killedBeforeFirst = 0;

  for (int k = 0; k < kills; ++k) {
    ChildProcess child({"crash", std::to_string(next)}, hive);
    ASSERT_TRUE(child.started());
    // A quarter of the kills come within 40 ms of the start, while the child
    // starts, opens the hive or makes its first write; the others once it
    // acknowledged one to three writes, up to 20 ms later, in or after the
    // next one. Counting writes rather than time keeps both kinds of kill
    // on a slow or busy machine, where the child may need far more than
    // 40 ms for its first write.
    const size_t waitFor = rng() % 4;
    std::vector<std::string> lines;
    const auto give = std::chrono::steady_clock::now() + 60s;
    while (lines.size() < waitFor && std::chrono::steady_clock::now() < give) {
      child.readFor(100ms);
      for (std::string& line : child.takeLines()) lines.push_back(std::move(line));
      if (!lines.empty() && lines.back().rfind("A ", 0) != 0) break;  // the child failed
      if (!child.readAvailable()) break;                              // or ended
    }
    ASSERT_FALSE(lines.size() < waitFor && std::chrono::steady_clock::now() >= give)
        << "kill " << k << ": " << lines.size() << " writes acknowledged in 60 s";
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(waitFor == 0 ? rng() % 40000 : rng() % 20000);
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      child.readFor(std::max(left, 1ms));
    }
    child.kill();
    const int status = child.wait();
    ASSERT_TRUE(child.readToEnd(5s));
    for (std::string& line : child.takeLines()) lines.push_back(std::move(line));
    uint64_t acks = 0;
    for (const std::string& line : lines) {
      ASSERT_EQ(0u, line.rfind("A ", 0)) << "kill " << k << ": " << line;
      ASSERT_EQ(next + acks, std::stoull(line.substr(2))) << "kill " << k;
      applyCrashWrite(next + acks, &acknowledged);
      ++acks;
    }
    ASSERT_EQ(128 + SIGKILL, status) << "kill " << k << ": the child stopped on its own";
    totalAcks += static_cast<int64_t>(acks);
    if (acks == 0) ++killedBeforeFirst;

    // No write has reached the disk yet: reads make no hive.
    if (totalAcks == 0 && !fileExists(hive)) continue;
    // The hive opens as any program opens it, and is whole.
    Tree tree;
    std::string why;
    ASSERT_TRUE(dumpHiveFile(hive, &tree, &why)) << "kill " << k << ": " << why;
    ASSERT_EQ("", integrityProblems(hive)) << "kill " << k;
    const View now = viewOf(tree);
    const uint64_t last = next + acks;  // the write that may have been under way
    if (now == acknowledged) {
      next = last;
      continue;
    }
    View withInFlight = acknowledged;
    applyCrashWrite(last, &withInFlight);
    ASSERT_TRUE(now == withInFlight)
        << "kill " << k << ": the hive holds neither the acknowledged writes up to " << last
        << " nor those and write " << last << ".\nAcknowledged:\n"
        << describe(acknowledged) << "In the hive:\n"
        << describe(now);
    acknowledged = withInFlight;
    next = last + 1;
    ++inFlightKept;
  }
  EXPECT_GT(totalAcks, 0) << "no child ever got a write acknowledged before its kill";
  std::printf(
      "[reliability] kills=%d acknowledged_writes=%lld in_flight_kept=%lld "
      "killed_before_first_write=%lld\n",
      kills, static_cast<long long>(totalAcks), static_cast<long long>(inFlightKept),
      static_cast<long long>(killedBeforeFirst));
}

}  // namespace
}  // namespace tolvane::reliability

#endif  // !_WIN32
