// The restore is one unit: a reset whose registry fails at any point, with
// any of the errors a failing disk or database gives, reports it, leaves no
// key open and leaves the configuration exactly as it was. This is the
// fault loop over the reset on the real registry too (the storage-fault
// tests leave the reset to it there).
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "defaults/restore_fixture.h"
#include "platform/memory/memory_registry.h"
#include "support/faulty_registry.h"
#if defined(_WIN32)
#include "platform/win32/win32_registry.h"
#include "support/win32_native_registry.h"
#endif

namespace tolvane::test {
namespace {

using RestoreAtomicity = RestoreTest;

// A configuration a reset has to change in every way: keys to remove, keys
// to create, values to overwrite, values to leave alone. Kept small, since
// the test below runs a whole reset once for every registry function of one.
void prepareLivedInConfiguration() {
  ASSERT_EQ(0, TvInstallCreator("cldr", 0));
  ASSERT_EQ(0, TvSetCreatorPriority("cldr", 7));
  ASSERT_EQ(0, TvSetCreatorUser("cldr", "someone"));
  ASSERT_EQ(0, UiInstallCreator("cldr"));
  ASSERT_EQ(0, UiSetCreatorModule("cldr", "mine.dll"));
  ASSERT_EQ(0, TvInstallCreator("zzzz", 0));
  putDword("Component9", "Creator", fourCc("cnts"));
  ASSERT_EQ(0, TvSetCorePath("/data/old"));
  ASSERT_EQ(0, TvSetBackupConduit("mine.dll"));
  ASSERT_EQ(0, TvSetComPort(0, "COM3"));
  putText("Notebook", "drag0", "mine");
  putDword("Preferences", "Private", 0);
}

// The whole of the real registry, as an export (the product key is compared
// on every registry).
std::string wholeRegistry(RegistryKind kind) {
#if defined(_WIN32)
  if (kind == RegistryKind::kNative) return nativeExport("");
#endif
  (void)kind;
  return {};
}

// The registry's keys the library left open (the hive has no count).
size_t openKeys(platform::Registry& r, RegistryKind kind) {
#if defined(_WIN32)
  if (kind == RegistryKind::kNative) return platform::win32OpenKeys(r);
#endif
  (void)kind;
  auto* m = dynamic_cast<platform::MemoryRegistry*>(&r);
  return m ? m->openHandles() : 0;
}

// The storage errors the faults rotate through.
constexpr long kStorageErrors[] = {platform::kRegWriteFault, platform::kRegReadFault,
                                   platform::kRegLockViolation, platform::kRegNotEnoughMemory,
                                   platform::kRegBadDatabase};

// The step from fault point k to the next. Every point on our own
// registries; on the real registry, where a registry function costs a
// round trip to the registry's server, every one of the first 40 (the
// reads and the first writes) and of the last 10 (the commit), and some 40
// spread over the rest, unless TOLVANE_FAULT_EVERY_POINT=1 (the full tier).
int64_t stepAfter(RegistryKind kind, int64_t k, int64_t functions) {
  const char* every = std::getenv("TOLVANE_FAULT_EVERY_POINT");
  if (kind != RegistryKind::kNative || functions <= 300 || (every && *every == '1')) return 1;
  const int64_t lastStretch = functions - 10, stride = (functions - 50) / 40;
  return k < 40 || k >= lastStretch ? 1 : std::min(stride, lastStretch - k);
}

TEST_P(RestoreAtomicity, AResetThatFailsAtAnyRegistryFunctionLeavesEverythingAsItWas) {
  // What the reset stores when nothing fails, and how many registry
  // functions it takes.
  platform::Registry& clean = useFreshRegistry();
  prepareLivedInConfiguration();
  int64_t functions = 0;
  {
    FaultyRegistry counting(clean);
    ScopedRegistry use(&counting);
    ASSERT_EQ(0, TvRestoreWyncrestSettings(1));
    functions = counting.calls();
  }
  const Dump afterReset = dumpProductKey();

  platform::Registry& r = useFreshRegistry();
  prepareLivedInConfiguration();
  const Dump before = dumpProductKey();
  const std::string wholeBefore = wholeRegistry(GetParam());
  ASSERT_NE(before, afterReset);

  int64_t k = 1, tried = 0;
  for (;; k += stepAfter(GetParam(), k, functions), ++tried) {
    FaultyRegistry faulty(r);
    const long error = kStorageErrors[k % std::size(kStorageErrors)];
    faulty.failNth(k, error);
    int32_t rc = 0;
    {
      ScopedRegistry use(&faulty);
      rc = TvRestoreWyncrestSettings(1);
    }
    if (!faulty.fired()) {
      // k is past the last registry function of a reset: this one went through.
      EXPECT_EQ(0, rc);
      break;
    }
    ASSERT_LT(rc, 0) << "registry function " << k << " failed with " << error;
    ASSERT_EQ(0u, openKeys(r, GetParam())) << "registry function " << k;
    const Dump now = dumpProductKey();
    ASSERT_EQ(before, now) << "registry function " << k << "\n" << describe(now);
    ASSERT_EQ(wholeBefore, wholeRegistry(GetParam())) << "registry function " << k;
  }
  // The reset went through where the clean one ended (a reset makes
  // thousands of registry functions).
  EXPECT_EQ(functions + 1, k);
  EXPECT_GT(functions, 1000);
  std::printf("[reliability] restore fault points %lld of %lld\n", static_cast<long long>(tried),
              static_cast<long long>(functions));
  EXPECT_EQ(afterReset, dumpProductKey());
}

TOLVANE_ON_EVERY_REGISTRY(RestoreAtomicity);

}  // namespace
}  // namespace tolvane::test
