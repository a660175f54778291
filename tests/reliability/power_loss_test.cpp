// Power loss at any moment: a file layer under SQLite records every write,
// truncation, sync and removal of the hive's files (the database, its log
// and its rollback journal) while the library runs a fixed sequence of
// acknowledged writes through its exports, across a checkpoint of the log
// and a close and reopen of the hive, in both of the hive's modes (the log
// on a local disk, the rollback journal on a shared file system). The files are then rebuilt as a
// power loss would leave them at every sync and at points between (what was synced stays, each
// later change lost, kept, torn or zero-filled; the shared-memory index is gone, as after a
// reboot). Every state must open with the library's hive code, pass the integrity check and hold
// every write acknowledged before the cut, and the write under way wholly or not at all. The same
// run with the log's syncs skipped must lose writes: the method finds loss when there is loss.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <tolvane/tolvane.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/hive/sqlite_hive.h"
#include "reliability/file_history.h"
#include "reliability/hive_check.h"
#include "reliability/vfs_shim.h"
#include "reliability/workload.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {
namespace {

constexpr const char* kHiveName = "hkcu.sqlite";

uint32_t envNumber(const char* name, uint32_t fallback) {
  const char* s = std::getenv(name);
  return s && *s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : fallback;
}

// Records what SQLite does to the files of one folder whose names begin
// with the hive's. With `skipLogSyncs` the syncs of the log (or, in
// rollback-journal mode, of the journal) report success without syncing, so
// nothing written to it is ever known to last.
class Recorder : public VfsShim {
 public:
  Recorder(std::string folder, FileHistory* history, bool skipLogSyncs)
      : VfsShim("tolvane-power-loss"),
        prefix_(std::move(folder) + "/" + kHiveName),
        history_(history),
        skipLogSyncs_(skipLogSyncs) {}

  int64_t skippedSyncs() const { return skipped_; }

