// The restore is one unit: a reset whose registry fails at any point
// reports it and leaves the configuration exactly as it was.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include "defaults/restore_fixture.h"
#include "support/faulty_registry.h"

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

TEST_P(RestoreAtomicity, AResetThatFailsAtAnyRegistryFunctionLeavesEverythingAsItWas) {
  // What the reset stores when nothing fails.
  useFreshRegistry();
  prepareLivedInConfiguration();
  ASSERT_EQ(0, TvRestoreWyncrestSettings(1));
  const Dump afterReset = dumpProductKey();

  platform::Registry& r = useFreshRegistry();
  prepareLivedInConfiguration();
  const Dump before = dumpProductKey();
  ASSERT_NE(before, afterReset);

  int64_t k = 1;
  for (;; ++k) {
    FaultyRegistry faulty(r);
    faulty.failNth(k);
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
    ASSERT_LT(rc, 0) << "registry function " << k;
    const Dump now = dumpProductKey();
    ASSERT_EQ(before, now) << "registry function " << k << "\n" << describe(now);
  }
  // Every function of a reset was failed once (a reset makes thousands).
  EXPECT_GT(k, 1000);
  EXPECT_EQ(afterReset, dumpProductKey());
}

TOLVANE_ON_EVERY_REGISTRY(RestoreAtomicity);

}  // namespace
}  // namespace tolvane::test
