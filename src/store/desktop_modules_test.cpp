// Desktop modules of the store in use on every registry kind: which
// "UiModule" keys the listing takes, one record per creator, the capacity,
// the numbering of installs, removal by record, and the separation of the
// module list from the conduit list. Free of the registry's enumeration
// order.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "registry/call_scope.h"
#include "store/component_key_store.h"
#include "store/value_names.h"
#include "support/registry_fixture.h"

namespace tolvane::store {
namespace {

// Drives the store's module calls against keys written straight into the registry, then judges
// them by the records handed back or by the raw keys left behind. Each store call goes through a
// wrapper that runs it inside registry::runAtomic, while seeding and raw checks bypass the store,
// so a fault in listing cannot hide one in installing. Results are compared as sets or sorted
// names wherever several keys are involved. The one store object holds no module list, so every
// listing is rebuilt into an array owned by the test.
class DesktopModules : public test::RegistryTest {
 protected:
  static std::string keyPath(const char* subkey) {
    return std::string(kProductKeyPath) + "\\" + subkey;
  }
  // A 32-bit value in a subkey of the product key.
  void putModuleDword(const char* subkey, const char* name, uint32_t value) {
    putDwordAt(keyPath(subkey), name, value);
  }
  std::vector<std::string> productSubkeys() {
    std::vector<std::string> out = subkeys(kProductKeyPath);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Name and 32-bit data of each value of a key (all of them numbers).
  std::vector<std::pair<std::string, uint32_t>> dwordValues(const char* subkey) {
    // A key that cannot be opened gives an empty vector, so a comparison with expected values
    // fails instead of crashing.
    std::vector<std::pair<std::string, uint32_t>> out;
    platform::RegKey key = nullptr;
    if (reg().openKey(keyPath(subkey).c_str(), platform::kKeyReadWrite, &key) != platform::kRegOk)
      return out;
    for (uint32_t i = 0;; ++i) {
      char name[256];
      uint8_t data[512];
      // Both lengths go in as capacities and come back as actual sizes, so they are set again on
      // every pass.
      uint32_t nameLength = sizeof name, type = 0, dataLength = sizeof data;
      if (reg().enumValue(key, i, name, &nameLength, &type, data, &dataLength) != platform::kRegOk)
        break;
      EXPECT_EQ(platform::kRegDword, type);
      EXPECT_EQ(4u, dataLength);
      uint32_t v = 0;
      std::memcpy(&v, data, 4);
      out.emplace_back(name, v);
    }
    reg().closeKey(key);
    return out;
  }

  int32_t list(ConduitRecord* records, int32_t capacity, int32_t start = 0) {
    return registry::runAtomic([&] { return store_.listModules(records, capacity, start); });
  }
  int32_t install(const char* text) {
    return registry::runAtomic([&] { return store_.installModule(text); });
  }
  int32_t remove(const ConduitRecord& record) {
    return registry::runAtomic([&] { return store_.removeByRecord(record); });
  }
  // Checks the fields every listed record carries and returns the records'
  // (creator, name) pairs.
  std::set<std::pair<uint32_t, std::string>> listed() {
    // The array starts zeroed and is as long as the capacity passed, so no creator should be left
    // out for lack of room.
    ConduitRecord records[creator::kRecordListCapacity] = {};
    const int32_t n = list(records, creator::kRecordListCapacity);
    std::set<std::pair<uint32_t, std::string>> out;
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(static_cast<uint32_t>(KIND_APPLICATION), records[i].kind);
      // A record's index is its position in the caller's list, not the number in the key name.
      EXPECT_EQ(i, records[i].index);
      out.emplace(records[i].creator, records[i].name);
    }
    return out;
  }

