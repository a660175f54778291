// Named values of registrations on every registry kind: by position (the
// position check, which key a position reaches, the stored types, defaults
// and missing values) and by record (which operations create a missing key,
// and records that name no subkey).
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "store/component_store_fixture.h"

namespace tolvane::store {
namespace {

using testing_support::ComponentStoreTest;

// Checks the store's value operations against raw registry contents. Tests lay out subkeys with
// the fixture's direct helpers, run store calls through atomically as an export would, and judge
// writes by reading the stored types and bytes back directly, so a fault shared by the store's own
// reader and writer cannot hide. Rules that hold for all the operations alike are looped over the
// table from valueCalls; rules that differ between them are tested by calling the store itself.
class ComponentValues : public ComponentStoreTest {};

// One value operation, by position or by record, with fixed arguments.
struct ValueCall {
  const char* label;
  // The int32_t is the position in the fresh listing, so the registry layout at the moment of the
  // call decides which key is reached.
  std::function<int32_t(ComponentKeyStore&, int32_t)> byIndex;
  std::function<int32_t(ComponentKeyStore&, const ConduitRecord*)> byRecord;
};

// The output variables are static because the returned lambdas capture nothing and run after this
// function has returned. They are shared by every call, so a getter's results last only until the
// next one. The order matters where a test runs the whole table on one key: "V" is written as a
// dword, then replaced by text, then read both ways.
std::vector<ValueCall> valueCalls() {
  static char buffer[32];
  static int32_t size;
  static uint32_t result;
  return {
      {"set dword", [](ComponentKeyStore& s, int32_t p) { return s.setDwordByIndex(p, "V", 1); },
       [](ComponentKeyStore& s, const ConduitRecord* r) { return s.setDwordByRecord(r, "V", 1); }},
      {"set string",
       [](ComponentKeyStore& s, int32_t p) { return s.setStringByIndex(p, "V", "t"); },
       [](ComponentKeyStore& s, const ConduitRecord* r) {
         return s.setStringByRecord(r, "V", "t");
       }},
      {"get string",
       [](ComponentKeyStore& s, int32_t p) {
         // The size is both capacity and result, so it is reset for each call. Reading the stored
         // "t" leaves 2 here, which would be the whole capacity offered to the next read.
         size = sizeof buffer;
         return s.getStringByIndex(p, "V", buffer, &size, "d");
       },
       [](ComponentKeyStore& s, const ConduitRecord* r) {
         size = sizeof buffer;
         return s.getStringByRecord(r, "V", buffer, &size, "d");
       }},
      {"get dword",
       [](ComponentKeyStore& s, int32_t p) { return s.getDwordByIndex(p, "V", &result, 7); },
       [](ComponentKeyStore& s, const ConduitRecord* r) {
         return s.getDwordByRecord(r, "V", &result, 7);
       }},
  };
}

// With nothing registered the listing is empty and even position 0 is out of range. The setters
// would create a missing key, so the absent product key shows that the position check comes first.
TEST_P(ComponentValues, PositionsOutsideTheListAreRefusedBeforeAnyKeyIsTouched) {
  for (const ValueCall& call : valueCalls()) {
    EXPECT_EQ(TVERR_INDEX_RANGE, atomically([&] { return call.byIndex(store, 0); })) << call.label;
  }
  EXPECT_FALSE(productKeyExists());

  makeRegistration("Component0", "abcd");
  makeRegistration("Application0", "wxyz");
  for (const ValueCall& call : valueCalls()) {
    // Two registrations make 0 and 1 the valid positions: -1 lies just below, 2 equals the count
    // and 1000 is far past the end.
    for (int32_t bad : {-1, 2, 1000}) {
      EXPECT_EQ(TVERR_INDEX_RANGE, atomically([&] { return call.byIndex(store, bad); }))
          << call.label << " at " << bad;
    }
    // The last valid position works for every operation, including the final dword read, which
    // finds "V" holding text by then and still returns 0.
    EXPECT_EQ(0, atomically([&] { return call.byIndex(store, 1); })) << call.label;
  }
  // Only "Creator" is left here, so position 1 reached Application0 and no refused call wrote to
  // position 0.
  EXPECT_EQ(1u, values("Component0").size());
}

TEST_P(ComponentValues, SettersByPositionStoreTypedValuesInTheListedKey) {
  makeRegistration("Component0", "abcd");
  makeRegistration("Component1", "wxyz");
  // The second key of abcd is the one its position reaches.
  makeRegistration("Application0", "abcd");

  // Positions are looked up by creator, so the test does not depend on the order in which a
  // registry kind enumerates its subkeys.
  const int32_t abcd = positionOf("abcd");
  const int32_t wxyz = positionOf("wxyz");
  // Four different bytes make a swapped or shortened value visible in the raw data.
  ASSERT_EQ(0, atomically([&] { return store.setDwordByIndex(abcd, "Priority", 0x01020304); }));
  ASSERT_EQ(0, atomically([&] { return store.setStringByIndex(wxyz, "Conduit", "x.dll"); }));
  ASSERT_EQ(0, atomically([&] { return store.setStringByIndex(wxyz, "Name", nullptr); }));
  // Names are matched without regard to case: this replaces the value.
  ASSERT_EQ(0, atomically([&] { return store.setStringByIndex(wxyz, "CONDUIT", "y.dll"); }));

  EXPECT_EQ(1u, values("Component0").size());
  const std::vector<Raw> application = values("Application0");
  ASSERT_EQ(2u, application.size());
  const uint32_t priority = 0x01020304;
  // Without this flag the loop would pass even if no value was called "Priority".
  bool sawPriority = false;
  for (const Raw& v : application) {
    if (v.name != "Priority") continue;
    sawPriority = true;
    EXPECT_EQ(platform::kRegDword, v.type);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&priority), 4), v.data);
  }
  EXPECT_TRUE(sawPriority);

  const std::vector<Raw> component = values("Component1");
  // "Creator", "Conduit" and "Name"; a case-sensitive match would have left a fourth value.
  ASSERT_EQ(3u, component.size());
  for (const Raw& v : component) {
    if (v.name == "Creator") continue;
    EXPECT_EQ(platform::kRegSz, v.type) << v.name;
    // Null text is stored as a lone terminator. The other value is found by elimination, so either
    // spelling of "Conduit" is accepted; its six bytes are the five characters and the terminator.
    if (v.name == "Name")
      EXPECT_EQ(std::string(1, '\0'), v.data);
    else
      EXPECT_EQ(std::string("y.dll", 6), v.data) << v.name;
  }
}

