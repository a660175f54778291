// The desktop-module exports end to end, on every registry kind.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <cstring>
#include <string>

#include "support/registry_fixture.h"

namespace tolvane {
namespace {

// Exercises the desktop-module exports from the caller's side, mixing in conduit calls to show
// that the two kinds of registration do not affect each other. Most states are built through the
// exports themselves. Two keys with one creator have to be written directly, because an install
// refuses a creator that is already there.
class UiExports : public test::RegistryTest {
 protected:
  void rawModule(const char* subkey, uint32_t creator, const char* module) {
    std::string path = std::string("Software\\Tarvenco\\Quendel\\") + subkey;
    ASSERT_EQ(0, reg().beginUnit(true));
    platform::RegKey k = nullptr;
    ASSERT_EQ(0, reg().createKey(path.c_str(), platform::kKeyReadWrite, &k));
    ASSERT_EQ(0, reg().setValue(k, "Creator", platform::kRegDword,
                                reinterpret_cast<const uint8_t*>(&creator), 4));
    // The stored length includes the NUL, so "first.dll" is written as 10 bytes.
    ASSERT_EQ(0, reg().setValue(k, "Module", platform::kRegSz,
                                reinterpret_cast<const uint8_t*>(module),
                                static_cast<uint32_t>(std::strlen(module) + 1)));
    reg().closeKey(k);
    ASSERT_EQ(0, reg().commitUnit());
  }
};

TEST_P(UiExports, ModulesAndConduitsAreSeparateLists) {
  ASSERT_EQ(0, TvInstallCreator("cldr", 0));
  EXPECT_EQ(0, UiGetCount());
  // The creator exists, but only as a conduit, so the module setter does not find it.
  EXPECT_EQ(TVERR_BAD_CREATOR, UiSetCreatorModule("cldr", "calview.dll"));
  ASSERT_EQ(0, UiInstallCreator("cldr"));
  EXPECT_EQ(1, UiGetCount());
  EXPECT_EQ(1, TvGetConduitCount());
  EXPECT_EQ(0, UiSetCreatorModule("cldr", "calview.dll"));
  char buf[32];
  int32_t size = sizeof buf;
  // The conduit has a key of its own, and the value just set for the module does not show up
  // there.
  EXPECT_EQ(TVERR_VALUE_MISSING, TvGetCreatorModule("cldr", buf, &size));
  EXPECT_EQ(0, UiGetCreatorModule("cldr", buf, &size));
  EXPECT_STREQ("calview.dll", buf);
  EXPECT_EQ(12, size);
  // Removing the conduit leaves the module, and the other way round.
  EXPECT_EQ(1, TvRemoveConduitByCreatorID("cldr"));
  EXPECT_EQ(1, UiGetCount());
}

TEST_P(UiExports, InstallRefusesDuplicatesAndMalformedCreators) {
  EXPECT_EQ(0, UiInstallCreator("abcd"));
  EXPECT_EQ(TVERR_ALREADY_EXISTS, UiInstallCreator("abcd"));
  EXPECT_EQ(TVERR_BAD_CREATOR, UiInstallCreator("abc"));
  EXPECT_EQ(TVERR_NULL_ARGUMENT, UiInstallCreator(nullptr));
  // Of the four installs so far only the first left a key behind.
  EXPECT_EQ(1, UiGetCount());
  EXPECT_EQ(0, UiInstallCreator("wxyz"));
  char buf[8];
  int32_t size = 5;
  EXPECT_EQ(0, UiGetCreatorID(1, buf, &size));
  EXPECT_STREQ("wxyz", buf);
  EXPECT_EQ(TVERR_INDEX_RANGE, UiGetCreatorID(2, buf, &size));
  EXPECT_EQ(TVERR_INDEX_RANGE, UiGetCreatorID(-1, buf, &size));
  size = 4;
  EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, UiGetCreatorID(0, buf, &size));
}

TEST_P(UiExports, ValuesDefaultsAndTheIdList) {
  ASSERT_EQ(0, UiInstallCreator("abcd"));
  char buf[16] = "same";
  int32_t size = sizeof buf;
  EXPECT_EQ(TVERR_VALUE_MISSING, UiGetCreatorFile("abcd", buf, &size));
  EXPECT_EQ(TVERR_VALUE_MISSING, UiGetCreatorString("abcd", "Extra", buf, &size, ""));
  EXPECT_STREQ("same", buf);
  // The two failed reads left the size at 16, so it still serves as the capacity here.
  EXPECT_EQ(0, UiGetCreatorString("abcd", "Extra", buf, &size, "dflt"));
  EXPECT_STREQ("dflt", buf);
  // A default is counted without its NUL; a stored text would be counted with it.
  EXPECT_EQ(4, size);
  EXPECT_EQ(0, UiSetCreatorDword("abcd", "Private", 1));
  int32_t v = 0;
  // Value names match without regard to case.
  EXPECT_EQ(0, UiGetCreatorDword("abcd", "PRIVATE", &v, -1));
  EXPECT_EQ(1, v);
  EXPECT_EQ(0, UiGetCreatorDword("abcd", "Other", &v, -1));
  EXPECT_EQ(-1, v);
  // The default covers an absent value, not a creator that is not installed.
  EXPECT_EQ(TVERR_BAD_CREATOR, UiGetCreatorDword("wxyz", "Other", &v, -1));

  ASSERT_EQ(0, UiInstallCreator("wxyz"));
  CreatorListEntry list[3];
  int32_t n = 3;
  EXPECT_EQ(0, UiGetCreatorIDList(list, &n));
  EXPECT_EQ(2, n);
  // Modules are listed with kind 1, the number that the conduit list uses for applications.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(1u, list[i].kind);
  n = 1;
  EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, UiGetCreatorIDList(list, &n));
  EXPECT_EQ(2, n);
}

TEST_P(UiExports, RemovalTakesOneKeyPerCall) {
  rawModule("UiModule0", 0x636E7473, "first.dll");  // cnts
  rawModule("UiModule1", 0x636E7473, "second.dll");
  EXPECT_EQ(TVERR_BAD_CREATOR, UiRemoveByCreatorID("wxyz"));
  // Two keys share one creator and count as one module.
  EXPECT_EQ(1, UiGetCount());
  EXPECT_EQ(0, UiRemoveByCreatorID("cnts"));
  EXPECT_EQ(1, UiGetCount());  // the other key still carries the creator
  char buf[16];
  int32_t size = sizeof buf;
  EXPECT_EQ(0, UiGetCreatorModule("cnts", buf, &size));
  // "first.dll" is still there, so the first removal took UiModule1 and not the key that the
  // getter reads.
  EXPECT_STREQ("first.dll", buf);
  EXPECT_EQ(0, UiRemoveByCreatorID("cnts"));
  EXPECT_EQ(0, UiGetCount());
  EXPECT_EQ(TVERR_BAD_CREATOR, UiRemoveByCreatorID("cnts"));
}

// Runs the tests above once for each registry kind.
TOLVANE_ON_EVERY_REGISTRY(UiExports);

}  // namespace
}  // namespace tolvane
