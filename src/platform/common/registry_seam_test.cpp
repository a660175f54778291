// The registry seam's contract, run on every registry kind: opening and
// creating, case-insensitive names that keep their case, stable enumeration,
// ERROR_MORE_DATA sizes, deletion rules, handles, and the atomic unit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry_env.h"
#include "support/registry_fixture.h"

namespace tolvane::platform {
namespace {

// Helpers shared by the tests, which run once per registry kind. A handle from `create` belongs to
// the test, which has to close it.
class RegistrySeam : public test::RegistryTest {
 protected:
  RegKey create(const char* path) {
    RegKey k = nullptr;
    // EXPECT and not ASSERT, because a fatal GoogleTest assertion returns without a value and
    // cannot stand in a function that returns one. After a failure the test goes on with whatever
    // is in `k`.
    EXPECT_EQ(kRegOk, reg().createKey(path, kKeyReadWrite, &k)) << path;
    return k;
  }
  void setText(RegKey k, const char* name, const char* text) {
    // The size includes the terminator, so "x.dll" is stored as 6 bytes; the size checks further
    // down count on it. A failure here leaves only this helper, not the calling test.
    ASSERT_EQ(kRegOk, reg().setValue(k, name, kRegSz, reinterpret_cast<const uint8_t*>(text),
                                     static_cast<uint32_t>(std::strlen(text) + 1)));
  }
  std::vector<std::string> subkeys(RegKey k) {
    std::vector<std::string> out;
    for (uint32_t i = 0;; ++i) {
      char name[260];
      // Capacity on the way in, name length on the way out, so it has to be set again for each
      // index.
      uint32_t len = sizeof name;
      long rc = reg().enumKey(k, i, name, &len);
      if (rc == kRegNoMoreItems) break;
      EXPECT_EQ(kRegOk, rc);
      // Without this exit an error that repeats for every index would keep the loop running
      // forever.
      if (rc != kRegOk) break;
      EXPECT_EQ(std::strlen(name), len);
      out.emplace_back(name);
    }
    return out;
  }
  std::vector<std::string> valueNames(RegKey k) {
    std::vector<std::string> out;
    for (uint32_t i = 0;; ++i) {
      char name[256];
      uint32_t len = sizeof name;
      // The null type and data pointers ask for the name alone, so the size of the value's data
      // cannot cause a failure.
      long rc = reg().enumValue(k, i, name, &len, nullptr, nullptr, nullptr);
      if (rc == kRegNoMoreItems) break;
      EXPECT_EQ(kRegOk, rc);
      if (rc != kRegOk) break;
      out.emplace_back(name);
    }
    return out;
  }
};

TEST_P(RegistrySeam, OpenFindsOnlyExistingKeysCreateMakesEveryMissingOne) {
  RegKey k = nullptr;
  EXPECT_EQ(kRegFileNotFound, reg().openKey("Software\\Tarvenco", kKeyReadWrite, &k));
  // One call has to make all four levels; the loop below opens the upper ones and the last one in
  // differing case.
  RegKey deep = create("Software\\Tarvenco\\Quendel\\Component0");
  for (const char* p : {"Software", "software\\TARVENCO", "Software\\Tarvenco\\Quendel",
                        "SOFTWARE\\tarvenco\\quendel\\component0"}) {
    RegKey o = nullptr;
    EXPECT_EQ(kRegOk, reg().openKey(p, kKeyReadWrite, &o)) << p;
    EXPECT_EQ(kRegOk, reg().closeKey(o));
  }
  // Creating an existing key opens it, whatever the case of the path.
  RegKey again = create("SOFTWARE\\TARVENCO\\QUENDEL\\COMPONENT0");
  setText(again, "Conduit", "x.dll");
  // Written through `again` and read through `deep`: both handles must lead to the same key, not
  // to two keys differing in case.
  EXPECT_EQ(std::vector<std::string>{"Conduit"}, valueNames(deep));
  RegKey q = nullptr;
  ASSERT_EQ(kRegOk, reg().openKey("Software\\Tarvenco\\Quendel", kKeyReadWrite, &q));
  // The name keeps the case it was created with.
  EXPECT_EQ(std::vector<std::string>{"Component0"}, subkeys(q));
  for (RegKey h : {deep, again, q}) EXPECT_EQ(kRegOk, reg().closeKey(h));
}

TEST_P(RegistrySeam, MalformedPathsAreRefused) {
  // The Windows registry is lenient with doubled and trailing backslashes
  // and limits whole paths instead of names; ours refuses what the library
  // never builds.
  if (GetParam() == test::RegistryKind::kNative) GTEST_SKIP() << "the registry's own rules";
  // A leading, a doubled and a trailing backslash each leave an empty name in the path.
  for (const char* p : {"\\Software", "Software\\\\Tarvenco", "Software\\"}) {
    RegKey k = nullptr;
    EXPECT_NE(kRegOk, reg().openKey(p, kKeyReadWrite, &k)) << p;
    EXPECT_NE(kRegOk, reg().createKey(p, kKeyReadWrite, &k)) << p;
  }
  // The part before the long name is well formed, so the 256 characters of that single name are
  // what has to be refused.
  std::string longName = "Software\\Tarvenco\\" + std::string(256, 'a');
  RegKey k = nullptr;
  EXPECT_NE(kRegOk, reg().createKey(longName.c_str(), kKeyReadWrite, &k));
}

TEST_P(RegistrySeam, SubkeysEnumerateInAStableCaseInsensitiveOrder) {
  RegKey p = create("Software\\Tarvenco\\Quendel");
  // Created out of order, so that a registry listing keys in order of creation would fail.
  for (const char* n : {"UiModule0", "component1", "Application0", "_x", "Component0", "Core"}) {
    RegKey c = nullptr;
    ASSERT_EQ(kRegOk, reg().createKey((std::string("Software\\Tarvenco\\Quendel\\") + n).c_str(),
                                      kKeyReadWrite, &c));
    reg().closeKey(c);
  }
  // Letters compare as lower case: "_" comes before them.
  std::vector<std::string> expect = {"_x",         "Application0", "Component0",
                                     "component1", "Core",         "UiModule0"};
  // Compared as upper case, "_x" would come last, since "_" follows "Z" in ASCII but precedes "a".
  // A comparison that respects case would move "component1" to the end.
  EXPECT_EQ(expect, subkeys(p));
  EXPECT_EQ(expect, subkeys(p));  // the same again while nothing changes
  char name[260];
  uint32_t len = sizeof name;
  // Six subkeys have the indexes 0 to 5, so 6 is the first one past the end.
  EXPECT_EQ(kRegNoMoreItems, reg().enumKey(p, 6, name, &len));
  // A name that does not fit its buffer.
  len = 5;
  // Index 1 is "Application0", which takes 13 bytes with its terminator against the 5 offered.
  EXPECT_EQ(kRegMoreData, reg().enumKey(p, 1, name, &len));
  reg().closeKey(p);
}

TEST_P(RegistrySeam, ValuesMatchWithoutCaseAndReportSizesWhenTheyDoNotFit) {
  RegKey k = create("Software\\Tarvenco\\Quendel\\Component0");
  setText(k, "Conduit", "x.dll");
  setText(k, "CONDUIT", "y.dll");  // replaces, keeps the first spelling
  EXPECT_EQ(std::vector<std::string>{"Conduit"}, valueNames(k));

  char name[256];
  uint32_t nameLen = sizeof name, type = 0, dataLen = 3;
  uint8_t data[512];
  // The name fits but the data does not: "y.dll" with its terminator takes 6 bytes and `dataLen`
  // offers 3.
  EXPECT_EQ(kRegMoreData, reg().enumValue(k, 0, name, &nameLen, &type, data, &dataLen));
  EXPECT_EQ(6u, dataLen);           // the bytes needed
  EXPECT_EQ(sizeof name, nameLen);  // nothing delivered
  nameLen = sizeof name;
  dataLen = sizeof data;
  ASSERT_EQ(kRegOk, reg().enumValue(k, 0, name, &nameLen, &type, data, &dataLen));
  EXPECT_EQ(kRegSz, type);
  EXPECT_EQ(6u, dataLen);
  EXPECT_STREQ("y.dll", reinterpret_cast<char*>(data));
  // The name length leaves out the terminator, while the data size above includes it: "Conduit" is
  // 7, "y.dll" is 6.
  EXPECT_EQ(7u, nameLen);
  nameLen = 4;
  dataLen = sizeof data;
  // Now the data fits and the name does not. The data size is still reported, but `nameLen` stays
  // at the 4 passed in, so a caller cannot learn the needed name length from it.
  EXPECT_EQ(kRegMoreData, reg().enumValue(k, 0, name, &nameLen, &type, data, &dataLen));
  EXPECT_EQ(6u, dataLen);
  EXPECT_EQ(4u, nameLen);
  nameLen = sizeof name;
  // Index 1 is already past the end, because setting "CONDUIT" replaced the first value instead of
  // adding a second.
  EXPECT_EQ(kRegNoMoreItems, reg().enumValue(k, 1, name, &nameLen, &type, data, &dataLen));

  const uint32_t n = 0x61626364;
  ASSERT_EQ(kRegOk,
            reg().setValue(k, "Creator", kRegDword, reinterpret_cast<const uint8_t*>(&n), 4));
  EXPECT_EQ(kRegOk, reg().deleteValue(k, "creator"));
  // The deletion under the other spelling must have removed this very value, so nothing is left
  // under the original one.
  EXPECT_EQ(kRegFileNotFound, reg().deleteValue(k, "Creator"));
  reg().closeKey(k);
}

TEST_P(RegistrySeam, KeysWithSubkeysAreNotDeletedAndDeletedKeysInvalidateHandles) {
  RegKey child = create("Software\\Tarvenco\\Quendel\\Component0");
  RegKey vendor = nullptr;
  ASSERT_EQ(kRegOk, reg().openKey("Software\\Tarvenco", kKeyWrite, &vendor));
  // Refused because Quendel still contains Component0; the same call succeeds below once that key
  // is gone.
  EXPECT_NE(kRegOk, reg().deleteKey(vendor, "Quendel"));
  RegKey product = nullptr;
  ASSERT_EQ(kRegOk, reg().openKey("Software\\Tarvenco\\Quendel", kKeyWrite, &product));
  // The open handle `child` does not prevent the deletion; it only becomes useless for the write
  // tried below.
  EXPECT_EQ(kRegOk, reg().deleteKey(product, "COMPONENT0"));
  EXPECT_EQ(kRegFileNotFound, reg().deleteKey(product, "Component0"));
  const uint32_t n = 1;
  // Only the failure is required, not a particular code, so each registry may report its own.
  EXPECT_NE(kRegOk,
            reg().setValue(child, "Priority", kRegDword, reinterpret_cast<const uint8_t*>(&n), 4));
  EXPECT_EQ(kRegOk, reg().deleteKey(vendor, "Quendel"));
  // Handles to deleted keys must still be closed, and closing them succeeds. Only the second close
  // of `child` below is an error.
  for (RegKey h : {child, vendor, product}) EXPECT_EQ(kRegOk, reg().closeKey(h));
  EXPECT_EQ(kRegInvalidHandle, reg().closeKey(child));
}

TEST_P(RegistrySeam, WriteOnlyHandleCannotReadValues) {
  RegKey k = create("Software\\Tarvenco");
  setText(k, "A", "b");
  reg().closeKey(k);
  RegKey w = nullptr;
  // The first handle was closed, so the access rights tested are those of this one alone. The
  // value exists, which rules out a missing value as the cause of the refusal.
  ASSERT_EQ(kRegOk, reg().openKey("Software\\Tarvenco", kKeyWrite, &w));
  char name[256];
  uint32_t len = sizeof name;
  EXPECT_EQ(kRegAccessDenied, reg().enumValue(w, 0, name, &len, nullptr, nullptr, nullptr));
  reg().closeKey(w);
}

TEST_P(RegistrySeam, RollbackUndoesEveryChangeOfTheUnit) {
  // This first unit commits the state that the rollback must bring back: Core with the single
  // value Path set to "/old".
  ASSERT_EQ(kRegOk, reg().beginUnit(true));
  RegKey k = create("Software\\Tarvenco\\Quendel\\Core");
  setText(k, "Path", "/old");
  reg().closeKey(k);
  ASSERT_EQ(kRegOk, reg().commitUnit());

  // The second unit mixes the kinds of change: a value replaced, one added, one deleted, new
  // nested keys, and at last the deletion of Core itself.
  ASSERT_EQ(kRegOk, reg().beginUnit(false));
  k = create("Software\\Tarvenco\\Quendel\\Core");
  setText(k, "Path", "/new");
  setText(k, "Extra", "1");
  EXPECT_EQ(kRegOk, reg().deleteValue(k, "Path"));
  reg().closeKey(k);
  RegKey c = create("Software\\Tarvenco\\Quendel\\Component0\\Deep");
  reg().closeKey(c);
  RegKey q = nullptr;
  ASSERT_EQ(kRegOk, reg().openKey("Software\\Tarvenco\\Quendel", kKeyWrite, &q));
  EXPECT_EQ(kRegOk, reg().deleteKey(q, "Core"));
  reg().closeKey(q);
  reg().rollbackUnit();

  ASSERT_EQ(kRegOk, reg().beginUnit(false));
  ASSERT_EQ(kRegOk, reg().openKey("Software\\Tarvenco\\Quendel", kKeyReadWrite, &q));
  // Component0, made together with Deep inside the unit, must be gone, and the deleted Core must
  // be back.
  EXPECT_EQ(std::vector<std::string>{"Core"}, subkeys(q));
  reg().closeKey(q);
  ASSERT_EQ(kRegOk, reg().openKey("Software\\Tarvenco\\Quendel\\Core", kKeyReadWrite, &k));
  EXPECT_EQ(std::vector<std::string>{"Path"}, valueNames(k));
  char name[256], data[64];
  uint32_t nl = sizeof name, dl = sizeof data;
  ASSERT_EQ(kRegOk,
            reg().enumValue(k, 0, name, &nl, nullptr, reinterpret_cast<uint8_t*>(data), &dl));
  // Path was overwritten, then deleted, then lost with its key; the rollback must reach the text
  // from before the unit, not the "/new" in between.
  EXPECT_STREQ("/old", data);
  reg().closeKey(k);
  EXPECT_EQ(kRegOk, reg().commitUnit());
}

TEST_P(RegistrySeam, ASecondBeginInsideAUnitIsRefusedAndTheUnitGoesOn) {
  if (GetParam() == test::RegistryKind::kNative) GTEST_SKIP() << "checked on our registries";
  ASSERT_EQ(kRegOk, reg().beginUnit(false));
  RegKey k = create("Software\\Tarvenco\\Quendel\\Core");
  setText(k, "Path", "/kept");
  // Both values of the argument are tried, since neither may open a unit inside another or end the
  // one under way.
  EXPECT_EQ(kRegInvalidParameter, reg().beginUnit(false));
  EXPECT_EQ(kRegInvalidParameter, reg().beginUnit(true));
  // The unit under way still holds its change and commits it.
  setText(k, "Extra", "1");
  reg().closeKey(k);
  ASSERT_EQ(kRegOk, reg().commitUnit());
  ASSERT_EQ(kRegOk, reg().beginUnit(false));
  ASSERT_EQ(kRegOk, reg().openKey("Software\\Tarvenco\\Quendel\\Core", kKeyReadWrite, &k));
  // Path was written before the refused calls and Extra after them; finding both shows that one
  // unit carried the two changes through to the commit.
  EXPECT_EQ((std::vector<std::string>{"Extra", "Path"}), valueNames(k));
  reg().closeKey(k);
  EXPECT_EQ(kRegOk, reg().commitUnit());
}

// A TEST_P body runs only once its suite is instantiated with parameters, which this line does for
// the whole fixture.
TOLVANE_ON_EVERY_REGISTRY(RegistrySeam);

}  // namespace
}  // namespace tolvane::platform
