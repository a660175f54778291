// What the hive's checks of a read-only call cost: reading the shared change
// counter from its mapped page and the other ways of reading it that cannot
// fault when another program cuts the file short (a read(2) of the page, a
// read of the process's own memory through process_vm_readv), the coarse
// clock that bounds how long the counter is trusted, and a read-only call
// on a hive run as on a local disk, as on a file system shared between
// machines (SQLite asked at every call), and on a backup copy read where it
// lies (in rollback-journal mode, with no counter beside it until a write).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <time.h>
#include <tolvane/tolvane.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench_env.h"
#include "platform/hive/change_counter.h"
#include "platform/hive/hive_copy.h"
#include "platform/hive/sqlite_hive.h"

namespace tolvane::bench {
namespace {

std::string counterFile() {
  return benchFolder() + "/counter-bench-tvgen";
}

void mappedRead(benchmark::State& state) {
  platform::ChangeCounter c;
  if (c.open(counterFile()) != 0) return state.SkipWithError("no counter");
  for (auto _ : state) benchmark::DoNotOptimize(c.read());
}

void preadRead(benchmark::State& state) {
  platform::ChangeCounter c;
  if (c.open(counterFile()) != 0) return state.SkipWithError("no counter");
  const int fd = ::open(counterFile().c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t v = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pread(fd, &v, sizeof v, 0));
    benchmark::DoNotOptimize(v);
  }
  ::close(fd);
}

void processVmRead(benchmark::State& state) {
  const int fd = ::open(counterFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || posix_fallocate(fd, 0, 4096) != 0) return state.SkipWithError("no counter");
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  uint64_t v = 0;
  for (auto _ : state) {
    iovec local{&v, sizeof v}, remote{page, sizeof v};
    benchmark::DoNotOptimize(process_vm_readv(getpid(), &local, 1, &remote, 1, 0));
    benchmark::DoNotOptimize(v);
  }
  munmap(page, 4096);
  ::close(fd);
}

void coarseClock(benchmark::State& state) {
  timespec ts{};
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    benchmark::DoNotOptimize(ts);
  }
}

// TvGetCorePath on a hive of its own, opened in the given sharing mode.
void settingsGetter(benchmark::State& state, const char* sharing) {
  Environment* env = nullptr;
  try {
    setenv("TOLVANE_HIVE_SHARING", sharing, 1);
    env = &environment(std::string("sharing_") + sharing, RegistryKind::kHive, Population{});
    unsetenv("TOLVANE_HIVE_SHARING");
  } catch (const std::exception& e) {
    unsetenv("TOLVANE_HIVE_SHARING");
    return state.SkipWithError(e.what());
  }
  env->activate();
  for (auto _ : state) {
    char text[260];
    int32_t size = sizeof text;
    if (TvGetCorePath(text, &size) != 0) return state.SkipWithError("getter failed");
    benchmark::DoNotOptimize(text);
  }
}

// TvGetCorePath on a backup copy of a hive, opened where it lies.
void copyGetter(benchmark::State& state) {
  static std::unique_ptr<platform::Registry> copy;
  if (!copy) {
    try {
      environment("copy_source", RegistryKind::kHive, Population{}).activate();
    } catch (const std::exception& e) {
      return state.SkipWithError(e.what());
    }
    const std::string file = benchFolder() + "/copy.sqlite";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return state.SkipWithError("cannot make the copy");
    ::close(fd);
    bool copyError = false;
    const std::string failed =
        platform::backUpHive(benchFolder() + "/copy_source.sqlite", file, &copyError);
    if (!failed.empty()) return state.SkipWithError(failed.c_str());
    copy = platform::makeSqliteHive(file);
  }
  platform::substituteRegistry(copy.get());
  for (auto _ : state) {
    char text[260];
    int32_t size = sizeof text;
    if (TvGetCorePath(text, &size) != 0) return state.SkipWithError("getter failed");
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(mappedRead)->Name("counter/mapped_read");
BENCHMARK(preadRead)->Name("counter/pread");
BENCHMARK(processVmRead)->Name("counter/process_vm_readv");
BENCHMARK(coarseClock)->Name("counter/coarse_clock");
BENCHMARK_CAPTURE(settingsGetter, local, "local")->Name("sharing/settings_getter/local");
BENCHMARK_CAPTURE(settingsGetter, network, "network")->Name("sharing/settings_getter/network");
BENCHMARK(copyGetter)->Name("sharing/settings_getter/backup_copy");

}  // namespace
}  // namespace tolvane::bench
