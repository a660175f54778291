// The call scope keeps the cause of a storage failure (the failing registry
// function, its error and a reason) while the export returns only its code,
// and a stale image that is run again is no failure.
#include "registry/call_scope.h"

#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <cstring>

#include "platform/memory/memory_registry.h"
#include "registry/primitives.h"
#include "support/faulty_registry.h"
#include "support/registry_fixture.h"

namespace tolvane {
namespace {

class CallScope : public test::RegistryTest {};

TEST_P(CallScope, AStorageFailureKeepsItsFunctionErrorAndReason) {
  ASSERT_EQ(0, TvInstallCreator("csf1", 0));
  struct Case {
    test::FaultyRegistry::Fn fn;
    long error;
    int32_t code;
    registry::RegFunction function;
    const char* reasonPart;
  } const cases[] = {
      {test::FaultyRegistry::kSet, platform::kRegWriteFault, TVERR_WRITE_FAILED,
       registry::RegFunction::kSet, "could not be written"},
      {test::FaultyRegistry::kEnumKey, platform::kRegBadDatabase, TVERR_KEY_OPEN_FAILED,
       registry::RegFunction::kEnum, "damaged"},
      {test::FaultyRegistry::kOpen, platform::kRegLockViolation, TVERR_KEY_OPEN_FAILED,
       registry::RegFunction::kOpen, "locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reasonPart);
    test::FaultyRegistry faulty(reg());
    platform::Registry* previous = platform::substituteRegistry(&faulty);
    faulty.failAlways(c.fn, c.error);
    EXPECT_EQ(c.code, TvSetCreatorPriority("csf1", 9));
    platform::substituteRegistry(previous);
    const registry::StorageFailure f = registry::lastStorageFailure();
    EXPECT_EQ(c.function, f.function);
    EXPECT_EQ(c.error, f.error);
    EXPECT_NE(nullptr, std::strstr(f.reason, c.reasonPart)) << f.reason;
  }
  int32_t v = 0;
  ASSERT_EQ(0, TvGetCreatorPriority("csf1", &v));
  EXPECT_NE(9, v);  // none of the failed calls wrote
}

TOLVANE_ON_EVERY_REGISTRY(CallScope);

// A unit on a registry of the caller's own runs there and nowhere else; a
// call inside it joins it on that registry, and a unit on a third registry
// inside it is refused before it runs.
TEST(CallScopeOn, AUnitRunsWhollyOnTheRegistryItNames) {
  platform::MemoryRegistry inUse, own, third;
  platform::Registry* previous = platform::substituteRegistry(&inUse);
  bool thirdRan = false;
  const int32_t rc = registry::runAtomicOn(own, [&]() -> int32_t {
    if (registry::writeDwordAtPath("Software\\A", "V", 1) != 0) return -1;
    // Joins: the export runs on `own`.
    if (TvInstallCreator("abcd", 0) != 0) return -2;
    if (registry::runAtomicOn(
            own, [] { return registry::writeDwordAtPath("Software\\B", "V", 2); }) != 0)
      return -3;
    if (registry::runAtomicOn(third, [&] {
          thirdRan = true;
          return 0;
        }) != TVERR_KEY_OPEN_FAILED)
      return -4;
    return 7;
  });
  EXPECT_EQ(7, rc);
  EXPECT_FALSE(thirdRan);
  EXPECT_EQ(0, TvGetConduitCount());  // nothing reached the registry in use
  uint32_t a = 0, b = 0;
  EXPECT_EQ(0, registry::runAtomicOn(own, [&] {
              registry::readDwordAtPath("Software\\A", "V", &a, 0);
              registry::readDwordAtPath("Software\\B", "V", &b, 0);
              return 0;
            }));
  EXPECT_EQ(1u, a);
  EXPECT_EQ(2u, b);
  EXPECT_EQ(1, registry::runAtomicOn(own, [] { return TvGetConduitCount(); }));
  platform::substituteRegistry(previous);
}

}  // namespace
}  // namespace tolvane
