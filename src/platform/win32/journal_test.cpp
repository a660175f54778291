// The journal of the Windows registry's units: there while a unit that
// changed something is under way, gone after it; what it holds puts the
// registry back exactly for the next registry that begins a unit; a change
// whose undo records cannot be journaled is refused with nothing changed;
// a journal that is not the library's is dropped without touching anything.
#include "platform/win32/journal.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "platform/platform_defaults.h"
#include "platform/registry_env.h"
#include "platform/win32/undo_log.h"
#include "support/win32_native_registry.h"

namespace tolvane::platform {
namespace {

constexpr char kProduct[] = "Software\\Tarvenco\\Quendel";

bool journalKeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, win32::kJournalKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

void nativeSet(const std::string& path, const char* name, DWORD type, const std::string& data) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                           KEY_SET_VALUE, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())));
  RegCloseKey(key);
}

class Journal : public testing::Test {
 protected:
  void SetUp() override {
    reg_ = test::makeNativeRegistryForTest();
    RegDeleteTreeA(HKEY_CURRENT_USER, win32::kJournalKeyPath);
  }
  void TearDown() override {
    reg_.reset();
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tarvenco");
    RegDeleteTreeA(HKEY_CURRENT_USER, win32::kJournalKeyPath);
  }
  RegKey create(Registry& r, const std::string& path) {
    RegKey k = nullptr;
    EXPECT_EQ(kRegOk, r.createKey(path.c_str(), kKeyReadWrite, &k)) << path;
    return k;
  }
  long put(Registry& r, RegKey k, const char* name, const std::string& bytes) {
    return r.setValue(k, name, kRegSz, reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<uint32_t>(bytes.size()));
  }

  std::unique_ptr<Registry> reg_;
};

TEST_F(Journal, ExistsOnlyWhileAUnitThatChangedSomethingIsUnderWay) {
  ASSERT_EQ(kRegOk, reg_->beginUnit(true));
  RegKey k = nullptr;
  EXPECT_EQ(kRegFileNotFound, reg_->openKey(kProduct, kKeyRead, &k));
  EXPECT_FALSE(journalKeyExists()) << "a unit that only read wrote a journal";
  k = create(*reg_, std::string(kProduct) + "\\Core");
  EXPECT_TRUE(journalKeyExists());
  EXPECT_EQ(kRegOk, put(*reg_, k, "Path", std::string("C:\\q\0", 5)));
  reg_->closeKey(k);
  ASSERT_EQ(kRegOk, reg_->commitUnit());
  EXPECT_FALSE(journalKeyExists());

  ASSERT_EQ(kRegOk, reg_->beginUnit(true));
  ASSERT_EQ(kRegOk, reg_->openKey((std::string(kProduct) + "\\Core").c_str(), kKeyReadWrite, &k));
  EXPECT_EQ(kRegOk, put(*reg_, k, "Path", std::string("C:\\r\0", 5)));
  reg_->closeKey(k);
  EXPECT_TRUE(journalKeyExists());
  reg_->rollbackUnit();
  EXPECT_FALSE(journalKeyExists());
}

// A unit that never ends, as in a process killed midway: a registry that
// begins its first unit finds the journal and puts back every key, name
// case, value, type, byte and value order. (Both registries run on this
// thread, which the mutex lets in twice; the second stands for the next
// process.)
TEST_F(Journal, TheNextRegistryPutsBackWhatAUnitThatNeverEndedChanged) {
  const std::string q = kProduct;
  nativeSet(q + "\\Keep", "alpha", REG_DWORD, std::string("\x07\0\0\0", 4));
  nativeSet(q + "\\Keep", "Bravo", REG_SZ, std::string("b\0", 2));
  nativeSet(q + "\\Keep", "", REG_SZ, std::string("default\0", 8));
  nativeSet(q + "\\Gone\\Leaf", "File0", REG_SZ, std::string("f.dat\0", 6));
  nativeSet(q + "\\MiXeD", "x", REG_BINARY, std::string("\x01\xff", 2));
  const std::string before = test::nativeExport("");

  ASSERT_EQ(kRegOk, reg_->beginUnit(true));
  RegKey keep = create(*reg_, "SOFTWARE\\tarvenco\\QUENDEL\\keep");
  EXPECT_EQ(kRegOk, put(*reg_, keep, "BRAVO", std::string("B2\0", 3)));
  EXPECT_EQ(kRegOk, reg_->deleteValue(keep, "ALPHA"));
  EXPECT_EQ(kRegOk, put(*reg_, keep, "New", std::string("n\0", 2)));
  reg_->closeKey(keep);
  for (const char* leaf : {"Gone\\LEAF", "GONE", "mixed"}) {
    const std::string path = q + "\\" + leaf;
    const size_t slash = path.find_last_of('\\');
    RegKey parent = nullptr;
    ASSERT_EQ(kRegOk, reg_->openKey(path.substr(0, slash).c_str(), kKeyWrite, &parent));
    EXPECT_EQ(kRegOk, reg_->deleteKey(parent, path.substr(slash + 1).c_str())) << path;
    reg_->closeKey(parent);
  }
  RegKey fresh = create(*reg_, q + "\\New\\Deep\\Er");
  EXPECT_EQ(kRegOk, put(*reg_, fresh, "Creator", "abcd"));
  reg_->closeKey(fresh);
  ASSERT_NE(before, test::nativeExport(""));

  std::unique_ptr<Registry> next = makeDefaultRegistry();
  ASSERT_EQ(kRegOk, next->beginUnit(false));
  EXPECT_EQ(before, test::nativeExport(""));
  ASSERT_EQ(kRegOk, next->commitUnit());
  next.reset();
  reg_->rollbackUnit();  // finds nothing more to put back
  EXPECT_EQ(before, test::nativeExport(""));
}

