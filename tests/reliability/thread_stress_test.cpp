// Many threads in one process: sixteen threads run the mixed workload at
// once on one hive. A registry wrapper watches that no two calls ever
// overlap inside the registry, and afterwards every acknowledged write is
// in the hive, untorn, and every race had one winner.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <atomic>
#include <cstdio>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hive/sqlite_hive.h"
#include "reliability/hive_check.h"
#include "reliability/workload.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {
namespace {

// Passes everything on, and counts every registry function that runs
// outside a unit or while another thread's unit is under way.
class SerialWatch : public platform::Registry {
 public:
  // Keeps a reference only, so the inner registry must outlive the watch. The test below declares
  // the hive first and is torn down in reverse order.
  explicit SerialWatch(platform::Registry& inner) : inner_(inner) {}
  int64_t overlaps() const { return overlaps_; }
  int64_t units() const { return units_; }

  // The guard is a named local, so it lives until the inner call in the return expression has
  // finished. The other forwarded functions rely on the same scope.
  long openKey(const char* p, uint32_t a, platform::RegKey* k) override {
    Check c(this);
    return inner_.openKey(p, a, k);
  }
  long createKey(const char* p, uint32_t a, platform::RegKey* k) override {
    Check c(this);
    return inner_.createKey(p, a, k);
  }
  long enumKey(platform::RegKey k, uint32_t i, char* n, uint32_t* l) override {
    Check c(this);
    return inner_.enumKey(k, i, n, l);
  }
  long enumValue(platform::RegKey k, uint32_t i, char* n, uint32_t* l, uint32_t* t, uint8_t* d,
                 uint32_t* dl) override {
    Check c(this);
    return inner_.enumValue(k, i, n, l, t, d, dl);
  }
  long setValue(platform::RegKey k, const char* n, uint32_t t, const uint8_t* d,
                uint32_t l) override {
    Check c(this);
    return inner_.setValue(k, n, t, d, l);
  }
  long deleteKey(platform::RegKey p, const char* s) override {
    Check c(this);
    return inner_.deleteKey(p, s);
  }
  long deleteValue(platform::RegKey k, const char* n) override {
    Check c(this);
    return inner_.deleteValue(k, n);
  }
  long closeKey(platform::RegKey k) override {
    Check c(this);
    return inner_.closeKey(k);
  }
  // Claims ownership before the inner call, so a wait inside the inner registry cannot hide two
  // callers arriving together. The exchange succeeds only while no thread owns a unit; a nested
  // unit on the same thread counts as an overlap too.
  long beginUnit(bool forWrite) override {
    std::thread::id none;
    if (!owner_.compare_exchange_strong(none, std::this_thread::get_id())) ++overlaps_;
    ++units_;
    return inner_.beginUnit(forWrite);
  }
  // Ownership ends after the inner commit and whatever it returns, so each unit must be ended by
  // exactly one commitUnit or rollbackUnit.
  long commitUnit() override {
    const long rc = inner_.commitUnit();
    release();
    return rc;
  }
  void rollbackUnit() override {
    inner_.rollbackUnit();
    release();
  }
  // This query and location() are forwarded without a Check, so calling them outside a unit adds
  // nothing to the overlaps.
  bool unitConflicted() const override { return inner_.unitConflicted(); }
  const char* location() const override { return inner_.location(); }

 private:
  struct Check {
    explicit Check(SerialWatch* w) {
      // With no unit open the owner is the default id, which equals no running thread, so that
      // case is counted as well.
      if (w->owner_.load() != std::this_thread::get_id()) ++w->overlaps_;
      // A previous count other than 0 means another function is still running. One call can add
      // two: a thread that enters during another thread's unit and function fails both tests.
      if (w->inside_.fetch_add(1) != 0) ++w->overlaps_;
      w_ = w;
    }
    ~Check() { w_->inside_.fetch_sub(1); }
    SerialWatch* w_;
  };
  void release() {
    // A failed exchange overwrites its expected value, so the id needs a modifiable local.
    std::thread::id me = std::this_thread::get_id();
    if (!owner_.compare_exchange_strong(me, std::thread::id())) ++overlaps_;
  }