TEST_P(ComponentValues, GettersByPositionGiveDefaultsAndMissingValues) {
  makeRegistration("Component0", "abcd");
  putText("Component0", "Directory", "/data");
  putDword("Component0", "Integrate", 5);

  // 99 is neither the stored value nor a default, so an unwritten result would show.
  uint32_t number = 99;
  EXPECT_EQ(0, atomically([&] { return store.getDwordByIndex(0, "integrate", &number, 1); }));
  EXPECT_EQ(5u, number);
  EXPECT_EQ(0, atomically([&] { return store.getDwordByIndex(0, "Priority", &number, 2); }));
  EXPECT_EQ(2u, number);
  // A null result is refused even though a default is at hand.
  EXPECT_EQ(TVERR_NULL_ARGUMENT,
            atomically([&] { return store.getDwordByIndex(0, "Priority", nullptr, 2); }));

  char buffer[16] = "untouched";
  int32_t size = sizeof buffer;
  // With no value and no default, the caller's buffer and size both stay as they were.
  EXPECT_EQ(TVERR_VALUE_MISSING, atomically([&] {
              return store.getStringByIndex(0, "Remote0", buffer, &size, nullptr);
            }));
  EXPECT_STREQ("untouched", buffer);
  EXPECT_EQ(16, size);
  EXPECT_EQ(0,
            atomically([&] { return store.getStringByIndex(0, "Remote0", buffer, &size, "db"); }));
  EXPECT_STREQ("db", buffer);
  // A default reports its length without the terminator, 2 for "db", whereas stored text counts
  // it: "/data" gives 6 below.
  EXPECT_EQ(2, size);

  size = sizeof buffer;
  EXPECT_EQ(0, atomically(
                   [&] { return store.getStringByIndex(0, "DIRECTORY", buffer, &size, nullptr); }));
  EXPECT_STREQ("/data", buffer);
  EXPECT_EQ(6, size);
  size = 3;
  EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, atomically([&] {
              return store.getStringByIndex(0, "Directory", buffer, &size, nullptr);
            }));
  // The failed read replaces the capacity of 3 with the size needed, so a caller can allocate and
  // retry.
  EXPECT_EQ(6, size);
}

