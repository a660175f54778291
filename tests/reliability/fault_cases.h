// The calls the fault tests make fail at every point: one of each kind of
// export that writes (installs, value writes, settings, removals, restores,
// a registry-file import), the configuration they run on, and a fresh
// registry of one kind behind the seam.
#pragma once

#include <tolvane/tolvane.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reliability/hive_check.h"
#include "support/registry_fixture.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {

struct FaultCase {
  const char* name;
  std::function<int32_t()> call;
  int32_t cleanResult;  // the call's result when nothing fails
  // Past the first 300 fault points, every stride-th (a reset makes some
  // 14,000 registry functions; the restore's own atomicity test fails each
  // one of them). TOLVANE_FAULT_EVERY_POINT=1 tries every point here too.
  int64_t stride = 1;
};
const std::vector<FaultCase>& faultCases();
// The step from fault point k to the next one tried.
int64_t strideOf(const FaultCase& c, int64_t k);

// A configuration the calls have something to change in: the defaults,
// changed here and there, a few registrations of our own, and one creator
// under two keys. Fails the test (fatally) when it cannot be made.
void livedIn();

// A conduit block with all seven texts.
TvMemHandle fullBlock(const char* creator, int32_t type);

// A fresh registry of one kind behind the seam for a test's length.
class FreshRegistry {
 public:
  explicit FreshRegistry(test::RegistryKind kind)
      : kind_(kind),
        registry_(test::makeRegistry(kind, dir_)),
        previous_(platform::substituteRegistry(registry_.get())) {}
  ~FreshRegistry() { platform::substituteRegistry(previous_); }
  platform::Registry& reg() { return *registry_; }
  bool onHive() const { return kind_ == test::RegistryKind::kHive; }
  bool onNative() const { return kind_ == test::RegistryKind::kNative; }
  std::string hivePath() const { return dir_.file("hkcu.sqlite"); }
  // The whole registry; on the real one, the product's vendor key (the rest
  // of the user's registry is compared by wholeExport).
  Tree dump() {
    Tree t;
    std::string why;
    EXPECT_TRUE(dumpTree(*registry_, &t, &why, onNative() ? "Software\\Tarvenco" : "")) << why;
    return t;
  }
  // A full export of the real registry (all of HKEY_CURRENT_USER), read
  // straight from it; on our own registries the dump above is the whole.
  std::string wholeExport();
#if !defined(_WIN32)
  // What another program opening the hive file sees.
  Tree dumpFile() {
    Tree t;
    std::string why;
    EXPECT_TRUE(dumpHiveFile(hivePath(), &t, &why)) << why;
    return t;
  }
#endif
  // Keys the library left open.
  size_t openKeys();

 private:
  test::RegistryKind kind_;
  test::TempDir dir_;
  std::unique_ptr<platform::Registry> registry_;
  platform::Registry* previous_;
};

}  // namespace tolvane::reliability
