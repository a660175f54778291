// A process killed in the middle of a reset leaves the hive as it was before
// that reset or as it is after it, never a mix: the helper program resets a
// hive in a loop and is killed at random moments.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "defaults/restore_test_support.h"
#include "platform/hive/sqlite_hive.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tolvane::test {
namespace {

// The helper program on a hive of its own, its standard output in a pipe.
class HelperProcess {
 public:
  HelperProcess(const std::string& hive, const std::vector<std::string>& args)
      : process_(onHive(TOLVANE_TEST_HELPER, args, hive)) {}
  bool started() const { return process_.started(); }

  // Reads output until it holds a full line or the time is up.
  bool waitForLine(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (process_.out().find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (!process_.readOutput(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  // Kills the process (SIGKILL) and reaps it; true when the signal ended it.
  bool killNow() {
    process_.signal(SIGKILL);
    return process_.wait() == 128 + SIGKILL;
  }
  // Waits for the process to end; its whole output, and its exit status in
  // *exitCode.
  std::string finish(int* exitCode) {
    std::string out = drained();
    *exitCode = process_.wait();
    return out;
  }
  // Everything it printed, read after it ended.
  std::string drained() {
    while (process_.readOutput(-1)) {
    }
    return process_.out();
  }

 private:
  Process process_;
};

std::string runHelper(const std::string& hive, const std::vector<std::string>& args) {
  HelperProcess p(hive, args);
  if (!p.started()) return "<not started>";
  int code = 0;
  std::string out = p.finish(&code);
  return code == 0 ? out : "<exit " + std::to_string(code) + ">";
}

// The hive file's product key as a fresh opening of the file shows it.
Dump dumpHive(const std::string& path) {
  std::unique_ptr<platform::Registry> hive = platform::makeSqliteHive(path);
  ScopedRegistry use(hive.get());
  return dumpProductKey();
}

std::string madeDirectory(const TempDir& t, const char* name) {
  const std::string d = t.file(name);
  mkdir(d.c_str(), 0700);
  char* real = realpath(d.c_str(), nullptr);
  std::string r = real ? real : d;
  std::free(real);
  return r;
}

TEST(RestoreKilled, AResetKilledAtAnyMomentLeavesTheWholeBeforeOrTheWholeAfter) {
  TempDir t;
  const std::string hive = t.file("hkcu.sqlite");
  const std::string dirA = madeDirectory(t, "a");
  const std::string dirB = madeDirectory(t, "b");

  // The four states the helper's loop passes through between its calls.
  ASSERT_EQ("0\n", runHelper(hive, {"restore", "1", dirA}));
  const Dump resetInA = dumpHive(hive);
  ASSERT_EQ("0\n", runHelper(hive, {"set-exec-path", "pending " + dirB}));
  const Dump markedForB = dumpHive(hive);
  ASSERT_EQ("0\n", runHelper(hive, {"restore", "1", dirB}));
  const Dump resetInB = dumpHive(hive);
  ASSERT_EQ("0\n", runHelper(hive, {"set-exec-path", "pending " + dirA}));
  const Dump markedForA = dumpHive(hive);
  ASSERT_EQ("0\n", runHelper(hive, {"restore", "1", dirA}));
  ASSERT_EQ(resetInA, dumpHive(hive));
  const std::vector<const Dump*> whole = {&resetInA, &markedForB, &resetInB, &markedForA};
  ASSERT_EQ(4u, std::set<Dump>({resetInA, markedForB, resetInB, markedForA}).size());
  ASSERT_EQ(textValue(dirA), resetInA.at("Core").at("Path"));

  std::random_device seedSource;
  const unsigned seed = seedSource();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause(0, 6000);  // microseconds after a finished reset

  std::set<size_t> seen;
  long resets = 0;
  for (int kill = 0; kill < 40; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    HelperProcess loop(hive, {"reset-loop", dirA, dirB});
    ASSERT_TRUE(loop.started());
    ASSERT_TRUE(loop.waitForLine(std::chrono::seconds(10))) << loop.drained();
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    ASSERT_TRUE(loop.killNow()) << "the loop ended on its own: " << loop.drained();
    const std::string out = loop.drained();
    resets += static_cast<long>(std::count(out.begin(), out.end(), '\n'));

    const Dump now = dumpHive(hive);
    size_t which = whole.size();
    for (size_t i = 0; i < whole.size(); ++i)
      if (now == *whole[i]) which = i;
    ASSERT_LT(which, whole.size()) << "a mixed configuration:\n" << describe(now);
    seen.insert(which);
  }
  // The loop did run resets, and the kills met it in different places.
  EXPECT_GE(resets, 40);
  EXPECT_GE(seen.size(), 2u);
}

}  // namespace
}  // namespace tolvane::test

#endif  // !_WIN32
