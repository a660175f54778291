// The mixed workload the stress tests run in many processes or threads at
// once on one hive, and what its reports let a test expect afterwards.
//
// Each worker owns a few conduit registrations, desktop modules and
// notifier numbers that no other worker touches, so that every write it
// reports as acknowledged can be checked in the final state; it also writes
// three shared settings every worker contends for, races the others to
// install the same creators, runs default restores, and checks its own
// registrations in listings and reads while the others run.
//
// Reports are lines of blank-separated words, written only after the export
// returned success:
//   IC <creator> <type>                      TvInstallCreator
//   IB <creator> <type> <priority> <conduit> <directory> <title>
//                                            TvInstallConduit
//   SD|SS <creator> <name> <number|text>     a registration value
//   RC <creator>                             TvRemoveConduitByCreatorID
//   UI <creator> | UR <creator>              UiInstallCreator / UiRemoveByCreatorID
//   US <creator> <name> <text>               a desktop-module text
//   N <number> <text>                        TvSetNotifierDll
//   SH port|pcid|shrd <value>                a shared setting
//   RS <mode>                                TvRestoreWyncrestSettings
//   RACE <index> <result>                    the race install's result
//   ERR <what>                               a result or a read that was wrong
//   DONE <calls> <reads checked>
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "reliability/hive_check.h"

namespace tolvane::reliability {

struct WorkloadOptions {
  int worker = 0;  // 0..25
  int slots = 4;   // own registrations, and as many desktop modules
  int calls = 300;
  uint32_t seed = 1;
  int races = 10;  // creators all workers race to install, first of all
};

std::string ownConduit(int worker, int slot);
std::string ownModule(int worker, int slot);
std::string raceCreator(int index);
inline constexpr const char* kSharedCreator = "shrd";

// Runs the workload through the exports; every report goes to `report`.
// Returns the number of ERR reports.
int runWorkload(const WorkloadOptions& options,
                const std::function<void(const std::string&)>& report);

// What the reports of every worker let a test expect of the final state.
class Expectation {
 public:
  // `initial`: the shared settings' values before the workers started, in
  // the order port, pcid, shrd.
  Expectation(int workers, int slots, int races, std::vector<Value> initial);
  void add(int worker, const std::string& line);
  // Problems of the final state; empty when everything every worker was
  // told is there, exactly once.
  std::vector<std::string> check(const View& final) const;

  int64_t acknowledgedWrites() const { return acked_; }
  int64_t readsChecked() const { return reads_; }
  int64_t calls() const { return calls_; }
  int64_t racesRun() const { return races_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  struct Own {
    bool present = false;
    uint32_t kind = 0;
    Values values;
  };
  int workers_, slots_, races_;
  std::vector<Value> initial_;
  std::map<std::string, Own> conduits_, modules_;
  std::map<std::string, Value> notifiers_;
  std::map<std::string, std::map<int, Value>> lastShared_;  // setting -> worker -> last value
  std::map<int, std::vector<int32_t>> raceResults_;         // index -> results
  std::vector<std::string> errors_;
  int64_t acked_ = 0, reads_ = 0, calls_ = 0;
};

// The crash workload: write number s is a fixed operation (installs,
// 32-bit and long text values, a whole conduit block, removals, desktop
// modules), so a test knows what every acknowledged number stored.
// Runs write s; returns 0 when the export gave the answer it should.
int32_t runCrashWrite(uint64_t s);
// Applies write s to the expected view.
void applyCrashWrite(uint64_t s, View* view);

}  // namespace tolvane::reliability