 private:
  // The file's number in the history, -1 for files that are not the hive's.
  int id(const char* name) {
    if (!name || std::string(name).rfind(prefix_, 0) != 0) return -1;
    return history_->file(std::string(name).substr(prefix_.size() - std::strlen(kHiveName)));
  }
  static bool isLog(const File& f) {
    return (f.flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
  }

  void opened(File& f) override {
    const int file = id(f.name);
    if (file < 0) return;
    if (f.created) {
      history_->add({FileHistory::kCreate, file, 0, {}});
    } else if (seen_.insert(file).second && history_->ops().empty()) {
      history_->existedBefore(file, fileBytes(f.name));
    }
    seen_.insert(file);
  }
  int write(File& f, const void* data, int n, sqlite3_int64 offset) override {
    const int rc = VfsShim::write(f, data, n, offset);
    const int file = id(f.name);
    if (rc == SQLITE_OK && file >= 0) {
      history_->add({FileHistory::kWrite, file, offset,
                     std::string(static_cast<const char*>(data), static_cast<size_t>(n))});
    }
    return rc;
  }
  int truncate(File& f, sqlite3_int64 size) override {
    const int rc = VfsShim::truncate(f, size);
    const int file = id(f.name);
    if (rc == SQLITE_OK && file >= 0) history_->add({FileHistory::kTruncate, file, size, {}});
    return rc;
  }
  int sync(File& f, int flags) override {
    const int file = id(f.name);
    if (file >= 0 && skipLogSyncs_ && isLog(f)) {
      ++skipped_;
      return SQLITE_OK;
    }
    const int rc = VfsShim::sync(f, flags);
    if (rc != SQLITE_OK || file < 0) return rc;
    history_->add({FileHistory::kSync, file, 0, {}});
    // The unix layer syncs the folder too at the first sync of a journal
    // or log it made.
    if (isLog(f) && f.created && !f.synced) history_->add({FileHistory::kFolderSync, -1, 0, {}});
    return rc;
  }
  int remove(const char* name, int syncFolder) override {
    const int rc = VfsShim::remove(name, syncFolder);
    const int file = id(name);
    if (rc == SQLITE_OK && file >= 0) {
      history_->add({FileHistory::kRemove, file, 0, {}});
      if (syncFolder) history_->add({FileHistory::kFolderSync, -1, 0, {}});
    }
    return rc;
  }

  std::string prefix_;
  FileHistory* history_;
  bool skipLogSyncs_;
  std::set<int> seen_;
  int64_t skipped_ = 0;
};

// A recorded run of the crash workload's writes 0 to writes-1 on a new
// hive, closed and opened again (as by a second program) after a third.
struct Recording {
  FileHistory history;
  std::vector<size_t> acked;  // write s was acknowledged after acked[s] operations
  int64_t skippedSyncs = 0;
};

void record(const std::string& folder, uint64_t writes, bool skipLogSyncs, Recording* run) {
  Recorder recorder(folder, &run->history, skipLogSyncs);
  for (uint64_t s = 0; s < writes;) {
    auto hive = platform::makeSqliteHive(folder + "/" + kHiveName);
    UseRegistry use(hive.get());
    for (const uint64_t end = s == 0 ? writes / 3 : writes; s < end; ++s) {
      ASSERT_EQ(0, runCrashWrite(s)) << "write " << s;
      run->acked.push_back(run->history.ops().size());
    }
  }
  run->skippedSyncs = recorder.skippedSyncs();
}

// The cut points: before and after every sync, one point drawn between
// each two syncs that have more than one operation between them, and every
// acknowledgement.
std::vector<size_t> cutPoints(const Recording& run, std::mt19937& rng) {
  const FileHistory& history = run.history;
  std::set<size_t> cuts(run.acked.begin(), run.acked.end());
  cuts.insert({0, history.ops().size()});
  size_t previous = 0;
  for (size_t i = 0; i < history.ops().size(); ++i) {
    const auto kind = history.ops()[i].kind;
    if (kind != FileHistory::kSync && kind != FileHistory::kFolderSync) continue;
    cuts.insert(i);
    cuts.insert(i + 1);
    if (i > previous + 2) cuts.insert(previous + 1 + rng() % (i - previous - 1));
    previous = i + 1;
  }
  return {cuts.begin(), cuts.end()};
}

// How a state failed: its kind, and what was wrong.
struct Problem {
  const char* kind = nullptr;  // null when the state passed
  std::string what;
};

struct Figures {
  int64_t states = 0, cuts = 0, failed = 0, inFlightKept = 0, syncs = 0, checkpoints = 0;
  Fates fates;
  // The failed states by kind: how many, and the first of them.
  std::map<std::string, std::pair<int64_t, std::string>> failures;
  std::string failureReport() const {
    std::string r;
    for (const auto& [kind, f] : failures) {
      r += std::to_string(f.first) + " " + kind + ", the first " + f.second + "\n";
    }
    return r;
  }
};

// The creators whose registrations or desktop modules differ.
std::string differingCreators(const View& expected, const View& actual) {
  std::string names;
  for (auto lists : {&View::conduits, &View::modules}) {
    std::set<std::string> creators;
    for (const auto& [c, entries] : expected.*lists) creators.insert(c);
    for (const auto& [c, entries] : actual.*lists) creators.insert(c);
    for (const std::string& c : creators) {
      auto e = (expected.*lists).find(c);
      auto a = (actual.*lists).find(c);
      const bool same =
          e != (expected.*lists).end() && a != (actual.*lists).end() && e->second == a->second;
      if (!same) names += " " + c;
    }
  }
  if (expected.settings != actual.settings) names += " (shared settings)";
  return names;
}

// What is wrong with the state of the hive at `hive`: it must open, be
// sound and hold `acknowledged` or `withInFlight`.
Problem problemOf(const std::string& hive, const View& acknowledged, const View* withInFlight,
                  bool* inFlightKept) {
  Tree tree;
  std::string why;
  if (!dumpHiveFile(hive, &tree, &why)) return {"do not open", why};
  const std::string integrity = integrityProblems(hive);
  if (!integrity.empty()) return {"are not sound", integrity};
  const View now = viewOf(tree);
  *inFlightKept = false;
  if (now == acknowledged) return {};
  if (withInFlight && now == *withInFlight) {
    *inFlightKept = true;
    return {};
  }
  return {"lost or mixed writes",
          "differs from the acknowledged writes in" + differingCreators(acknowledged, now)};
}

// Rebuilds and checks the crash states of `run`, `draws` of them at each
// cut point with unsynced changes (more before the first acknowledgement).
Figures checkStates(const Recording& run, const std::string& folder, uint32_t draws,
                    uint32_t seed) {
  Figures f;
  std::mt19937 rng(seed);
  const std::vector<size_t> cuts = cutPoints(run, rng);
  f.cuts = static_cast<int64_t>(cuts.size());
  const int db = run.history.find(kHiveName);
  for (const auto& op : run.history.ops()) {
    if (op.kind == FileHistory::kSync) ++f.syncs;
    if (op.kind == FileHistory::kSync && op.file == db) ++f.checkpoints;
  }
  CrashStates states(run.history);
  states.zeroOverwrites(envNumber("TOLVANE_POWER_LOSS_ZERO_OVERWRITES", 0) != 0);
  View acknowledged;
  size_t done = 0;  // writes acknowledged before the cut
  for (size_t cut : cuts) {
    states.advanceTo(cut);
    while (done < run.acked.size() && run.acked[done] <= cut)
      applyCrashWrite(done++, &acknowledged);
    View withInFlight = acknowledged;
    if (done < run.acked.size()) applyCrashWrite(done, &withInFlight);
    // While the hive is being made there are few cut points and much to
    // get wrong: they are drawn more often.
    const uint32_t n = states.unsynced() == 0 ? 1 : done == 0 ? 16 * draws : draws;
    for (uint32_t d = 0; d < n; ++d) {
      const std::string dir = folder + "/state";
      std::filesystem::remove_all(dir);
      std::filesystem::create_directory(dir);
      for (const auto& [name, bytes] : states.draw(rng, &f.fates))
        writeFile(dir + "/" + name, bytes);
      bool kept = false;
      const Problem problem = problemOf(dir + "/" + kHiveName, acknowledged,
                                        done < run.acked.size() ? &withInFlight : nullptr, &kept);
      ++f.states;
      f.inFlightKept += kept ? 1 : 0;
      if (!problem.kind) continue;
      ++f.failed;
      auto& [count, first] = f.failures[problem.kind];
      if (count++ == 0) {
        first = "cut after " + std::to_string(cut) + " of " +
                std::to_string(run.history.ops().size()) + " operations, " + std::to_string(done) +
                " writes acknowledged: " + problem.what;
      }
    }
  }
  return f;
}

void print(const char* what, const Figures& f, const Recording& run, double seconds) {
  std::printf(
      "[reliability] power_loss %s: states=%lld failed=%lld cut_points=%lld operations=%zu "
      "syncs=%lld db_syncs=%lld acknowledged_writes=%zu in_flight_kept=%lld unsynced_changes "
      "lost=%lld kept=%lld torn=%lld zeroed=%lld skipped_log_syncs=%lld seconds=%.1f\n",
      what, static_cast<long long>(f.states), static_cast<long long>(f.failed),
      static_cast<long long>(f.cuts), run.history.ops().size(), static_cast<long long>(f.syncs),
      static_cast<long long>(f.checkpoints), run.acked.size(),
      static_cast<long long>(f.inFlightKept), static_cast<long long>(f.fates.lost),
      static_cast<long long>(f.fates.kept), static_cast<long long>(f.fates.torn),
      static_cast<long long>(f.fates.zeroed), static_cast<long long>(run.skippedSyncs), seconds);
}

// Thousands of states are written and opened: on a memory file system when
// the machine has one.
std::unique_ptr<test::TempDir> scratchFolder() {
  if (::access("/dev/shm", W_OK | X_OK) == 0) return std::make_unique<test::TempDir>("/dev/shm");
  return std::make_unique<test::TempDir>();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The hive in each of its two modes: SQLite's log on a local disk, its
// rollback journal on a file system shared between machines (forced here).
class PowerLoss : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* was = std::getenv("TOLVANE_HIVE_SHARING");
    if (was) previous_ = was;
    setenv("TOLVANE_HIVE_SHARING", GetParam(), 1);
  }
  void TearDown() override {
    if (previous_.empty()) {
      unsetenv("TOLVANE_HIVE_SHARING");
    } else {
      setenv("TOLVANE_HIVE_SHARING", previous_.c_str(), 1);
    }
  }
  std::string label(const char* what) const { return std::string(what) + " " + GetParam(); }