  ComponentKeyStore store_;
};

TEST_P(DesktopModules, NoProductKeyOrOnlyConduitKeysListNothing) {
  ConduitRecord records[2] = {};
  EXPECT_EQ(0, list(records, 2));
  putModuleDword("Component0", "Creator", 0x61626364);
  putModuleDword("Application0", "Creator", 0x77787980);
  EXPECT_EQ(0, list(records, 2));
  // The zeroed record is still zero, so keys that were passed over left no trace in the list.
  EXPECT_EQ(0u, records[0].creator);
}

TEST_P(DesktopModules, ListingTakesUiModuleKeysWithACreatorWhateverFollowsThePrefix) {
  // Each key gets its own creator, so none can vanish by being merged with another. The names come
  // back in the case they were stored in, though the prefix matches in any case.
  putModuleDword("UIMODULE7", "Creator", 1);
  putModuleDword("UiModuleX", "Creator", 2);
  putModuleDword("uimodule3", "Creator", 3);
  // The bare prefix counts as a module key; "UiMod" falls short of it, and "XUiModule" has it in
  // the wrong place.
  putModuleDword("UiModule", "Creator", 4);
  putModuleDword("UiMod", "Creator", 5);
  putModuleDword("Module1", "Creator", 6);
  putModuleDword("XUiModule", "Creator", 7);
  // A key without a "Creator" value and one whose creator is 0 are both passed over.
  putModuleDword("UiModule5", "Other", 8);
  putModuleDword("UiModule6", "Creator", 0);
  putModuleDword("Component1", "Creator", 9);
  EXPECT_EQ((std::set<std::pair<uint32_t, std::string>>{
                {1, "UIMODULE7"}, {2, "UiModuleX"}, {3, "uimodule3"}, {4, "UiModule"}}),
            listed());
}

TEST_P(DesktopModules, KeysOfOneCreatorGiveOneRecord) {
  putModuleDword("UiModule0", "Creator", 0x61626364);
  putModuleDword("UiModule4", "Creator", 0x61626364);
  putModuleDword("UiModule9", "Creator", 0x77787980);
  const auto records = listed();
  ASSERT_EQ(2u, records.size());
  EXPECT_TRUE(records.count({0x77787980, "UiModule9"}));
  // Which key's name the shared record ends up with depends on the enumeration order, so either is
  // accepted.
  EXPECT_TRUE(records.count({0x61626364, "UiModule0"}) || records.count({0x61626364, "UiModule4"}));
}

TEST_P(DesktopModules, AFullListTakesNoNewCreatorButUpdatesListedOnes) {
  putModuleDword("UiModule0", "Creator", 0x61626364);
  putModuleDword("UiModule1", "Creator", 0x77787980);
  // The caller's list already holds one record and has room for one: the
  // key of that creator updates it, the other creator is left out.
  ConduitRecord records[2] = {};
  records[0].creator = 0x61626364;
  std::strcpy(records[0].name, "Elsewhere");
  records[0].kind = 7;
  // A marker just past the capacity, to show that the second slot is not written.
  records[1].creator = 0xDEADBEEF;
  // With start 1 and capacity 1 the list is full before the walk begins. The result is the total
  // number of records held, here still 1, not the number added.
  EXPECT_EQ(1, list(records, 1, 1));
  EXPECT_STREQ("UiModule0", records[0].name);
  EXPECT_EQ(static_cast<uint32_t>(KIND_APPLICATION), records[0].kind);
  EXPECT_EQ(0, records[0].index);
  EXPECT_EQ(0xDEADBEEFu, records[1].creator);

  ConduitRecord none[1] = {};
  none[0].creator = 0xDEADBEEF;
  // Capacity 0 and a null list both give 0, even with matching keys present.
  EXPECT_EQ(0, list(none, 0));
  EXPECT_EQ(0, list(nullptr, 100));
  EXPECT_EQ(0xDEADBEEFu, none[0].creator);
}

TEST_P(DesktopModules, ModuleAndConduitListsNeverSeeEachOther) {
  putModuleDword("UiModule2", "Creator", 0x61626364);
  // countRecords covers conduit registrations only, so a lone module key leaves it at 0.
  EXPECT_EQ(0, registry::runAtomic([&] { return store_.countRecords(); }));
  putModuleDword("Component0", "Creator", 0x61626364);
  putModuleDword("Application0", "Creator", 0x77787980);
  EXPECT_EQ(2, registry::runAtomic([&] { return store_.countRecords(); }));
  EXPECT_EQ((std::set<std::pair<uint32_t, std::string>>{{0x61626364, "UiModule2"}}), listed());

  // Removing the module leaves the conduit registration of the same creator.
  ConduitRecord records[4] = {};
  // Must yield exactly one record, because records[0] is what gets removed next.
  ASSERT_EQ(1, list(records, 4));
  EXPECT_EQ(0, remove(records[0]));
  EXPECT_EQ(0, list(records, 4));
  EXPECT_EQ(2, registry::runAtomic([&] { return store_.countRecords(); }));
}

TEST_P(DesktopModules, InstallTakesTheLowestFreeNumberAndWritesOnlyTheCreator) {
  putModuleDword("Component0", "Creator", 0x77787980);  // numbered apart
  // The first character becomes the most significant byte: 'a' is 0x61 and 'd' is 0x64, giving
  // 0x61626364. "Component0" does not take number 0 away from the modules.
  ASSERT_EQ(0, install("abcd"));
  EXPECT_EQ((std::vector<std::pair<std::string, uint32_t>>{{"Creator", 0x61626364}}),
            dwordValues("UiModule0"));

  // A key without a creator is not listed but still occupies its number. With 0 and 2 taken, the
  // next install gets 1 and the one after it gets 3.
  makeKey(keyPath("UiModule2").c_str());
  ASSERT_EQ(0, install("wxyz"));
  EXPECT_EQ((std::vector<std::pair<std::string, uint32_t>>{{"Creator", 0x7778797A}}),
            dwordValues("UiModule1"));
  ASSERT_EQ(0, install("wxyz"));  // no duplicate check here
  EXPECT_TRUE(keyExists(keyPath("UiModule3")));
}

TEST_P(DesktopModules, MalformedCreatorsCreateNoKey) {
  EXPECT_EQ(TVERR_BAD_CREATOR, install("abc"));
  EXPECT_EQ(TVERR_BAD_CREATOR, install("abcde"));
  EXPECT_EQ(TVERR_NULL_ARGUMENT, install(nullptr));
  // The creator text is converted before any key is created, so a refused install leaves not even
  // an empty key.
  EXPECT_TRUE(productSubkeys().empty());
}

TEST_P(DesktopModules, RemoveByRecordDeletesTheNamedKeyOnly) {
  putModuleDword("UiModule0", "Creator", 0x61626364);
  // A second value shows that the key is deleted together with everything in it, not just its
  // creator.
  putModuleDword("UiModule0", "Extra", 5);
  putModuleDword("UiModule1", "Creator", 0x77787980);
  ConduitRecord record = {};
  std::strcpy(record.name, "UiModule0");  // the creator is not looked at
  EXPECT_EQ(0, remove(record));
  EXPECT_EQ(std::vector<std::string>{"UiModule1"}, productSubkeys());

  EXPECT_EQ(TVERR_DELETE_FAILED, remove(record));  // gone already
  ConduitRecord empty = {};
  EXPECT_EQ(TVERR_DELETE_FAILED, remove(empty));
  ConduitRecord unterminated;
  // Every byte becomes 'U', so the name field holds no terminator and must be refused before it is
  // used as a C string.
  std::memset(&unterminated, 'U', sizeof unterminated);
  EXPECT_EQ(TVERR_DELETE_FAILED, remove(unterminated));
  EXPECT_EQ(std::vector<std::string>{"UiModule1"}, productSubkeys());
}

// TEST_P bodies run only once the suite is instantiated; this line supplies the registry kinds as
// parameters.
TOLVANE_ON_EVERY_REGISTRY(DesktopModules);

}  // namespace
}  // namespace tolvane::store
