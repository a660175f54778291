// The shared settings of the base store on every registry kind: which key
// and value each one lives in, the selectors and their refusals, the
// empty-text removal, the PC identifier's default, the notifier names, and
// that the key paths come through the interface.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry_env.h"
#include "registry/call_scope.h"
#include "store/registry_store.h"
#include "support/registry_fixture.h"

namespace tolvane::store {
namespace {

// Both paths are written out in full instead of being built from the store's constants, so a
// changed constant fails these tests instead of moving the expectation along with it.
constexpr char kSettingsKey[] = "Software\\Tarvenco\\Quendel\\Wyncrest Manager";
constexpr char kCoreKey[] = "Software\\Tarvenco\\Quendel\\Core";

// A store whose vendor key path is the one of the store in use (the base
// class leaves that path to the class that provides it).
class VendorStore : public RegistryStore {
 public:
  // The default vendor path has to match the "Software\\Tarvenco" that begins kSettingsKey.
  // Another argument moves the settings key but leaves the core key where it is.
  explicit VendorStore(std::string vendor = kVendorKeyPath) : vendor_(std::move(vendor)) {}
  // The inherited getSettingsKeyPath calls this override and puts its result in front of the
  // product and settings names, so the settings calls follow vendor_ without overrides of their
  // own.
  void getVendorKeyPath(std::string& path) override { path = vendor_; }

 private:
  std::string vendor_;
};

// gtest builds a fresh fixture for each test and registry kind. The store member carries only its
// vendor path, so whatever one call leaves for the next lies in the registry. The tests count on
// starting without the Tarvenco keys.
class SharedSettings : public test::RegistryTest {
 protected:
  // The value names of a key with each one's type and data.
  struct Raw {
    std::string name;
    uint32_t type;
    // The bytes as stored, with a text's closing NUL included: "COM1" shows up here as five bytes.
    std::string data;
  };
  // Reads the registry directly, so a setter is checked without relying on the matching getter. A
  // key that cannot be opened gives the same empty list as a key without values; where the
  // difference matters, a test needs keyExists or a getter's error code.
  std::vector<Raw> values(const char* path) {
    std::vector<Raw> out;
    platform::RegKey key = nullptr;
    if (reg().openKey(path, platform::kKeyReadWrite, &key) != platform::kRegOk) return out;
    for (uint32_t i = 0;; ++i) {
      char name[256];
      char data[512];
      // The lengths are passed by pointer, and dataLen comes back as the size of the data found.
      // Setting them anew in each round offers the full buffers again, not the size of the
      // previous value.
      uint32_t nameLen = sizeof name, type = 0, dataLen = sizeof data;
      if (reg().enumValue(key, i, name, &nameLen, &type, reinterpret_cast<uint8_t*>(data),
                          &dataLen) != platform::kRegOk)
        break;
      // Building the string from pointer and length keeps NUL bytes, which both the text
      // terminator and dwords can contain.
      out.push_back({name, type, std::string(data, dataLen)});
    }
    reg().closeKey(key);
    return out;
  }
  // Store calls that read or write settings run through here, and the tests compare the code that
  // comes back. The path getters only build strings and are called directly.
  static int32_t atomically(const std::function<int32_t()>& op) { return registry::runAtomic(op); }