// Undo records beyond the journal's bound: the old values of a key that
// another program filled with a value larger than the bound.
TEST_F(Journal, AChangeWhoseUndoRecordsCannotBeJournaledIsRefusedWithNothingChanged) {
  const std::string path = std::string(kProduct) + "\\Big";
  nativeSet(path, "Huge", REG_BINARY, std::string(win32::kJournalMaxBytes + 1, 'x'));
  nativeSet(path, "Small", REG_SZ, std::string("s\0", 2));
  const std::string before = test::nativeExport(kProduct);

  ASSERT_EQ(kRegOk, reg_->beginUnit(true));
  RegKey k = nullptr;
  ASSERT_EQ(kRegOk, reg_->openKey(path.c_str(), kKeyReadWrite, &k));
  EXPECT_NE(kRegOk, put(*reg_, k, "Small", std::string("t\0", 2)));
  EXPECT_NE(kRegOk, reg_->deleteValue(k, "Small"));
  reg_->closeKey(k);
  EXPECT_EQ(before, test::nativeExport(kProduct));
  // The unit goes on with changes whose records fit.
  RegKey other = create(*reg_, std::string(kProduct) + "\\Other");
  EXPECT_EQ(kRegOk, put(*reg_, other, "v", std::string("1\0", 2)));
  reg_->closeKey(other);
  reg_->rollbackUnit();
  EXPECT_EQ(before, test::nativeExport(kProduct));
  EXPECT_FALSE(journalKeyExists());
}

// Left by something else than the library, or cut short: not replayed (no
// step of it is trusted), deleted, and the unit goes on. The library's own
// journal of the same unit, the last case, is replayed.
TEST_F(Journal, AJournalThatIsNotWholeIsDroppedWithoutTouchingTheRegistry) {
  const std::string core = std::string(kProduct) + "\\Core";
  nativeSet(core, "Path", REG_SZ, std::string("C:\\old\0", 7));
  std::string whole;
  {
    // The journal of a unit that changes the path: it puts "C:\old" back.
    std::unique_ptr<Registry> writer = makeDefaultRegistry();
    ASSERT_EQ(kRegOk, writer->beginUnit(true));
    RegKey k = nullptr;
    ASSERT_EQ(kRegOk, writer->openKey(core.c_str(), kKeyReadWrite, &k));
    EXPECT_EQ(kRegOk, put(*writer, k, "Path", std::string("C:\\mid\0", 7)));
    writer->closeKey(k);
    HKEY j = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, win32::kJournalKeyPath, 0, KEY_READ, &j));
    char data[4096];
    DWORD size = sizeof data;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(j, win32::kJournalValue, nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(data), &size));
    RegCloseKey(j);
    whole.assign(data, size);
    writer->rollbackUnit();
  }
  win32::UndoLog log;
  ASSERT_TRUE(log.decode(whole));
  nativeSet(core, "Path", REG_SZ, std::string("C:\\new\0", 7));
  const std::string before = test::nativeExport("");
  const struct {
    const char* name;
    std::string bytes;
    DWORD type;
    bool replayed;
  } cases[] = {
      {"cut short", whole.substr(0, whole.size() - 1), REG_BINARY, false},
      {"one byte more", whole + "x", REG_BINARY, false},
      {"a count beyond its bytes",
       whole.substr(0, 4) + std::string("\xff\xff\xff\x0f", 4) + whole.substr(8), REG_BINARY,
       false},
      {"not the library's", "hello", REG_BINARY, false},
      {"empty", "", REG_BINARY, false},
      {"the right bytes as a text", whole, REG_SZ, false},
      {"the library's own", whole, REG_BINARY, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.replayed, c.type == REG_BINARY && log.decode(c.bytes));
    HKEY j = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_CURRENT_USER, win32::kJournalKeyPath, 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &j, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(j, win32::kJournalValue, 0, c.type,
                                            reinterpret_cast<const BYTE*>(c.bytes.data()),
                                            static_cast<DWORD>(c.bytes.size())));
    RegCloseKey(j);
    std::unique_ptr<Registry> next = makeDefaultRegistry();
    ASSERT_EQ(kRegOk, next->beginUnit(false));
    next->rollbackUnit();
    EXPECT_FALSE(journalKeyExists());
    const std::string after = test::nativeExport("");
    if (c.replayed) {
      EXPECT_NE(std::string::npos, after.find("\"Path\" type 1 = 43 3a 5c 6f 6c 64 00"));
    } else {
      EXPECT_EQ(before, after);
    }
  }
}

}  // namespace
}  // namespace tolvane::platform
