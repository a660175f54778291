// The Windows default registry is the real HKEY_CURRENT_USER: what goes in
// through the seam is there for any other user of the registry, and the
// other way round; it has no units, so a rollback undoes nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>

#include "platform/registry_env.h"
#include "support/win32_native_registry.h"

namespace tolvane::platform {
namespace {

class Win32Registry : public testing::Test {
 protected:
  void SetUp() override { reg_ = test::makeNativeRegistryForTest(); }
  void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tarvenco"); }
  std::unique_ptr<Registry> reg_;
};

TEST_F(Win32Registry, WritesThroughTheSeamLandInTheCurrentUsersHive) {
  EXPECT_STREQ("HKEY_CURRENT_USER", reg_->location());
  RegKey k = nullptr;
  ASSERT_EQ(kRegOk, reg_->createKey("Software\\Tarvenco\\Quendel\\Core", kKeyReadWrite, &k));
  const char text[] = "C:\\Quendel";
  ASSERT_EQ(kRegOk,
            reg_->setValue(k, "Path", kRegSz, reinterpret_cast<const uint8_t*>(text), sizeof text));
  const uint32_t n = 0x01020304;
  ASSERT_EQ(kRegOk, reg_->setValue(k, "Count", kRegDword, reinterpret_cast<const uint8_t*>(&n), 4));
  EXPECT_EQ(kRegOk, reg_->closeKey(k));

  HKEY hk = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tarvenco\\Quendel\\Core", 0,
                                         KEY_READ, &hk));
  char got[64] = {};
  DWORD type = 0, size = sizeof got;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExA(hk, "Path", nullptr, &type, reinterpret_cast<BYTE*>(got), &size));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_EQ(sizeof text, size);
  EXPECT_STREQ(text, got);
  DWORD dw = 0;
  size = sizeof dw;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExA(hk, "Count", nullptr, &type, reinterpret_cast<BYTE*>(&dw), &size));
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
  EXPECT_EQ(n, dw);
  RegCloseKey(hk);
}

TEST_F(Win32Registry, KeysMadeOutsideAreSeenThroughTheSeam) {
  HKEY hk = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Tarvenco\\Quendel\\UiModule0", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &hk, nullptr));
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExA(hk, "File", 0, REG_SZ, reinterpret_cast<const BYTE*>("m.exe"), 6));
  RegCloseKey(hk);

  RegKey q = nullptr;
  ASSERT_EQ(kRegOk, reg_->openKey("Software\\Tarvenco\\Quendel", kKeyReadWrite, &q));
  char name[260];
  uint32_t len = sizeof name;
  ASSERT_EQ(kRegOk, reg_->enumKey(q, 0, name, &len));
  EXPECT_STREQ("UiModule0", name);
  EXPECT_EQ(9u, len);
  RegKey m = nullptr;
  ASSERT_EQ(kRegOk, reg_->openKey("Software\\Tarvenco\\Quendel\\UiModule0", kKeyReadWrite, &m));
  char value[256];
  uint8_t data[512];
  uint32_t nameLen = sizeof value, type = 0, dataLen = sizeof data;
  ASSERT_EQ(kRegOk, reg_->enumValue(m, 0, value, &nameLen, &type, data, &dataLen));
  EXPECT_STREQ("File", value);
  EXPECT_EQ(4u, nameLen);
  EXPECT_EQ(kRegSz, type);
  EXPECT_EQ(6u, dataLen);
  EXPECT_STREQ("m.exe", reinterpret_cast<char*>(data));
  EXPECT_EQ(kRegOk, reg_->closeKey(m));
  EXPECT_EQ(kRegOk, reg_->closeKey(q));
}

TEST_F(Win32Registry, UnitsAnswerZeroAndRollbackUndoesNothing) {
  ASSERT_EQ(kRegOk, reg_->beginUnit(true));
  RegKey k = nullptr;
  ASSERT_EQ(kRegOk, reg_->createKey("Software\\Tarvenco\\Quendel", kKeyReadWrite, &k));
  reg_->closeKey(k);
  reg_->rollbackUnit();
  EXPECT_FALSE(reg_->unitConflicted());
  ASSERT_EQ(kRegOk, reg_->openKey("Software\\Tarvenco\\Quendel", kKeyReadWrite, &k));
  reg_->closeKey(k);
  EXPECT_EQ(kRegOk, reg_->beginUnit(false));
  EXPECT_EQ(kRegOk, reg_->commitUnit());
}

TEST_F(Win32Registry, NullOutputPointersAreRefusedBeforeTheRegistryIsCalled) {
  EXPECT_EQ(kRegInvalidParameter, reg_->createKey("Software\\Tarvenco", kKeyReadWrite, nullptr));
  EXPECT_EQ(kRegInvalidParameter, reg_->openKey("Software", kKeyReadWrite, nullptr));
  RegKey k = nullptr;
  ASSERT_EQ(kRegOk, reg_->createKey("Software\\Tarvenco\\Quendel", kKeyReadWrite, &k));
  uint32_t len = 10;
  EXPECT_EQ(kRegInvalidParameter, reg_->enumKey(k, 0, nullptr, &len));
  char name[16];
  uint8_t data[4];
  EXPECT_EQ(kRegInvalidParameter, reg_->enumValue(k, 0, name, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(kRegInvalidParameter, reg_->enumValue(k, 0, name, &len, nullptr, data, nullptr));
  reg_->closeKey(k);
}

}  // namespace
}  // namespace tolvane::platform