  VendorStore store;
};

// One text setting: how to set and get it, and where it lives.
struct TextSetting {
  const char* label;
  // The store is a parameter, so a row captures nothing and the table can be built outside the
  // fixture.
  std::function<int32_t(RegistryStore&, const char*)> set;
  std::function<int32_t(RegistryStore&, char*, int32_t*)> get;
  const char* key;
  const char* valueName;
};

// The first four rows live in the settings key and the last two in the core key. The value counts
// at the end of the first test rest on this split, so a new row changes one of them.
std::vector<TextSetting> textSettings() {
  return {
      {"direct port", [](RegistryStore& s, const char* t) { return s.setComPort(0, t); },
       [](RegistryStore& s, char* b, int32_t* n) { return s.getComPort(0, b, n); }, kSettingsKey,
       "DirectComPort"},
      {"modem port", [](RegistryStore& s, const char* t) { return s.setComPort(1, t); },
       [](RegistryStore& s, char* b, int32_t* n) { return s.getComPort(1, b, n); }, kSettingsKey,
       "ModemComPort"},
      {"backup conduit", [](RegistryStore& s, const char* t) { return s.setBackupConduit(0, t); },
       [](RegistryStore& s, char* b, int32_t* n) { return s.getBackupConduit(0, b, n); },
       kSettingsKey, "BackupConduit"},
      {"notifier 3", [](RegistryStore& s, const char* t) { return s.setNotifier(3, t); },
       [](RegistryStore& s, char* b, int32_t* n) { return s.getNotifier(3, b, n); }, kSettingsKey,
       "Notifier3"},
      {"core path", [](RegistryStore& s, const char* t) { return s.setCorePath(t); },
       [](RegistryStore& s, char* b, int32_t* n) { return s.getCorePath(b, n); }, kCoreKey, "Path"},
      {"exec path", [](RegistryStore& s, const char* t) { return s.setExecPath(t); },
       [](RegistryStore& s, char* b, int32_t* n) { return s.getExecPath(b, n); }, kCoreKey,
       "WyncrestPath"},
  };
}

TEST_P(SharedSettings, EachTextSettingLivesInItsOwnValueAndKey) {
  for (const TextSetting& setting : textSettings()) {
    SCOPED_TRACE(setting.label);
    char buffer[16];
    int32_t size = sizeof buffer;
    // Before anything exists: no key.
    if (!keyExists(setting.key)) {
      // The set below creates the key, so this check runs for the first row of each key, "direct
      // port" and "core path". Later rows find the key already there.
      EXPECT_EQ(TVERR_KEY_OPEN_FAILED,
                atomically([&] { return setting.get(store, buffer, &size); }));
    }
    ASSERT_EQ(0, atomically([&] { return setting.set(store, "COM1"); }));
    bool found = false;
    for (const Raw& v : values(setting.key)) {
      if (v.name != setting.valueName) continue;
      found = true;
      EXPECT_EQ(platform::kRegSz, v.type);
      // Four characters and the terminating NUL are stored, which is also why the getter reports a
      // size of 5 below.
      EXPECT_EQ(std::string("COM1", 5), v.data);
    }
    EXPECT_TRUE(found) << "no value " << setting.valueName << " in " << setting.key;
    // The size is both input and output, so the capacity is put back before the read. The '#' fill
    // makes a missing terminator show up in the string comparison.
    size = 16;
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(0, atomically([&] { return setting.get(store, buffer, &size); }));
    EXPECT_STREQ("COM1", buffer);
    EXPECT_EQ(5, size);
  }
  // Six settings, six values: none wrote over another.
  EXPECT_EQ(4u, values(kSettingsKey).size());
  EXPECT_EQ(2u, values(kCoreKey).size());
}

TEST_P(SharedSettings, AnEmptyTextRemovesTheSettingOnceAndTheSettingThenReadsAsMissing) {
  for (const TextSetting& setting : textSettings()) {
    SCOPED_TRACE(setting.label);
    ASSERT_EQ(0, atomically([&] { return setting.set(store, "value"); }));
    EXPECT_EQ(0, atomically([&] { return setting.set(store, ""); }));
    // The value is already gone, so a second removal reports a failed delete. Null text counts as
    // empty and ends the same way.
    EXPECT_EQ(TVERR_DELETE_FAILED, atomically([&] { return setting.set(store, ""); }));
    EXPECT_EQ(TVERR_DELETE_FAILED, atomically([&] { return setting.set(store, nullptr); }));
    char buffer[16] = "untouched";
    int32_t size = sizeof buffer;
    // The code is "value missing" and not "key open failed" because the removal takes the value
    // and leaves its key. A failed read changes neither buffer nor size.
    EXPECT_EQ(TVERR_VALUE_MISSING, atomically([&] { return setting.get(store, buffer, &size); }));
    EXPECT_STREQ("untouched", buffer);
    EXPECT_EQ(16, size);
  }
  EXPECT_TRUE(values(kSettingsKey).empty());
  EXPECT_TRUE(values(kCoreKey).empty());
}

TEST_P(SharedSettings, ClearingASettingWhoseKeyIsMissingCreatesNoKey) {
  for (const TextSetting& setting : textSettings()) {
    EXPECT_EQ(TVERR_DELETE_FAILED, atomically([&] { return setting.set(store, ""); }))
        << setting.label;
  }
  // Both the settings key and the core key lie below this one, so a single check covers a key
  // created by any of the rows.
  EXPECT_FALSE(keyExists("Software\\Tarvenco"));
}

TEST_P(SharedSettings, GettersFollowTheTextReadRules) {
  ASSERT_EQ(0, atomically([&] { return store.setCorePath("/opt/core"); }));
  char buffer[16] = "untouched";
  // The capacity counts only the low 16 bits of the size value.
  int32_t size = 65536;
  // The low 16 bits of 65536 are 0, so there is no room at all. The size comes back as the need:
  // nine characters of "/opt/core" plus the NUL make 10.
  EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, atomically([&] { return store.getCorePath(buffer, &size); }));
  EXPECT_EQ(10, size);
  EXPECT_STREQ("untouched", buffer);
  // The low 16 bits are now 10, exactly enough for the text and its NUL.
  size = 65536 + 10;
  EXPECT_EQ(0, atomically([&] { return store.getCorePath(buffer, &size); }));
  EXPECT_STREQ("/opt/core", buffer);
  EXPECT_EQ(10, size);
  // The core key and its value exist here, so the read gets as far as the pointer checks. The
  // settings key was never created in this test, which is what the last check uses.
  EXPECT_EQ(TVERR_NULL_ARGUMENT, atomically([&] { return store.getCorePath(nullptr, &size); }));
  EXPECT_EQ(TVERR_NULL_ARGUMENT, atomically([&] { return store.getCorePath(buffer, nullptr); }));
  // A missing key comes first, also with null pointers.
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED,
            atomically([&] { return store.getComPort(0, nullptr, nullptr); }));
}

