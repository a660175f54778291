// A program that changes the product's keys without the library (another
// process: values, registrations made and deleted, the product key and the
// vendor key deleted and made anew) between the library's getters: every
// answer the library gives from a kept listing equals what a fresh walk
// gives, and getters are answered without a walk while nothing changed.
// With either change notification unheeded, kept listings give wrong
// answers (the controls). The library's own writers in other processes are
// seen with no notification heeded at all, by the shared generation
// counter.
//
// TOLVANE_TEST_TIER=full runs many more checks.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "platform/registry_env.h"
#include "platform/win32/change_watch.h"
#include "registry/call_scope.h"
#include "store/component_key_store.h"
#include "support/forwarding_registry.h"
#include "support/win32_native_registry.h"
#include "support/win32_spawn.h"

namespace tolvane::platform {
namespace {

bool fullTier() {
  const char* tier = std::getenv("TOLVANE_TEST_TIER");
  return tier && std::string(tier) == "full";
}

// The Windows registry with its change stamp, counting the subkeys it
// enumerates (a walk of the product key enumerates at least one).
class CountingRegistry : public test::ForwardingRegistry {
 public:
  explicit CountingRegistry(Registry& inner) : ForwardingRegistry(inner), windows_(inner) {}
  long enumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLen) override {
    ++enumerated;
    return ForwardingRegistry::enumKey(key, index, name, nameLen);
  }
  uint64_t changeStamp() const override { return windows_.changeStamp(); }
  uint64_t enumerated = 0;

 private:
  const Registry& windows_;
};

const char* const kCreators[] = {"aaaa", "bbbb", "cccc", "dddd"};

// What the getters answer, as one text: the creator list with kinds, the
// count, and each creator's priority or error.
std::string answersThroughTheExports() {
  std::ostringstream out;
  CreatorListEntry list[100];
  int32_t size = 100;
  const int32_t rc = TvGetCreatorIDList(list, &size);
  out << "list " << rc << ":";
  for (int32_t i = 0; rc == 0 && i < size && i < 100; ++i)
    out << " " << std::string(list[i].creator, 4) << "/" << list[i].kind;
  out << "\ncount " << TvGetConduitCount() << "\n";
  for (const char* c : kCreators) {
    int32_t priority = -1;
    const int32_t got = TvGetCreatorPriority(c, &priority);
    out << c << " " << got << " " << (got == 0 ? priority : 0) << "\n";
  }
  return out.str();
}

// The same answers from a store of its own, which keeps nothing: a walk.
std::string answersFromAFreshWalk() {
  std::ostringstream out;
  registry::runAtomic([&] {
    store::ComponentKeyStore fresh;
    store::ConduitRecord records[100];
    const int32_t n = fresh.listRecords(records, 100, 0);
    out << "list 0:";
    for (int32_t i = 0; i < n; ++i) {
      char text[8] = {};
      int32_t size = sizeof text;
      TvConvertCreatorIDToString(records[i].creator, text, &size);
      out << " " << std::string(text, 4) << "/" << records[i].kind;
    }
    out << "\ncount " << n << "\n";
    for (const char* c : kCreators) {
      uint32_t id = 0;
      TvConvertStringToCreatorID(c, &id);
      int32_t at = -1;
      for (int32_t i = 0; i < n; ++i)
        if (records[i].creator == id) at = i;
      uint32_t priority = 0;
      const int32_t got = at < 0 ? TVERR_BAD_CREATOR
                                 : fresh.getDwordByRecord(&records[at], "Priority", &priority, 2);
      out << c << " " << got << " " << (got == 0 ? static_cast<int32_t>(priority) : 0) << "\n";
    }
    return 0;
  });
  return out.str();
}

struct Tally {
  int checks = 0;
  int wrong = 0;
  int withoutWalk = 0;
};

class ForeignWriter : public testing::Test {
 protected:
  void SetUp() override {
    native_ = test::makeNativeRegistryForTest();
    counting_ = std::make_unique<CountingRegistry>(*native_);
    previous_ = substituteRegistry(counting_.get());
  }
  void TearDown() override {
    win32::setWatchesHeeded(true, true);
    substituteRegistry(previous_);
    counting_.reset();
    native_.reset();
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tarvenco");
  }