 private:
  std::string previous_;
};

TEST_P(PowerLoss, EveryAcknowledgedWriteSurvivesAPowerLossAtAnyPoint) {
  const auto start = std::chrono::steady_clock::now();
  const auto dir = scratchFolder();
  Recording run;
  // Enough writes for the log to pass SQLite's checkpoint size (1000 pages)
  // after the reopen.
  record(dir->path(), envNumber("TOLVANE_POWER_LOSS_WRITES", 900), false, &run);
  if (HasFatalFailure()) return;
  const Figures f = checkStates(run, dir->path(), envNumber("TOLVANE_POWER_LOSS_DRAWS", 2),
                                envNumber("TOLVANE_POWER_LOSS_SEED", 20261224));
  EXPECT_EQ(0, f.failed) << f.failed << " of " << f.states << " states failed:\n"
                         << f.failureReport();
  // The first commit, the two closes and at least one checkpoint on the
  // way; in rollback-journal mode every commit syncs the file.
  EXPECT_GE(f.checkpoints, 4) << "the log was not checkpointed while the hive was open";
  print(label("synced").c_str(), f, run, secondsSince(start));
}

TEST_P(PowerLoss, TheMethodFindsTheLossWhenTheLogIsNotSynced) {
  const auto start = std::chrono::steady_clock::now();
  const auto dir = scratchFolder();
  Recording run;
  record(dir->path(), 60, true, &run);
  if (HasFatalFailure()) return;
  ASSERT_GT(run.skippedSyncs, 0);
  const Figures f = checkStates(run, dir->path(), 1, 7);
  EXPECT_GT(f.failed, 0) << "no state of " << f.states << " lost a write with the log unsynced";
  print(label("log_syncs_skipped").c_str(), f, run, secondsSince(start));
}

INSTANTIATE_TEST_SUITE_P(HiveModes, PowerLoss, testing::Values("local", "network"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "local" ? "LocalLog"
                                                                     : "SharedFileSystem";
                         });

}  // namespace
}  // namespace tolvane::reliability

#endif  // !_WIN32
