// The library's benchmarks: each family of exports at several sizes on the
// persistent hive and on the in-memory registry in the same run, the
// listing with and without unrelated keys, a setter against a bare durable
// SQLite commit, and the heap over 100,000 calls. Every timed call checks
// its result; a wrong answer stops the benchmark with an error instead of
// timing it.
//
// Two kinds of timing:
// - <family>/<registry>/<registrations> (e.g. getter/hive/100): the call
//   alone, for the per-call cost;
// - pair/..., sweep/...: the calls being compared run in alternating blocks
//   of about 2 ms inside one benchmark, and the ratio is the median of the
//   blocks' ratios, so that a change of the machine's load or of the CPU the
//   process runs on touches every side alike. The targets are judged on
//   these (bench/report.py).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <tolvane/tolvane.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_env.h"
#include "heap_count.h"
#include "platform/hive/change_counter.h"
#include "platform/registry_env.h"

namespace tolvane::bench {
namespace {

constexpr RegistryKind kKinds[] = {RegistryKind::kHive, RegistryKind::kMemory};

// A creator that is never installed by the filling.
constexpr char kSpareCreator[] = "zz00";

// One call of an export with its answer checked: false when it answered
// anything but what the filling makes it answer.
using Call = std::function<bool()>;

// The registration a by-creator call names: the last one installed. With
// no registrations, one that is not registered (the call then answers
// TVERR_BAD_CREATOR after an empty listing).
std::string lastConduit(int n) {
  return conduitCreator(n > 0 ? n - 1 : 0);
}
std::string lastModule(int n) {
  return moduleCreator(n > 0 ? n - 1 : 0);
}

// ---- the families ----------------------------------------------------------

// Each family makes the checked call for an environment of `n`
// registrations (desktop modules for the Ui family; beside the seven
// defaults for the restore).
struct Family {
  const char* name;
  std::vector<int> sizes;
  Population (*population)(int n);
  Call (*make)(int n);
  bool reads;  // changes nothing
};

Population conduits(int n) {
  return Population{n, 0, 0};
}
Population modules(int n) {
  return Population{0, n, 0};
}

Call getter(int n) {
  const std::string creator = lastConduit(n);
  const int32_t wantRc = n > 0 ? 0 : TVERR_BAD_CREATOR;
  const int32_t wantValue = n > 0 ? (n - 1) % 5 : -1;
  return [=] {
    int32_t value = -1;
    const int32_t rc = TvGetCreatorPriority(creator.c_str(), &value);
    benchmark::DoNotOptimize(value);
    return rc == wantRc && value == wantValue;
  };
}

// Writes the value the filling wrote, so that the registration reads the
// same whatever ran before. Every call is a write and a commit all the same.
Call setter(int n) {
  const std::string creator = lastConduit(n);
  const int32_t wantRc = n > 0 ? 0 : TVERR_BAD_CREATOR;
  const int32_t value = n > 0 ? (n - 1) % 5 : 0;
  return [=] { return TvSetCreatorPriority(creator.c_str(), value) == wantRc; };
}

Call installRemove(int) {
  return [] {
    return TvInstallCreator(kSpareCreator, 0) == 0 &&
           TvRemoveConduitByCreatorID(kSpareCreator) == 1;
  };
}

Call idList(int n) {
  return [n] {
    CreatorListEntry list[100];
    int32_t size = 100;
    if (TvGetCreatorIDList(list, &size) != 0 || size != n) return false;
    for (int i = 0; i < n; ++i)
      if (list[i].creator[0] != 'b' || list[i].kind > 1) return false;
    benchmark::DoNotOptimize(list);
    return true;
  };
}

Call uiGetter(int n) {
  const std::string creator = lastModule(n);
  const std::string want = moduleText(n > 0 ? n - 1 : 0);
  const int32_t wantRc = n > 0 ? 0 : TVERR_BAD_CREATOR;
  return [=] {
    char text[64];
    int32_t size = sizeof text;
    const int32_t rc = UiGetCreatorModule(creator.c_str(), text, &size);
    benchmark::DoNotOptimize(text);
    return rc == wantRc && (rc != 0 || want == text);
  };
}

Call settingsGetter(int) {
  return [] {
    char text[260];
    int32_t size = sizeof text;
    const int32_t rc = TvGetCorePath(text, &size);
    benchmark::DoNotOptimize(text);
    return rc == 0 && std::strcmp(text, kCorePath) == 0;
  };
}

// Reset mode of the default restore; the registration count must stay
// where it was (the seven defaults are removed and installed anew).
Call restore(int n) {
  return [n] { return TvRestoreWyncrestSettings(1) == 0 && TvGetConduitCount() == n + 7; };
}

Call count(int n) {
  return [n] { return TvGetConduitCount() == n; };
}

const std::vector<Family>& families() {
  static const std::vector<Family> all = {
      {"getter", {0, 10, 100}, conduits, getter, true},
      {"setter", {0, 10, 100}, conduits, setter, false},
      // The pair installs one registration more: 99 present keep it within
      // the list's capacity of 100.
      {"install_remove", {0, 10, 99}, conduits, installRemove, false},
      {"idlist", {0, 10, 100}, conduits, idList, true},
      {"ui_getter", {0, 10, 100}, modules, uiGetter, true},
      {"settings_getter", {0, 10, 100}, conduits, settingsGetter, true},
      // 93 beside the seven defaults fill the list's capacity of 100.
      {"restore", {0, 10, 93}, conduits, restore, false},
      {"listing", {10, 50, 100}, conduits, count, true},
  };
  return all;
}

// The environment of a family at a size: one per family, registry and
// size, so that no benchmark sees another's changes.
std::string envName(const char* family, RegistryKind kind, const std::string& size) {
  return std::string(family) + "_" + kindName(kind) + "_" + size;
}

Environment* prepare(benchmark::State& state, const std::string& name, RegistryKind kind,
                     const Population& population) {
  try {
    return &environment(name, kind, population);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

void timeCall(benchmark::State& state, const Call& call) {
  for (auto _ : state) {
    if (!call()) {
      state.SkipWithError("a call answered wrong");
      break;
    }
  }
}

// ---- the bare durable commit --------------------------------------------------

class BareDatabase {
 public:
  BareDatabase() {
    const std::string file = benchFolder() + "/bare.sqlite";
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      throw std::runtime_error("cannot open the bare database");
    run("PRAGMA journal_mode=WAL");
    run("PRAGMA synchronous=FULL");
    run("CREATE TABLE IF NOT EXISTS t(k INTEGER PRIMARY KEY, v BLOB NOT NULL)");
    begin_ = prepare("BEGIN IMMEDIATE");
    upsert_ = prepare("INSERT OR REPLACE INTO t(k, v) VALUES(?1, ?2)");
    commit_ = prepare("COMMIT");
  }
  ~BareDatabase() {
    sqlite3_finalize(begin_);
    sqlite3_finalize(upsert_);
    sqlite3_finalize(commit_);
    sqlite3_close(db_);
  }
  // One durable transaction writing one row; false when any step failed.
  bool commitOne(uint32_t value) { return commitRows(1, value); }
  // One durable transaction replacing `rows` rows.
  bool commitRows(int rows, uint32_t value) {
    bool ok = step(begin_);
    for (int k = 1; k <= rows; ++k) {
      sqlite3_bind_int(upsert_, 1, k);
      sqlite3_bind_blob(upsert_, 2, &value, sizeof value, SQLITE_TRANSIENT);
      ok = step(upsert_) && ok;
    }
    return step(commit_) && ok;
  }

 private:
  void run(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    return s;
  }
  static bool step(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

BareDatabase* bareDatabase(benchmark::State& state) {
  static BareDatabase* db = nullptr;
  try {
    if (!db) db = new BareDatabase;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  return db;
}

Call bareCommit(BareDatabase* db) {
  return [db] {
    static uint32_t value = 0;
    return db->commitOne(++value);
  };
}

// Passes every call to another registry and counts those that write. It
// gives no change stamp, so nothing is kept behind it between calls.
class WriteCounter : public platform::Registry {
 public:
  explicit WriteCounter(platform::Registry& inner) : inner_(inner) {}
  int writes = 0;
  long openKey(const char* p, uint32_t a, platform::RegKey* k) override {
    return inner_.openKey(p, a, k);
  }
  long createKey(const char* p, uint32_t a, platform::RegKey* k) override {
    ++writes;
    return inner_.createKey(p, a, k);
  }
  long enumKey(platform::RegKey k, uint32_t i, char* n, uint32_t* l) override {
    return inner_.enumKey(k, i, n, l);
  }
  long enumValue(platform::RegKey k, uint32_t i, char* n, uint32_t* l, uint32_t* t, uint8_t* d,
                 uint32_t* dl) override {
    return inner_.enumValue(k, i, n, l, t, d, dl);
  }
  long setValue(platform::RegKey k, const char* n, uint32_t t, const uint8_t* d,
                uint32_t dl) override {
    ++writes;
    return inner_.setValue(k, n, t, d, dl);
  }
  long deleteKey(platform::RegKey p, const char* s) override {
    ++writes;
    return inner_.deleteKey(p, s);
  }
  long deleteValue(platform::RegKey k, const char* n) override {
    ++writes;
    return inner_.deleteValue(k, n);
  }
  long closeKey(platform::RegKey k) override { return inner_.closeKey(k); }
  long beginUnit(bool w) override { return inner_.beginUnit(w); }
  long commitUnit() override { return inner_.commitUnit(); }
  void rollbackUnit() override { inner_.rollbackUnit(); }
  const char* location() const override { return inner_.location(); }

 private:
  platform::Registry& inner_;
};

// ---- alternating blocks ---------------------------------------------------------

// One side of a comparison: a call and the environment it runs on (none for
// the bare commit).
struct Side {
  const char* label;
  Environment* env;
  Call call;
  // When set, put behind the seam instead of the environment's registry
  // (one in front of it).
  platform::Registry* front = nullptr;
};

void activate(const Side& side) {
  if (side.front)
    platform::substituteRegistry(side.front);
  else if (side.env)
    side.env->activate();
}

double seconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each iteration runs one block of every side in turn. Counters: the
// per-call time of each side (<label>_us, median over the blocks) and each
// side's ratio to the first (<label>_ratio, median of the blocks' ratios).
void alternate(benchmark::State& state, std::vector<Side>& sides) {
  constexpr double kBlockSeconds = 0.002;
  // Calls per block: enough for the first side to take a block's time.
  activate(sides[0]);
  int perBlock = 0;
  const double start = seconds();
  do {
    if (!sides[0].call()) return state.SkipWithError("a call answered wrong");
    ++perBlock;
  } while (seconds() - start < kBlockSeconds);

  std::vector<std::vector<double>> perCall(sides.size());
  std::vector<std::vector<double>> ratios(sides.size());
  for (auto _ : state) {
    double total = 0;
    std::vector<double> block(sides.size());
    for (size_t s = 0; s < sides.size(); ++s) {
      activate(sides[s]);
      const double t0 = seconds();
      for (int i = 0; i < perBlock; ++i)
        if (!sides[s].call()) return state.SkipWithError("a call answered wrong");
      block[s] = (seconds() - t0) / perBlock;
      total += block[s] * perBlock;
      perCall[s].push_back(block[s]);
      ratios[s].push_back(block[s] / block[0]);
    }
    state.SetIterationTime(total);
  }
  for (size_t s = 0; s < sides.size(); ++s) {
    state.counters[std::string(sides[s].label) + "_us"] = median(perCall[s]) * 1e6;
    if (s > 0) state.counters[std::string(sides[s].label) + "_ratio"] = median(ratios[s]);
  }
  state.counters["calls_per_block"] = perBlock;
}

void registerAlternating(const std::string& name,
                         std::function<std::vector<Side>(benchmark::State&)> make) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [make](benchmark::State& state) {
                                 std::vector<Side> sides = make(state);
                                 if (sides.empty()) return;
                                 alternate(state, sides);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

// ---- registration -----------------------------------------------------------

void registerFamilies() {
  for (const Family& f : families()) {
    for (int n : f.sizes) {
      const std::string size = std::to_string(n);
      for (RegistryKind kind : kKinds) {
        const std::string name = std::string(f.name) + "/" + kindName(kind) + "/" + size;
        const std::string env = envName(f.name, kind, size);
        const Population population = f.population(n);
        const auto make = f.make;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [=](benchmark::State& state) {
                                       if (!prepare(state, env, kind, population)) return;
                                       timeCall(state, make(n));
                                     })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
      }
      // The hive against the in-memory registry, block by block.
      const auto make = f.make;
      const auto population = f.population;
      const std::string family = f.name;
      registerAlternating("pair/" + family + "/" + size, [=](benchmark::State& state) {
        std::vector<Side> sides;
        Environment* hive = prepare(state, envName(family.c_str(), RegistryKind::kHive, size),
                                    RegistryKind::kHive, population(n));
        Environment* memory =
            hive ? prepare(state, envName(family.c_str(), RegistryKind::kMemory, size),
                           RegistryKind::kMemory, population(n))
                 : nullptr;
        if (!memory) return sides;
        sides.push_back({"memory", memory, make(n)});
        sides.push_back({"hive", hive, make(n)});
        return sides;
      });
    }
  }
}

// A registry without a change stamp in front of an environment's, one per
// environment for the whole run.
platform::Registry* frontOf(Environment& env) {
  static std::map<Environment*, std::unique_ptr<WriteCounter>> fronts;
  std::unique_ptr<WriteCounter>& front = fronts[&env];
  if (!front) front = std::make_unique<WriteCounter>(env.registry());
  return front.get();
}

// The listing with 10,000 keys elsewhere in the hive.
void registerUnrelatedKeys() {
  const Population population{100, 0, 10000};
  for (RegistryKind kind : kKinds) {
    const std::string name = std::string("listing/") + kindName(kind) + "/100+10000keys";
    const std::string env = envName("listing", kind, "100+10000keys");
    benchmark::RegisterBenchmark(name.c_str(),
                                 [=](benchmark::State& state) {
                                   if (!prepare(state, env, kind, population)) return;
                                   timeCall(state, count(100));
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    // Growth of a new listing on one registry: 10, 50 and 100 registrations
    // and 100 with the unrelated keys, block by block, each behind a
    // registry that gives no change stamp, so that every call walks the
    // registrations anew (the cost of the first call after another
    // program's change).
    registerAlternating(
        std::string("sweep/listing/") + kindName(kind), [=](benchmark::State& state) {
          std::vector<Side> sides;
          static const char* const labels[] = {"n10", "n50", "n100"};
          const int sizes[] = {10, 50, 100};
          for (int i = 0; i < 3; ++i) {
            Environment* e = prepare(state, envName("listing", kind, std::to_string(sizes[i])),
                                     kind, conduits(sizes[i]));
            if (!e) return std::vector<Side>{};
            sides.push_back({labels[i], e, count(sizes[i]), frontOf(*e)});
          }
          Environment* e = prepare(state, env, kind, population);
          if (!e) return std::vector<Side>{};
          sides.push_back({"n100u", e, count(100), frontOf(*e)});
          return sides;
        });
  }
}

void registerBareCommit() {
  benchmark::RegisterBenchmark("bare_commit/sqlite/1",
                               [](benchmark::State& state) {
                                 if (BareDatabase* db = bareDatabase(state))
                                   timeCall(state, bareCommit(db));
                               })
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  // The setter on the hive against the bare commit, block by block.
  for (int n : {10, 100}) {
    registerAlternating("pair/setter_bare/" + std::to_string(n), [n](benchmark::State& state) {
      std::vector<Side> sides;
      BareDatabase* db = bareDatabase(state);
      Environment* hive =
          db ? prepare(state, envName("setter", RegistryKind::kHive, std::to_string(n)),
                       RegistryKind::kHive, conduits(n))
             : nullptr;
      if (!hive) return sides;
      sides.push_back({"bare", nullptr, bareCommit(db)});
      sides.push_back({"setter", hive, setter(n)});
      return sides;
    });
  }
}

// ---- the floor -----------------------------------------------------------------

// What a by-creator getter cannot do without: take the call's lock, check
// the shared change counter, find the registration by a hash lookup and
// copy one value.
Call floorCall() {
  struct Floor {
    std::mutex gate;
    platform::ChangeCounter counter;
    std::unordered_map<uint32_t, int32_t> registrations;
  };
  static Floor* floor = [] {
    auto* f = new Floor;
    f->counter.open(benchFolder() + "/floor-tvgen");
    for (int i = 0; i < 100; ++i) {
      uint32_t id = 0;
      TvConvertStringToCreatorID(conduitCreator(i).c_str(), &id);
      f->registrations[id] = i % 5;
    }
    return f;
  }();
  uint32_t last = 0;
  TvConvertStringToCreatorID(lastConduit(100).c_str(), &last);
  return [last] {
    std::lock_guard<std::mutex> lock(floor->gate);
    if (floor->counter.read() == platform::ChangeCounter::kNone) return false;
    const auto it = floor->registrations.find(last);
    if (it == floor->registrations.end()) return false;
    int32_t value = it->second;
    benchmark::DoNotOptimize(value);
    return value == 99 % 5;
  };
}

// The by-creator getter, the desktop-module getter and the listing at 100
// against the floor, block by block.
void registerFloor() {
  for (const Family& f : families()) {
    const std::string family = f.name;
    if (family != "getter" && family != "ui_getter" && family != "listing") continue;
    const auto make = f.make;
    const auto population = f.population;
    registerAlternating("pair/floor_" + family + "/100", [=](benchmark::State& state) {
      std::vector<Side> sides;
      Environment* hive = prepare(state, envName(family.c_str(), RegistryKind::kHive, "100"),
                                  RegistryKind::kHive, population(100));
      if (!hive) return sides;
      sides.push_back({"floor", nullptr, floorCall()});
      sides.push_back({"hive", hive, make(100)});
      return sides;
    });
  }
}

// ---- the restore against one commit of its rows ------------------------------

// The rows one reset restore writes at `n` registrations beside the
// defaults: every key created or deleted and every value set or deleted.
int restoreRows(benchmark::State& state, int n) {
  Environment* memory = prepare(state, envName("restore", RegistryKind::kMemory, std::to_string(n)),
                                RegistryKind::kMemory, conduits(n));
  if (!memory) return 0;
  WriteCounter counter(memory->registry());
  platform::Registry* previous = platform::substituteRegistry(&counter);
  const bool ok = restore(n)();
  platform::substituteRegistry(previous);
  return ok ? counter.writes : 0;
}

void registerRestoreRows() {
  for (int n : {10, 93}) {
    registerAlternating("pair/restore_bare/" + std::to_string(n), [n](benchmark::State& state) {
      std::vector<Side> sides;
      BareDatabase* db = bareDatabase(state);
      const int rows = db ? restoreRows(state, n) : 0;
      Environment* hive =
          rows > 0 ? prepare(state, envName("restore", RegistryKind::kHive, std::to_string(n)),
                             RegistryKind::kHive, conduits(n))
                   : nullptr;
      if (!hive) return sides;
      state.counters["rows"] = rows;
      sides.push_back({"bare", nullptr, [db, rows] {
                         static uint32_t value = 0;
                         return db->commitRows(rows, ++value);
                       }});
      sides.push_back({"restore", hive, restore(n)});
      return sides;
    });
  }
}

// ---- the heap over 100,000 calls ---------------------------------------------

// Runs `call` 100,000 times after a warm-up and reports what the heap held
// after 10,000 and after 100,000 calls, relative to the end of the warm-up.
void heapRun(benchmark::State& state, const Call& call) {
  constexpr int kWarmUp = 1000;
  constexpr int kFirst = 10000;
  constexpr int kTotal = 100000;
  for (auto _ : state) {
    for (int i = 0; i < kWarmUp; ++i)
      if (!call()) return state.SkipWithError("a call answered wrong");
    const HeapSnapshot start = heapSnapshot();
    HeapSnapshot at10k;
    for (int i = 1; i <= kTotal; ++i) {
      if (!call()) return state.SkipWithError("a call answered wrong");
      if (i == kFirst) at10k = heapSnapshot();
    }
    const HeapSnapshot at100k = heapSnapshot();
    state.counters["calls"] = kTotal;
    state.counters["new_live_10k"] = static_cast<double>(at10k.liveBytes - start.liveBytes);
    state.counters["new_live_100k"] = static_cast<double>(at100k.liveBytes - start.liveBytes);
    state.counters["heap_in_use_10k"] = static_cast<double>(at10k.mallocInUse - start.mallocInUse);
    state.counters["heap_in_use_100k"] =
        static_cast<double>(at100k.mallocInUse - start.mallocInUse);
    state.counters["allocs_per_call"] =
        static_cast<double>(at100k.allocations - start.allocations) / kTotal;
  }
}

// Every family but the restore (whose 100,000 calls would take hours on
// the hive) at its largest size, each in an environment of its own.
void registerHeap() {
  for (const Family& f : families()) {
    if (std::strcmp(f.name, "restore") == 0) continue;
    const int n = f.sizes.back();
    for (RegistryKind kind : kKinds) {
      const std::string name = std::string("heap/") + kindName(kind) + "/" + f.name;
      const std::string env =
          envName((std::string("heap_") + f.name).c_str(), kind, std::to_string(n));
      const Population population = f.population(n);
      const auto make = f.make;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [=](benchmark::State& state) {
                                     if (!prepare(state, env, kind, population)) return;
                                     heapRun(state, make(n));
                                   })
          ->Iterations(1)
          ->Repetitions(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  tolvane::bench::registerFamilies();
  tolvane::bench::registerUnrelatedKeys();
  tolvane::bench::registerBareCommit();
  tolvane::bench::registerFloor();
  tolvane::bench::registerRestoreRows();
  tolvane::bench::registerHeap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("bench_folder", tolvane::bench::benchFolder());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
