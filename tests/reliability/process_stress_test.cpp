// Many programs on one hive: stress children, each a process of its own
// over the shared library, run the mixed workload at once. Afterwards the
// hive passes SQLite's integrity check, every write a child was told
// succeeded is in it (or was undone by the same child later), every shared
// setting ends as some child's last write, and of the children racing to
// install one creator exactly one won.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/hive/sqlite_hive.h"
#include "reliability/child_process.h"
#include "reliability/hive_check.h"
#include "reliability/workload.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {
namespace {

using namespace std::chrono_literals;

uint32_t baseSeed() {
  const char* s = std::getenv("TOLVANE_STRESS_SEED");
  return s && *s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 20240611u;
}

// Waits until every child printed its first line, "ready".
void expectAllReady(std::vector<std::unique_ptr<ChildProcess>>& children) {
  for (size_t i = 0; i < children.size(); ++i) {
    std::vector<std::string> lines;
    for (int tries = 0; lines.empty() && tries < 300; ++tries) {
      children[i]->readFor(100ms);
      lines = children[i]->takeLines();
    }
    ASSERT_FALSE(lines.empty()) << "child " << i << " never got ready";
    ASSERT_EQ("ready", lines[0]) << "child " << i;
  }
}

std::vector<ChildProcess*> pointers(std::vector<std::unique_ptr<ChildProcess>>& children) {
  std::vector<ChildProcess*> out;
  for (auto& c : children) out.push_back(c.get());
  return out;
}

TEST(ProcessStress, ManyProcessesOnOneHiveLoseNothingAndEachRaceHasOneWinner) {
  constexpr int kProcesses = 8, kSlots = 5, kCalls = 300, kRaces = 20;
  test::TempDir dir;
  const std::string hive = dir.file("shared/hkcu.sqlite");
  {
    auto reg = platform::makeSqliteHive(hive);
    UseRegistry use(reg.get());
    ASSERT_EQ(0, TvInstallCreator(kSharedCreator, 0));
    ASSERT_EQ(0, TvSetCreatorPriority(kSharedCreator, 7));
    ASSERT_EQ(0, TvSetComPort(0, "initial"));
    ASSERT_EQ(0, TvSetPCIdentifier(-5));
  }
  Expectation expected(
      kProcesses, kSlots, kRaces,
      {textValue("initial"), dwordValue(static_cast<uint32_t>(-5)), dwordValue(7)});

  StartSignal go;
  std::vector<std::unique_ptr<ChildProcess>> children;
  const uint32_t seed = baseSeed();
  for (int i = 0; i < kProcesses; ++i) {
    children.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"work", std::to_string(i), std::to_string(kSlots),
                                 std::to_string(kCalls), std::to_string(seed),
                                 std::to_string(kRaces)},
        hive, &go));
    ASSERT_TRUE(children.back()->started());
  }
  expectAllReady(children);
  go.release();
  ASSERT_TRUE(collectAll(pointers(children), 240s, [&](size_t i, const std::string& line) {
    expected.add(static_cast<int>(i), line);
  })) << "the children did not finish in time";
  for (size_t i = 0; i < children.size(); ++i) EXPECT_EQ(0, children[i]->wait()) << "child " << i;

  for (const std::string& e : expected.errors()) ADD_FAILURE() << e;
  EXPECT_EQ(kProcesses * kCalls, expected.calls()) << "a child stopped early";
  EXPECT_EQ("", integrityProblems(hive));
  Tree tree;
  std::string why;
  ASSERT_TRUE(dumpHiveFile(hive, &tree, &why)) << why;
  const View view = viewOf(tree);
  for (const std::string& p : expected.check(view)) ADD_FAILURE() << p;
  if (HasFailure()) std::printf("%s", describe(view).c_str());
  std::printf(
      "[reliability] processes=%d calls=%lld acknowledged_writes=%lld reads_checked=%lld "
      "races=%d seed=%u\n",
      kProcesses, static_cast<long long>(expected.calls()),
      static_cast<long long>(expected.acknowledgedWrites()),
      static_cast<long long>(expected.readsChecked()), kRaces, seed);
}

// The hive does not exist yet: the processes that open it first all at once
// make one database between them, and each of their installs gets a key.
TEST(ProcessStress, ProcessesCreatingTheHiveAtOnceMakeOneHive) {
  constexpr int kProcesses = 8;
  test::TempDir dir;
  const std::string hive = dir.file("new/folder/hkcu.sqlite");
  StartSignal go;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kProcesses; ++i) {
    children.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"install", ownConduit(i, 9)}, hive, &go));
    ASSERT_TRUE(children.back()->started());
  }
  expectAllReady(children);
  ASSERT_FALSE(fileExists(hive));
  go.release();
  std::vector<std::string> results(kProcesses);
  ASSERT_TRUE(collectAll(pointers(children), 60s,
                         [&](size_t i, const std::string& line) { results[i] += line; }));
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(0, children[static_cast<size_t>(i)]->wait());
    EXPECT_EQ("0", results[static_cast<size_t>(i)]) << "child " << i;
  }
  EXPECT_EQ("", integrityProblems(hive));
  Tree tree;
  std::string why;
  ASSERT_TRUE(dumpHiveFile(hive, &tree, &why)) << why;
  const View view = viewOf(tree);
  std::set<std::string> keys;
  for (int i = 0; i < kProcesses; ++i) {
    auto it = view.conduits.find(ownConduit(i, 9));
    ASSERT_NE(it, view.conduits.end()) << ownConduit(i, 9);
    ASSERT_EQ(1u, it->second.size());
    EXPECT_TRUE(keys.insert(it->second[0].key).second) << "two creators in " << it->second[0].key;
  }
}

}  // namespace
}  // namespace tolvane::reliability

#endif  // !_WIN32