TEST_P(SharedSettings, ExecPathIsReadFromTheCoreKeyOnly) {
  // A decoy under the same value name in the other key: a getter that looked there would return
  // "wrong" instead of failing.
  putTextAt(kSettingsKey, "WyncrestPath", "wrong");
  char buffer[16] = "untouched";
  int32_t size = sizeof buffer;
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, atomically([&] { return store.getExecPath(buffer, &size); }));
  makeKey(kCoreKey);
  EXPECT_EQ(TVERR_VALUE_MISSING, atomically([&] { return store.getExecPath(buffer, &size); }));
  // The value is written in lower case and still found, so value names match without regard to
  // case.
  putTextAt(kCoreKey, "wyncrestpath", "right");
  EXPECT_EQ(0, atomically([&] { return store.getExecPath(buffer, &size); }));
  EXPECT_STREQ("right", buffer);
}

TEST_P(SharedSettings, RefusedSelectorsTouchNoKey) {
  char buffer[16] = "untouched";
  int32_t size = sizeof buffer;
  struct Case {
    const char* label;
    std::function<int32_t()> call;
    int32_t expected;
  };
  // The row with empty text shows that the port kind is checked before the text: a removal
  // attempted first would give TVERR_DELETE_FAILED.
  const Case cases[] = {
      {"setComPort(2)", [&] { return store.setComPort(2, "COM3"); }, TVERR_BAD_PORT_KIND},
      {"setComPort(-1)", [&] { return store.setComPort(-1, "COM3"); }, TVERR_BAD_PORT_KIND},
      {"setComPort(2, empty)", [&] { return store.setComPort(2, ""); }, TVERR_BAD_PORT_KIND},
      {"getComPort(-1)", [&] { return store.getComPort(-1, buffer, &size); }, TVERR_BAD_PORT_KIND},
      {"getComPort(2)", [&] { return store.getComPort(2, buffer, &size); }, TVERR_BAD_PORT_KIND},
      {"setBackupConduit(1)", [&] { return store.setBackupConduit(1, "b.dll"); },
       TVERR_BAD_BACKUP_KIND},
      {"setBackupConduit(-1)", [&] { return store.setBackupConduit(-1, "b.dll"); },
       TVERR_BAD_BACKUP_KIND},
      {"getBackupConduit(1)", [&] { return store.getBackupConduit(1, buffer, &size); },
       TVERR_BAD_BACKUP_KIND},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, atomically(c.call)) << c.label;
  EXPECT_FALSE(keyExists("Software\\Tarvenco"));
  EXPECT_STREQ("untouched", buffer);
  EXPECT_EQ(16, size);

  // With the key and every value present the refusal is the same.
  for (int kind : {0, 1}) ASSERT_EQ(0, atomically([&] { return store.setComPort(kind, "COMx"); }));
  EXPECT_EQ(TVERR_BAD_PORT_KIND, atomically([&] { return store.getComPort(2, buffer, &size); }));
  EXPECT_STREQ("untouched", buffer);
}