  platform::Registry& inner_;
  std::atomic<std::thread::id> owner_{};
  std::atomic<int> inside_{0};
  std::atomic<int64_t> overlaps_{0};
  std::atomic<int64_t> units_{0};
};

TEST(ThreadStress, SixteenThreadsAreSerialisedAndLoseNothing) {
  constexpr int kThreads = 16, kSlots = 4, kCalls = 250, kRaces = 10;
  test::TempDir dir;
  auto hive = platform::makeSqliteHive(dir.file("hkcu.sqlite"));
  SerialWatch watch(*hive);
  UseRegistry use(&watch);
  // These writes run before any thread starts and set the values that Expectation is given below:
  // "initial", -5 and 7.
  ASSERT_EQ(0, TvInstallCreator(kSharedCreator, 0));
  ASSERT_EQ(0, TvSetCreatorPriority(kSharedCreator, 7));
  ASSERT_EQ(0, TvSetComPort(0, "initial"));
  ASSERT_EQ(0, TvSetPCIdentifier(-5));

  // Sized up front with one list per thread, so the threads append without a lock.
  std::vector<std::vector<std::string>> reports(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it; what is captured by
    // reference outlives the joins.
    threads.emplace_back([&, t] {
      WorkloadOptions o;
      o.worker = t;
      o.slots = kSlots;
      o.calls = kCalls;
      o.seed = 77;
      o.races = kRaces;
      // Holds each thread until all 16 have arrived, so that thread creation does not stagger the
      // calls.
      start.arrive_and_wait();
      runWorkload(
          o, [&](const std::string& line) { reports[static_cast<size_t>(t)].push_back(line); });
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(0, watch.overlaps()) << "registry functions of two calls overlapped";
  Expectation expected(
      kThreads, kSlots, kRaces,
      {textValue("initial"), dwordValue(static_cast<uint32_t>(-5)), dwordValue(7)});
  // Lines are fed in one thread after another, so order is kept within a thread but not between
  // threads.
  for (int t = 0; t < kThreads; ++t)
    for (const std::string& line : reports[static_cast<size_t>(t)]) expected.add(t, line);
  for (const std::string& e : expected.errors()) ADD_FAILURE() << e;
  // 16 threads of 250 calls make 4000; a smaller count means a thread stopped early.
  EXPECT_EQ(kThreads * kCalls, expected.calls());

  // What a program opening the hive afterwards sees, and the image of this
  // process, both hold everything.
  EXPECT_EQ("", integrityProblems(dir.file("hkcu.sqlite")));
  Tree fromFile, fromImage;
  std::string why;
  ASSERT_TRUE(dumpHiveFile(dir.file("hkcu.sqlite"), &fromFile, &why)) << why;
  // Reads the hive directly rather than through the watch, so the dump adds nothing to the counts
  // printed below.
  ASSERT_TRUE(dumpTree(*hive, &fromImage, &why)) << why;
  EXPECT_EQ(fromFile, fromImage) << difference(fromFile, fromImage);
  const View view = viewOf(fromFile);
  for (const std::string& p : expected.check(view)) ADD_FAILURE() << p;
  std::printf(
      "[reliability] threads=%d calls=%lld units=%lld acknowledged_writes=%lld "
      "reads_checked=%lld races=%d overlaps=%lld\n",
      kThreads, static_cast<long long>(expected.calls()), static_cast<long long>(watch.units()),
      static_cast<long long>(expected.acknowledgedWrites()),
      static_cast<long long>(expected.readsChecked()), kRaces,
      static_cast<long long>(watch.overlaps()));
}

}  // namespace
}  // namespace tolvane::reliability

#endif  // !_WIN32
