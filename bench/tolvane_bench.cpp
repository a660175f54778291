// The library's benchmarks: each family of exports at several sizes on the
// persistent hive and on the in-memory registry in the same run, the
// listing with and without unrelated keys, a setter against a bare durable
// SQLite commit, and the heap over 100,000 calls. Every timed call checks
// its result; a wrong answer stops the benchmark with an error instead of
// timing it.
//
// Names: <family>/<registry>/<registrations>, e.g. getter/hive/100. The
// figures and the targets are worked out from the JSON output by
// bench/report.py.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <tolvane/tolvane.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_env.h"
#include "heap_count.h"

namespace tolvane::bench {
namespace {

constexpr RegistryKind kKinds[] = {RegistryKind::kHive, RegistryKind::kMemory};

// A creator that is never installed by the filling.
constexpr char kSpareCreator[] = "zz00";

// The registration a by-creator call names: the last one listed, so the
// manager's search walks the whole list. With no registrations, one that is
// not registered (the call then answers TVERR_BAD_CREATOR).
std::string lastConduit(int n) {
  return conduitCreator(n > 0 ? n - 1 : 0);
}
std::string lastModule(int n) {
  return moduleCreator(n > 0 ? n - 1 : 0);
}

std::string label(const char* family, RegistryKind kind, const std::string& size) {
  return std::string(family) + "/" + kindName(kind) + "/" + size;
}

// Sets up the environment; false (with the benchmark stopped) on failure.
Environment* prepare(benchmark::State& state, const std::string& name, RegistryKind kind,
                     const Population& population) {
  try {
    return &environment(name, kind, population);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

bool expect(benchmark::State& state, bool ok, const char* what) {
  if (!ok) state.SkipWithError(what);
  return ok;
}

// ---- the families ----------------------------------------------------------

void getter(benchmark::State& state, int n) {
  const std::string creator = lastConduit(n);
  const int32_t wantRc = n > 0 ? 0 : TVERR_BAD_CREATOR;
  const int32_t wantValue = n > 0 ? (n - 1) % 5 : -1;
  for (auto _ : state) {
    int32_t value = -1;
    const int32_t rc = TvGetCreatorPriority(creator.c_str(), &value);
    if (!expect(state, rc == wantRc && value == wantValue, "TvGetCreatorPriority answered wrong"))
      break;
    benchmark::DoNotOptimize(value);
  }
}

void setter(benchmark::State& state, int n) {
  const std::string creator = lastConduit(n);
  const int32_t wantRc = n > 0 ? 0 : TVERR_BAD_CREATOR;
  int32_t written = 0;
  for (auto _ : state) {
    written = (written + 1) & 7;
    if (!expect(state, TvSetCreatorPriority(creator.c_str(), written) == wantRc,
                "TvSetCreatorPriority answered wrong"))
      break;
  }
  int32_t back = -1;
  if (n > 0 && TvGetCreatorPriority(creator.c_str(), &back) == 0 && back != written)
    state.SkipWithError("the last priority written did not read back");
  // Leave the registration as the filling made it.
  if (n > 0) TvSetCreatorPriority(creator.c_str(), (n - 1) % 5);
}

void installRemove(benchmark::State& state, int n) {
  for (auto _ : state) {
    if (!expect(state, TvInstallCreator(kSpareCreator, 0) == 0, "TvInstallCreator failed")) break;
    if (!expect(state, TvRemoveConduitByCreatorID(kSpareCreator) == 1,
                "TvRemoveConduitByCreatorID did not remove one key"))
      break;
  }
  expect(state, TvGetConduitCount() == n, "the pair changed the registration count");
}

void idList(benchmark::State& state, int n) {
  CreatorListEntry list[100];
  for (auto _ : state) {
    int32_t size = 100;
    const int32_t rc = TvGetCreatorIDList(list, &size);
    if (!expect(state, rc == 0 && size == n, "TvGetCreatorIDList answered wrong")) break;
    benchmark::DoNotOptimize(list);
  }
  for (int i = 0; i < n; ++i) {
    if (list[i].creator[0] != 'b' || list[i].kind > 1) {
      state.SkipWithError("TvGetCreatorIDList listed an unexpected entry");
      break;
    }
  }
}

void uiGetter(benchmark::State& state, int n) {
  const std::string creator = lastModule(n);
  const std::string want = moduleText(n > 0 ? n - 1 : 0);
  const int32_t wantRc = n > 0 ? 0 : TVERR_BAD_CREATOR;
  char text[64];
  for (auto _ : state) {
    int32_t size = sizeof text;
    const int32_t rc = UiGetCreatorModule(creator.c_str(), text, &size);
    if (!expect(state, rc == wantRc && (rc != 0 || want == text), "UiGetCreatorModule wrong"))
      break;
    benchmark::DoNotOptimize(text);
  }
}

void settingsGetter(benchmark::State& state, int) {
  char text[260];
  for (auto _ : state) {
    int32_t size = sizeof text;
    const int32_t rc = TvGetCorePath(text, &size);
    if (!expect(state, rc == 0 && std::strcmp(text, kCorePath) == 0, "TvGetCorePath wrong")) break;
    benchmark::DoNotOptimize(text);
  }
}

// Reset mode of the default restore. `n` counts the registrations beside
// the seven defaults the restore reinstalls.
void restore(benchmark::State& state, int n) {
  for (auto _ : state) {
    if (!expect(state, TvRestoreWyncrestSettings(1) == 0, "TvRestoreWyncrestSettings failed"))
      break;
  }
  expect(state, TvGetConduitCount() == n + 7, "the restore left another registration count");
}

void count(benchmark::State& state, int n) {
  for (auto _ : state) {
    if (!expect(state, TvGetConduitCount() == n, "TvGetConduitCount answered wrong")) break;
  }
}

// ---- registration -----------------------------------------------------------

using Body = void (*)(benchmark::State&, int);

struct Family {
  const char* name;
  Body body;
  std::vector<int> sizes;
  // The filling for size n.
  Population (*population)(int n);
};

Population conduits(int n) {
  return Population{n, 0, 0};
}
Population modules(int n) {
  return Population{0, n, 0};
}

void registerFamily(const Family& f) {
  for (int n : f.sizes) {
    for (RegistryKind kind : kKinds) {
      const std::string name = label(f.name, kind, std::to_string(n));
      const Population population = f.population(n);
      const Body body = f.body;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [=](benchmark::State& state) {
                                     std::string env = name;
                                     for (char& c : env)
                                       if (c == '/') c = '_';
                                     if (!prepare(state, env, kind, population)) return;
                                     body(state, n);
                                   })
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

// The listing with 10,000 keys elsewhere in the hive.
void registerListingWithUnrelatedKeys() {
  for (RegistryKind kind : kKinds) {
    const std::string name = label("listing", kind, "100+10000keys");
    benchmark::RegisterBenchmark(name.c_str(),
                                 [=](benchmark::State& state) {
                                   std::string env = "listing_unrelated_";
                                   env += kindName(kind);
                                   if (!prepare(state, env, kind, Population{100, 0, 10000}))
                                     return;
                                   count(state, 100);
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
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
    upsert_ = prepare("INSERT OR REPLACE INTO t(k, v) VALUES(1, ?1)");
    commit_ = prepare("COMMIT");
  }
  ~BareDatabase() {
    sqlite3_finalize(begin_);
    sqlite3_finalize(upsert_);
    sqlite3_finalize(commit_);
    sqlite3_close(db_);
  }
  // One durable transaction writing one row; false when any step failed.
  bool commitOne(uint32_t value) {
    bool ok = step(begin_);
    sqlite3_bind_blob(upsert_, 1, &value, sizeof value, SQLITE_TRANSIENT);
    ok = step(upsert_) && ok;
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

void bareCommit(benchmark::State& state) {
  static BareDatabase* db = nullptr;
  try {
    if (!db) db = new BareDatabase;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  uint32_t value = 0;
  for (auto _ : state) {
    if (!expect(state, db->commitOne(++value), "bare commit failed")) break;
  }
}

// ---- the heap over 100,000 calls ---------------------------------------------

// Runs `call` 100,000 times after a warm-up and reports what the heap held
// after 10,000 and after 100,000 calls, relative to the end of the warm-up.
void heapRun(benchmark::State& state, const std::function<bool()>& call) {
  constexpr int kWarmUp = 1000;
  constexpr int kFirst = 10000;
  constexpr int kTotal = 100000;
  for (auto _ : state) {
    for (int i = 0; i < kWarmUp; ++i)
      if (!expect(state, call(), "a call answered wrong")) return;
    const HeapSnapshot start = heapSnapshot();
    HeapSnapshot at10k;
    for (int i = 1; i <= kTotal; ++i) {
      if (!expect(state, call(), "a call answered wrong")) return;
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

void registerHeap() {
  struct Case {
    const char* call;
    std::function<bool()> run;
  };
  // 99 registrations (the install/remove case adds the 100th) and 100
  // desktop modules.
  static const std::string creator = lastConduit(99);
  static const std::string module = lastModule(100);
  static int32_t written = 0;
  const Case cases[] = {
      {"getter",
       [] {
         int32_t v = -1;
         return TvGetCreatorPriority(creator.c_str(), &v) == 0 && v == 98 % 5;
       }},
      {"setter",
       [] { return TvSetCreatorPriority(creator.c_str(), (written = (written + 1) & 7)) == 0; }},
      {"install_remove",
       [] {
         return TvInstallCreator(kSpareCreator, 0) == 0 &&
                TvRemoveConduitByCreatorID(kSpareCreator) == 1;
       }},
      {"idlist",
       [] {
         CreatorListEntry list[100];
         int32_t size = 100;
         return TvGetCreatorIDList(list, &size) == 0 && size == 99;
       }},
      {"ui_getter",
       [] {
         char text[64];
         int32_t size = sizeof text;
         return UiGetCreatorModule(module.c_str(), text, &size) == 0;
       }},
      {"settings_getter",
       [] {
         char text[260];
         int32_t size = sizeof text;
         return TvGetCorePath(text, &size) == 0;
       }},
  };
  for (RegistryKind kind : kKinds) {
    for (const Case& c : cases) {
      const std::string name = label("heap", kind, c.call);
      const std::function<bool()> run = c.run;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [=](benchmark::State& state) {
                                     std::string env = "heap_";
                                     env += kindName(kind);
                                     if (!prepare(state, env, kind, Population{99, 100, 0})) return;
                                     heapRun(state, run);
                                   })
          ->Iterations(1)
          ->Repetitions(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

void registerAll() {
  const std::vector<int> sizes = {0, 10, 100};
  registerFamily({"getter", getter, sizes, conduits});
  registerFamily({"setter", setter, sizes, conduits});
  // The pair installs one registration more: 99 present keep it within the
  // list's capacity of 100.
  registerFamily({"install_remove", installRemove, {0, 10, 99}, conduits});
  registerFamily({"idlist", idList, sizes, conduits});
  registerFamily({"ui_getter", uiGetter, sizes, modules});
  registerFamily({"settings_getter", settingsGetter, sizes, conduits});
  // 93 beside the seven defaults fill the list's capacity of 100.
  registerFamily({"restore", restore, {0, 10, 93}, conduits});
  registerFamily({"listing", count, {10, 50, 100}, conduits});
  registerListingWithUnrelatedKeys();
  benchmark::RegisterBenchmark("bare_commit/sqlite/1", bareCommit)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  registerHeap();
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  tolvane::bench::registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("bench_folder", tolvane::bench::benchFolder());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
