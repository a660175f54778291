// Storage faults at every point of a call: for each kind of export, the
// registry is made to fail its 1st, 2nd, ... registry function (with the
// errors a failing disk or database gives) until the call runs through.
// Every failed call returns a negative code, leaves no key open and leaves
// the whole registry, in memory and in the hive file, exactly as before. On
// Windows the same runs on the real registry, where the undo log is what
// puts a failed call back; there the product's keys are compared at every
// point and a full export of the user's registry once for each call.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "reliability/fault_cases.h"
#include "reliability/hive_check.h"
#include "support/faulty_registry.h"
#include "support/registry_fixture.h"

namespace tolvane::reliability {
namespace {

using test::RegistryKind;

// The storage errors the faults rotate through.
constexpr long kStorageErrors[] = {platform::kRegWriteFault, platform::kRegReadFault,
                                   platform::kRegLockViolation, platform::kRegNotEnoughMemory,
                                   platform::kRegBadDatabase};

class StorageFault : public testing::TestWithParam<std::tuple<RegistryKind, size_t>> {
 protected:
  FreshRegistry r_{std::get<0>(GetParam())};
};

std::string kindName(RegistryKind kind) {
  return test::registryKindName(testing::TestParamInfo<RegistryKind>(kind, 0));
}

// The step from fault point k to the next: strideOf, and on the real
// registry (a round trip to the registry's server for every function) some
// 90 points of a call longer than 300: every one of the first 50 and of the
// last 10, some 30 spread over the rest (the restore's own atomicity test
// tries more). TOLVANE_FAULT_EVERY_POINT=1 tries every point there too.
int64_t stepOnRegistry(const FaultCase& c, bool native, int64_t k, int64_t functions) {
  const char* every = std::getenv("TOLVANE_FAULT_EVERY_POINT");
  if (!native || functions <= 300 || (every && *every == '1')) return strideOf(c, k);
  const int64_t lastStretch = functions - 10, stride = (functions - 60) / 30;
  return k < 50 || k >= lastStretch ? 1 : std::min(stride, lastStretch - k);
}

// The registry functions the call makes when nothing fails, counted on the
// real registry, which is then cleared and lived in anew.
int64_t functionsOnNative(const FaultCase& c, FreshRegistry& r) {
  test::FaultyRegistry counting(r.reg());
  {
    UseRegistry use(&counting);
    c.call();
  }
#if defined(_WIN32)
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tarvenco");
#endif
  livedIn();
  return counting.calls();
}

TEST_P(StorageFault, AFailingRegistryFunctionAnywhereLeavesEverythingAsItWas) {
  const FaultCase& c = faultCases()[std::get<1>(GetParam())];
  livedIn();
  if (HasFatalFailure()) return;
  const int64_t expected = r_.onNative() ? functionsOnNative(c, r_) : 0;
  if (HasFatalFailure()) return;
  const Tree before = r_.dump();
  const std::string wholeBefore = r_.wholeExport();

  int64_t k = 1, tried = 0, functions = 0;
  for (;;) {
    const int64_t next = k + stepOnRegistry(c, r_.onNative(), k, expected);
    test::FaultyRegistry faulty(r_.reg());
    const long error = kStorageErrors[k % std::size(kStorageErrors)];
    faulty.failNth(k, error);
    int32_t rc = 0;
    {
      UseRegistry use(&faulty);
      rc = c.call();
    }
    if (!faulty.fired()) {
      EXPECT_EQ(c.cleanResult, rc) << "without a fault";
      functions = faulty.calls();
      break;
    }
    ++tried;
    ASSERT_LT(rc, 0) << "registry function " << k << " failed with " << error
                     << " and the call reported " << rc;
    ASSERT_EQ(0u, r_.openKeys()) << "registry function " << k;
    const Tree now = r_.dump();
    ASSERT_EQ(before, now) << "registry function " << k << " (error " << error << ")\n"
                           << difference(before, now);
#if !defined(_WIN32)
    if (r_.onHive()) {
      const Tree stored = r_.dumpFile();
      ASSERT_EQ(before, stored) << "hive file after registry function " << k << "\n"
                                << difference(before, stored);
    }
#endif
    // Anything a failed point left anywhere else stays until the end: the
    // whole registry is compared after the last point that fails.
    if (next > expected) {
      ASSERT_EQ(wholeBefore, r_.wholeExport()) << "registry function " << k;
    }
    k = next;
  }
  EXPECT_GT(tried, 0) << "the call used no registry function";
  std::printf("[reliability] fault_points=%lld of %lld case=%s registry=%s\n",
              static_cast<long long>(tried), static_cast<long long>(functions), c.name,
              kindName(std::get<0>(GetParam())).c_str());
}

// Reads under the same faults change nothing, report the failure, and hand
// out no block the caller would not know to free.
class StorageFaultOnReads : public testing::TestWithParam<RegistryKind> {
 protected:
  FreshRegistry r_{GetParam()};
};

TEST_P(StorageFaultOnReads, AFailingReadReportsItAndHandsOutNothing) {
  livedIn();
  if (HasFatalFailure()) return;
  const Tree before = r_.dump();
  char text[512];
  int32_t number = 0;
  CreatorListEntry list[100];
  const std::vector<std::pair<const char*, std::function<int32_t()>>> reads = {
      {"TvGetCreatorPriority", [&] { return TvGetCreatorPriority("cost", &number); }},
      {"TvGetCreatorName",
       [&] {
         int32_t size = sizeof text;
         return TvGetCreatorName("cost", text, &size);
       }},
      {"TvGetConduitCount", [] { return TvGetConduitCount(); }},
      {"TvGetCreatorIDList",
       [&] {
         int32_t size = 100;
         return TvGetCreatorIDList(list, &size);
       }},
      {"TvGetCreatorType", [] { return TvGetCreatorType("cost"); }},
      {"TvGetComPort",
       [&] {
         int32_t size = sizeof text;
         return TvGetComPort(0, text, &size);
       }},
      {"UiGetCreatorModule",
       [&] {
         int32_t size = sizeof text;
         return UiGetCreatorModule("cldr", text, &size);
       }},
      {"TvGetConduitByCreator",
       [&] {
         TvMemHandle h = nullptr;
         const int32_t rc = TvGetConduitByCreator("cost", &h);
         if (h && rc < 0) {
           ADD_FAILURE() << "a failed TvGetConduitByCreator handed out a block of " << GlobalSize(h)
                         << " bytes";
           GlobalFree(h);
         } else if (h) {
           GlobalFree(h);
         }
         return rc;
       }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    const int32_t clean = read();
    ASSERT_GE(clean, 0);
    for (int64_t k = 1;; ++k) {
      test::FaultyRegistry faulty(r_.reg());
      faulty.failNth(k, kStorageErrors[k % std::size(kStorageErrors)]);
      int32_t rc = 0;
      {
        UseRegistry use(&faulty);
        rc = read();
      }
      if (!faulty.fired()) {
        EXPECT_EQ(clean, rc);
        break;
      }
      ASSERT_LT(rc, 0) << "registry function " << k;
      ASSERT_EQ(0u, r_.openKeys()) << "registry function " << k;
    }
  }
  EXPECT_EQ(before, r_.dump());
}

std::string caseName(const testing::TestParamInfo<std::tuple<RegistryKind, size_t>>& info) {
  return kindName(std::get<0>(info.param)) + "_" + faultCases()[std::get<1>(info.param)].name;
}

// Every case on every registry, less the reset on the real registry: the
// restore's atomicity test runs the reset's fault loop there (with the same
// errors and checks, and the whole registry compared at every point), and
// one such loop over a reset of some 14,000 registry round trips is enough.
std::vector<std::tuple<RegistryKind, size_t>> casesOnEveryRegistry() {
  std::vector<std::tuple<RegistryKind, size_t>> all;
  for (const RegistryKind kind : test::registryKinds()) {
    for (size_t i = 0; i < faultCases().size(); ++i) {
      if (kind == RegistryKind::kNative && std::string(faultCases()[i].name) == "RestoreReset")
        continue;
      all.emplace_back(kind, i);
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(EveryExportKind, StorageFault, testing::ValuesIn(casesOnEveryRegistry()),
                         caseName);
INSTANTIATE_TEST_SUITE_P(EveryRegistry, StorageFaultOnReads,
                         testing::ValuesIn(test::registryKinds()), test::registryKindName);

}  // namespace
}  // namespace tolvane::reliability