TEST_P(ComponentValues, OnlySetStringByRecordRecreatesADeletedKey) {
  makeRegistration("Component0", "abcd");
  ConduitRecord records[1] = {};
  // The record is taken while the key exists and then outlives it, as a caller's copy may.
  ASSERT_EQ(1, atomically([&] { return store.listRecords(records, 1, 0); }));
  platform::RegKey parent = nullptr;
  ASSERT_EQ(platform::kRegOk, reg().openKey(kProductKeyPath, platform::kKeyWrite, &parent));
  ASSERT_EQ(platform::kRegOk, reg().deleteKey(parent, "Component0"));
  reg().closeKey(parent);

  EXPECT_EQ(TVERR_KEY_OPEN_FAILED,
            atomically([&] { return store.setDwordByRecord(&records[0], "Priority", 1); }));
  char buffer[16];
  int32_t size = sizeof buffer;
  // A default does not help here: it stands in for a missing value, and the key must open before
  // any value is looked up.
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, atomically([&] {
              return store.getStringByRecord(&records[0], "Conduit", buffer, &size, "default");
            }));
  uint32_t number = 0;
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, atomically([&] {
              return store.getDwordByRecord(&records[0], "Priority", &number, 2);
            }));
  EXPECT_FALSE(keyExists("Component0"));

  ASSERT_EQ(0,
            atomically([&] { return store.setStringByRecord(&records[0], "Conduit", "x.dll"); }));
  ASSERT_TRUE(keyExists("Component0"));
  const std::vector<Raw> recreated = values("Component0");
  // Only the written value comes back. "Creator" is not restored, so the new key is no longer a
  // full registration.
  ASSERT_EQ(1u, recreated.size());
  EXPECT_EQ("Conduit", recreated[0].name);
  EXPECT_EQ(std::string("x.dll", 6), recreated[0].data);

  // Now the key is there, every operation by record reaches it.
  EXPECT_EQ(0, atomically([&] { return store.setDwordByRecord(&records[0], "Priority", 4); }));
  EXPECT_EQ(
      0, atomically([&] { return store.getDwordByRecord(&records[0], "Priority", &number, 2); }));
  EXPECT_EQ(4u, number);
  size = sizeof buffer;
  EXPECT_EQ(0, atomically([&] {
              return store.getStringByRecord(&records[0], "Conduit", buffer, &size, nullptr);
            }));
  EXPECT_STREQ("x.dll", buffer);
}

TEST_P(ComponentValues, RecordsAreUsedAsGivenWithoutAListing) {
  // Any subkey of the product key, registration or not.
  putText("UiModule3", "File0", "notes.dat");
  // Only the name is filled in, which is all these operations need to find the key.
  const ConduitRecord record = recordNamed("UiModule3");
  char buffer[16];
  int32_t size = sizeof buffer;
  EXPECT_EQ(0, atomically([&] {
              return store.getStringByRecord(&record, "file0", buffer, &size, nullptr);
            }));
  EXPECT_STREQ("notes.dat", buffer);
  uint32_t number = 0;
  EXPECT_EQ(0, atomically([&] { return store.getDwordByRecord(&record, "Priority", &number, 9); }));
  EXPECT_EQ(9u, number);
  EXPECT_EQ(TVERR_NULL_ARGUMENT,
            atomically([&] { return store.getDwordByRecord(&record, "Priority", nullptr, 9); }));
  EXPECT_EQ(0, atomically([&] { return store.setDwordByRecord(&record, "Priority", 3); }));
  EXPECT_EQ(2u, values("UiModule3").size());
  // Values can be written to this subkey by record, yet it does not count as a registration.
  EXPECT_EQ(0, atomically([&] { return store.countRecords(); }));
}

TEST_P(ComponentValues, RecordsThatNameNoSubkeyAreRefused) {
  makeRegistration("Component0", "abcd");
  ConduitRecord empty = recordNamed("");
  ConduitRecord unterminated = recordNamed("");
  // Filling the whole field leaves no terminator within it, the other way a record can fail to
  // name a subkey.
  std::memset(unterminated.name, 'A', sizeof unterminated.name);
  for (const ValueCall& call : valueCalls()) {
    SCOPED_TRACE(call.label);
    EXPECT_EQ(TVERR_NULL_ARGUMENT, atomically([&] { return call.byRecord(store, nullptr); }));
    EXPECT_EQ(TVERR_KEY_OPEN_FAILED, atomically([&] { return call.byRecord(store, &empty); }));
    EXPECT_EQ(TVERR_KEY_OPEN_FAILED,
              atomically([&] { return call.byRecord(store, &unterminated); }));
  }
  // Nothing reached the product key itself or made a new subkey.
  platform::RegKey key = nullptr;
  ASSERT_EQ(platform::kRegOk, reg().openKey(kProductKeyPath, platform::kKeyReadWrite, &key));
  char name[256];
  uint32_t length = sizeof name;
  // Had the empty name been let through, "V" would have been written to the product key, so it
  // must hold no value at all.
  EXPECT_EQ(platform::kRegNoMoreItems,
            reg().enumValue(key, 0, name, &length, nullptr, nullptr, nullptr));
  reg().closeKey(key);
  EXPECT_EQ(std::vector<std::string>{"Component0"}, subkeys());
}

// TEST_P bodies run only once instantiated; this supplies the registry kinds.
TOLVANE_ON_EVERY_REGISTRY(ComponentValues);

}  // namespace
}  // namespace tolvane::store