TEST_P(SharedSettings, NotifiersAreNamedByTheirNumberInFull) {
  struct Case {
    int32_t number;
    const char* valueName;
  };
  const Case cases[] = {
      {0, "Notifier0"},
      {12, "Notifier12"},
      {-1, "Notifier-1"},
      {9999999, "Notifier9999999"},
      {-999999, "Notifier-999999"},
      {10000000, "Notifier10000000"},
      {-1000000, "Notifier-1000000"},
      {INT32_MAX, "Notifier2147483647"},
      {INT32_MIN, "Notifier-2147483648"},
  };
  for (const Case& c : cases) {
    // Each text contains its number, so two numbers sharing a value name would be noticed when the
    // earlier one is read back.
    const std::string text = std::string("n") + std::to_string(c.number) + ".dll";
    ASSERT_EQ(0, atomically([&] { return store.setNotifier(c.number, text.c_str()); }));
  }
  std::vector<std::string> names;
  for (const Raw& v : values(kSettingsKey)) names.push_back(v.name);
  for (const Case& c : cases) {
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), c.valueName)) << c.valueName;
    // The longest text, "n-2147483648.dll", needs 17 bytes with its NUL, so the 16-byte buffer of
    // the other tests would not do.
    char buffer[32];
    int32_t size = sizeof buffer;
    EXPECT_EQ(0, atomically([&] { return store.getNotifier(c.number, buffer, &size); }));
    EXPECT_EQ(std::string("n") + std::to_string(c.number) + ".dll", buffer);
  }
  EXPECT_EQ(std::size(cases), names.size());
  char buffer[32];
  int32_t size = sizeof buffer;
  EXPECT_EQ(TVERR_VALUE_MISSING, atomically([&] { return store.getNotifier(4, buffer, &size); }));
}

TEST_P(SharedSettings, PcIdentifierDefaultsToAllOnesOnceTheKeyExists) {
  uint32_t id = 7;
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, atomically([&] { return store.getPcIdentifier(&id); }));
  // The failed read leaves the result alone; the default is given only when the key opens and the
  // value is absent.
  EXPECT_EQ(7u, id);
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, atomically([&] { return store.getPcIdentifier(nullptr); }));
  EXPECT_FALSE(keyExists(kSettingsKey));

  makeKey(kSettingsKey);
  EXPECT_EQ(0, atomically([&] { return store.getPcIdentifier(&id); }));
  EXPECT_EQ(0xFFFFFFFFu, id);
  EXPECT_EQ(TVERR_NULL_ARGUMENT, atomically([&] { return store.getPcIdentifier(nullptr); }));
}

