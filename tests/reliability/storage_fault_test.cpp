// Storage faults at every point of a call: for each kind of export, the
// registry is made to fail its 1st, 2nd, ... registry function (with the
// errors a failing disk or database gives) until the call runs through.
// Every failed call returns a negative code, leaves no key open and leaves
// the whole registry, in memory and in the hive file, exactly as before.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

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

TEST_P(StorageFault, AFailingRegistryFunctionAnywhereLeavesEverythingAsItWas) {
  const FaultCase& c = faultCases()[std::get<1>(GetParam())];
  livedIn();
  if (HasFatalFailure()) return;
  const Tree before = r_.dump();

  int64_t k = 1, tried = 0, functions = 0;
  for (;; k += strideOf(c, k)) {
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
    if (r_.onHive()) {
      const Tree stored = r_.dumpFile();
      ASSERT_EQ(before, stored) << "hive file after registry function " << k << "\n"
                                << difference(before, stored);
    }
  }
  EXPECT_GT(tried, 0) << "the call used no registry function";
  std::printf("[reliability] fault_points=%lld of %lld case=%s registry=%s\n",
              static_cast<long long>(tried), static_cast<long long>(functions), c.name,
              r_.onHive() ? "hive" : "memory");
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
  return std::string(std::get<0>(info.param) == RegistryKind::kHive ? "Hive_" : "Memory_") +
         faultCases()[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(EveryExportKind, StorageFault,
                         testing::Combine(testing::Values(RegistryKind::kMemory,
                                                          RegistryKind::kHive),
                                          testing::Range<size_t>(0, faultCases().size())),
                         caseName);
INSTANTIATE_TEST_SUITE_P(EveryRegistry, StorageFaultOnReads,
                         testing::Values(RegistryKind::kMemory, RegistryKind::kHive),
                         [](const testing::TestParamInfo<RegistryKind>& info) {
                           return std::string(info.param == RegistryKind::kHive ? "Hive"
                                                                                : "Memory");
                         });

}  // namespace
}  // namespace tolvane::reliability

#endif  // !_WIN32
