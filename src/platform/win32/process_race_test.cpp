// Processes of one user on the real registry: installers started at the
// same moment (CreateProcess, a common start signal) never both win, nor
// take the same key number; a process that holds the unit lock makes the
// others wait, and one killed while holding it leaves the lock to the next.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry_env.h"
#include "platform/win32/unit_lock.h"
#include "support/win32_native_registry.h"
#include "support/win32_spawn.h"

namespace tolvane::platform {
namespace {

class ProcessRace : public testing::Test {
 protected:
  void SetUp() override {
    reg_ = test::makeNativeRegistryForTest();
    previous_ = substituteRegistry(reg_.get());
  }
  void TearDown() override {
    win32::setUnitWaitLimit(win32::kUnitWaitLimitMs);
    substituteRegistry(previous_);
    reg_.reset();
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tarvenco");
  }

  // Every registration by creator text, with the keys holding it.
  std::map<std::string, int> registrations() {
    std::map<std::string, int> out;
    CreatorListEntry list[100];
    int32_t size = 100;
    EXPECT_EQ(0, TvGetCreatorIDList(list, &size));
    for (int32_t i = 0; i < size && i < 100; ++i) ++out[std::string(list[i].creator, 4)];
    return out;
  }
  // Keys below the product key, counted straight from the registry.
  int productKeys() {
    HKEY q = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tarvenco\\Quendel", 0, KEY_READ, &q) !=
        ERROR_SUCCESS)
      return 0;
    DWORD subkeys = 0;
    RegQueryInfoKeyA(q, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
    RegCloseKey(q);
    return static_cast<int>(subkeys);
  }

  std::unique_ptr<Registry> reg_;
  Registry* previous_ = nullptr;
};

TEST_F(ProcessRace, InstallersStartedTogetherEachGetTheirOwnOutcome) {
  constexpr int kProcesses = 8;
  // TOLVANE_RACE_ROUNDS=n runs more rounds of each.
  const char* asked = std::getenv("TOLVANE_RACE_ROUNDS");
  const int rounds = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 10;
  // One creator for all (one winner, the rest told it exists), and a
  // creator each (all win, each under a key of its own).
  const struct {
    const char* name;
    bool oneCreator;
  } cases[] = {{"one creator", true}, {"a creator each", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tarvenco");
      const std::string tag = std::to_string(GetCurrentProcessId()) + "." + std::to_string(round);
      const std::string readyName = "Local\\TolvaneRaceReady." + tag;
      const std::string startName = "Local\\TolvaneRaceStart." + tag;
      HANDLE ready = CreateSemaphoreA(nullptr, 0, kProcesses, readyName.c_str());
      HANDLE start = CreateEventA(nullptr, TRUE, FALSE, startName.c_str());
      ASSERT_TRUE(ready && start);
      std::vector<std::unique_ptr<test::HelperProcess>> children;
      std::vector<std::string> creators;
      for (int i = 0; i < kProcesses; ++i) {
        creators.push_back(c.oneCreator ? "race" : "rac" + std::to_string(i));
        children.push_back(std::make_unique<test::HelperProcess>());
        ASSERT_TRUE(children.back()->start("install-at " + readyName + " " + startName + " " +
                                           creators.back() + " " + std::to_string(i % 2)));
      }
      for (int i = 0; i < kProcesses; ++i)
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 60000)) << "child " << i;
      SetEvent(start);
      std::map<int32_t, int> results;
      for (int i = 0; i < kProcesses; ++i) {
        const std::string out = children[i]->readAll();
        EXPECT_EQ(0, children[i]->wait(60000)) << "child " << i << " printed " << out;
        ++results[std::atoi(out.c_str())];
      }
      CloseHandle(ready);
      CloseHandle(start);

      const std::map<std::string, int> registered = registrations();
      if (c.oneCreator) {
        EXPECT_EQ((std::map<int32_t, int>{{0, 1}, {TVERR_ALREADY_EXISTS, kProcesses - 1}}),
                  results);
        EXPECT_EQ((std::map<std::string, int>{{"race", 1}}), registered);
        EXPECT_EQ(1, productKeys());
      } else {
        EXPECT_EQ((std::map<int32_t, int>{{0, kProcesses}}), results);
        std::map<std::string, int> each;
        for (const std::string& creator : creators) each[creator] = 1;
        EXPECT_EQ(each, registered);
        EXPECT_EQ(kProcesses, productKeys());
      }
      if (HasFailure()) return;
    }
  }
}

TEST_F(ProcessRace, AProcessHoldingTheLockMakesCallsWaitAndOneKilledHoldingItLeavesIt) {
  std::string name;
  HANDLE mine = win32::openUnitMutex(&name);
  ASSERT_NE(nullptr, mine);
  test::HelperProcess holder;
  ASSERT_TRUE(holder.start("hold-lock " + name));
  std::string line;
  ASSERT_TRUE(holder.readLine(&line));
  ASSERT_EQ("held", line);

  win32::setUnitWaitLimit(300);
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, TvInstallCreator("abcd", 0));
  EXPECT_EQ(0, productKeys());
  // Killed in the middle of its hold: the next call takes the lock over.
  holder.kill();
  EXPECT_EQ(0, TvInstallCreator("abcd", 0));
  EXPECT_EQ((std::map<std::string, int>{{"abcd", 1}}), registrations());
  CloseHandle(mine);
}

}  // namespace
}  // namespace tolvane::platform