TEST_P(SharedSettings, PcIdentifierIsAStoredDwordAndCreatesTheKey) {
  ASSERT_EQ(0, atomically([&] { return store.setPcIdentifier(0x12345678u); }));
  const std::vector<Raw> stored = values(kSettingsKey);
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ("PCIdentifier", stored[0].name);
  EXPECT_EQ(platform::kRegDword, stored[0].type);
  // The dword is stored lowest byte first, so 0x12345678 becomes 78 56 34 12.
  EXPECT_EQ(std::string("\x78\x56\x34\x12", 4), stored[0].data);
  uint32_t id = 0;
  EXPECT_EQ(0, atomically([&] { return store.getPcIdentifier(&id); }));
  EXPECT_EQ(0x12345678u, id);
  // A stored 0xFFFFFFFF reads back with the same code and number as an absent value, so a caller
  // cannot tell the two apart through getPcIdentifier.
  ASSERT_EQ(0, atomically([&] { return store.setPcIdentifier(0xFFFFFFFFu); }));
  EXPECT_EQ(0, atomically([&] { return store.getPcIdentifier(&id); }));
  EXPECT_EQ(0xFFFFFFFFu, id);
}

TEST_P(SharedSettings, KeyPathsComeThroughTheInterface) {
  // The old content shows that the getter replaces the string and does not append to it.
  std::string path = "previous";
  store.getSettingsKeyPath(path);
  EXPECT_EQ(kSettingsKey, path);
  path = "previous";
  store.getCoreKeyPath(path);
  EXPECT_EQ(kCoreKey, path);

  // Another vendor path moves the settings key and the product key, not the
  // core key.
  VendorStore elsewhere("Software\\Tarvenco\\Elsewhere");
  elsewhere.getSettingsKeyPath(path);
  EXPECT_EQ("Software\\Tarvenco\\Elsewhere\\Quendel\\Wyncrest Manager", path);
  elsewhere.getCoreKeyPath(path);
  EXPECT_EQ(kCoreKey, path);
  ASSERT_EQ(0, atomically([&] { return elsewhere.setComPort(0, "COM9"); }));
  ASSERT_EQ(1u, values("Software\\Tarvenco\\Elsewhere\\Quendel\\Wyncrest Manager").size());
  EXPECT_FALSE(keyExists(kSettingsKey));

  // The base class supplies no vendor path, so its settings key lies
  // nowhere and cannot be opened or created.
  RegistryStore base;
  path = "previous";
  base.getSettingsKeyPath(path);
  // With an empty vendor part the joined path starts with a backslash.
  EXPECT_EQ("\\Quendel\\Wyncrest Manager", path);
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, atomically([&] { return base.setComPort(0, "COM1"); }));
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, atomically([&] { return base.setPcIdentifier(1); }));

  // A store that moves the settings and core keys moves every setting.
  class MovedStore : public RegistryStore {
   public:
    // No vendor path is supplied here. Overriding the two key getters is enough, because each
    // operation asks them for its path on every call.
    void getSettingsKeyPath(std::string& p) override { p = "Software\\Tarvenco\\Moved\\Settings"; }
    void getCoreKeyPath(std::string& p) override { p = "Software\\Tarvenco\\Moved\\Core"; }
  } moved;
  ASSERT_EQ(0, atomically([&] { return moved.setNotifier(1, "n.dll"); }));
  ASSERT_EQ(0, atomically([&] { return moved.setPcIdentifier(5); }));
  ASSERT_EQ(0, atomically([&] { return moved.setExecPath("/bin/wyncrest"); }));
  EXPECT_EQ(2u, values("Software\\Tarvenco\\Moved\\Settings").size());
  EXPECT_EQ(1u, values("Software\\Tarvenco\\Moved\\Core").size());
}

// A TEST_P body runs only for the parameters its suite is instantiated with, so the tests above
// depend on this line.
TOLVANE_ON_EVERY_REGISTRY(SharedSettings);

}  // namespace
}  // namespace tolvane::store