  // Lets the writer make a few changes, up to `pauses` times; after each,
  // the getters twice (the second time with nothing changed since the
  // first), each compared with a fresh walk. Stops at the first wrong
  // answer when `stopAtWrong`.
  Tally run(unsigned seed, int pauses, bool stopAtWrong) {
    Tally t;
    const std::string tag = std::to_string(GetCurrentProcessId()) + "." + std::to_string(seed);
    const std::string goName = "Local\\TolvaneForeignGo." + tag;
    const std::string pausedName = "Local\\TolvaneForeignPaused." + tag;
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, goName.c_str());
    HANDLE paused = CreateEventA(nullptr, FALSE, FALSE, pausedName.c_str());
    test::HelperProcess writer;
    if (!go || !paused ||
        !writer.start("foreign-writer " + std::to_string(seed) + " " + goName + " " + pausedName)) {
      ADD_FAILURE() << "the writer did not start";
      return t;
    }
    for (int pause = 0; pause < pauses; ++pause) {
      SetEvent(go);
      if (WaitForSingleObject(paused, 30000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the writer stopped answering";
        break;
      }
      for (int again = 0; again < 2; ++again) {
        const uint64_t walksBefore = counting_->enumerated;
        const std::string kept = answersThroughTheExports();
        // Counted only where there was something to list.
        t.withoutWalk +=
            counting_->enumerated == walksBefore && kept.compare(0, 8, "list 0: ") == 0;
        const std::string fresh = answersFromAFreshWalk();
        ++t.checks;
        if (kept != fresh) {
          if (++t.wrong == 1 && !stopAtWrong)
            ADD_FAILURE() << "after pause " << pause << ", kept:\n"
                          << kept << "a fresh walk:\n"
                          << fresh;
          if (stopAtWrong) break;
        }
      }
      if (stopAtWrong && t.wrong > 0) break;
    }
    writer.kill();
    CloseHandle(go);
    CloseHandle(paused);
    return t;
  }

  std::unique_ptr<Registry> native_;
  std::unique_ptr<CountingRegistry> counting_;
  Registry* previous_ = nullptr;
};

TEST_F(ForeignWriter, EveryAnswerFromAKeptListingEqualsAFreshWalk) {
  const Tally t = run(1, fullTier() ? 20000 : 1500, false);
  std::printf("[foreign] %d checks, %d wrong, %d answered without a walk\n", t.checks, t.wrong,
              t.withoutWalk);
  EXPECT_EQ(0, t.wrong);
  // Every second check comes with nothing changed since the one before.
  EXPECT_GE(t.withoutWalk, t.checks / 3);
}

// The controls: each notification unheeded in turn, kept listings go wrong.
TEST_F(ForeignWriter, WithEitherNotificationUnheededKeptListingsGoWrong) {
  const struct {
    const char* name;
    bool tree, parent;
  } cases[] = {{"the tree's notification unheeded", false, true},
               {"the parent's notification unheeded", true, false}};
  unsigned seed = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32::setWatchesHeeded(c.tree, c.parent);
    const Tally t = run(seed++, fullTier() ? 40000 : 8000, true);
    win32::setWatchesHeeded(true, true);
    std::printf("[foreign] %s: first wrong answer after %d checks\n", c.name, t.checks);
    EXPECT_GE(t.wrong, 1) << "no wrong answer in " << t.checks << " checks";
  }
}

TEST_F(ForeignWriter, TheLibrarysOwnWritersElsewhereAreSeenWithoutAnyNotification) {
  win32::setWatchesHeeded(false, false);
  ASSERT_EQ(0, TvInstallCreator("aaaa", 0));
  ASSERT_EQ(1, TvGetConduitCount());
  const uint64_t walks = counting_->enumerated;
  ASSERT_EQ(1, TvGetConduitCount());
  ASSERT_EQ(walks, counting_->enumerated) << "the listing was not kept";

  const std::string startName =
      "Local\\TolvaneGenerationStart." + std::to_string(GetCurrentProcessId());
  HANDLE start = CreateEventA(nullptr, TRUE, FALSE, startName.c_str());
  ASSERT_NE(nullptr, start);
  test::HelperProcess other;
  std::string line;
  ASSERT_TRUE(other.start("call-at " + startName + " install"));
  ASSERT_TRUE(other.readLine(&line));
  SetEvent(start);
  ASSERT_TRUE(other.readLine(&line));
  EXPECT_EQ(0, std::atoi(line.c_str()));
  EXPECT_EQ(0, other.wait(30000));
  CloseHandle(start);
  EXPECT_EQ(2, TvGetConduitCount());
  EXPECT_EQ(KIND_APPLICATION, TvGetCreatorType("newc"));
}

}  // namespace
}  // namespace tolvane::platform
