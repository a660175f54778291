// The base store: the base answers of the interface, the search of its own
// list by creator and by creator text (through the interface), the vendor
// and product key paths, the subkey walk and the teardown.
#include "store/registry_store.h"

#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry_env.h"
#include "registry/call_scope.h"
#include "registry/primitives.h"
#include "support/registry_fixture.h"

namespace tolvane::store {
namespace {

// The base store with its walk and fields in reach of the tests.
class ProbeStore : public RegistryStore {
 public:
  // Each step of the walk as a call of its own (one unit each).
  int32_t firstSubkey(const std::string& path, std::string& name) {
    // The base method is protected and not virtual, so this one hides it. The qualified name is
    // needed: an unqualified call would come back to this wrapper and recurse without end.
    return registry::runAtomic([&] { return RegistryStore::firstSubkey(path, name); });
  }
  int32_t nextSubkey(std::string& name) {
    return registry::runAtomic([&] { return RegistryStore::nextSubkey(name); });
  }
  const std::string& walkPath() const { return enumPath; }
  int32_t walkIndex() const { return enumIndex; }
  int32_t count() const { return recordCount; }
};

// A store that lists a fixed set of creators, refreshes its own list through
// the interface as the store in use does, and counts the searches made
// through the interface.
class ListingStore : public ProbeStore {
 public:
  std::vector<std::string> creators;  // texts, in listing order
  int findCalls = 0;

  // Writing begins at list[start], but always with the first creator. The return value is the
  // position after the last record written, which equals the count only for a start of 0, as
  // refresh uses.
  int32_t listRecords(ConduitRecord* list, int32_t capacity, int32_t start) override {
    int32_t n = start;
    for (const std::string& text : creators) {
      if (n >= capacity) break;
      ConduitRecord& r = list[n];
      // The list is reused by every refresh, so the record is cleared first to drop what an
      // earlier listing left in it.
      r = ConduitRecord{};
      EXPECT_EQ(0, creator::textToCreatorId(text.c_str(), &r.creator));
      r.kind = KIND_COMPONENT;
      std::snprintf(r.name, sizeof r.name, "Component%d", n);
      r.index = n;
      ++n;
    }
    return n;
  }
  // Records beyond the new count keep their old content; the search ignores them because it is
  // bounded by recordCount.
  void refresh() { recordCount = listRecords(records, creator::kRecordListCapacity, 0); }
  int32_t findByCreator(CreatorId id) override {
    // Counts direct calls as well as those made by findByCreatorText, so expected totals must
    // include both.
    ++findCalls;
    return RegistryStore::findByCreator(id);
  }
};

class BaseStore : public test::RegistryTest {
 protected:
  // The store's key paths used in these tests lie under this key, so if it can't be opened, no key
  // was created there.
  bool anyKey() {
    platform::RegKey key = nullptr;
    if (reg().openKey("Software\\Tarvenco", platform::kKeyReadWrite, &key) != platform::kRegOk)
      return false;
    reg().closeKey(key);
    return true;
  }
  void makeKey(const std::string& path) {
    platform::RegKey key = nullptr;
    // ASSERT_EQ needs a function returning void and leaves only makeKey on failure; the calling
    // test runs on.
    ASSERT_EQ(platform::kRegOk, reg().createKey(path.c_str(), platform::kKeyReadWrite, &key));
    reg().closeKey(key);
  }
};

TEST_P(BaseStore, AnswersEveryOperationItDoesNotProvideWithItsDefault) {
  RegistryStore store;
  // Seven marks and the NUL fill all 8 bytes. This and the values below are markers that no
  // default answer may change.
  char buffer[8] = "#######";
  int32_t size = 8;
  uint32_t number = 0xAAAAAAAAu;
  TvMemHandle handle = reinterpret_cast<TvMemHandle>(0x1234);
  ConduitRecord record{};
  record.creator = 0x61626364u;
  std::strcpy(record.name, "Component0");
  ConduitRecord list[2];
  std::memset(list, 0x5A, sizeof list);

  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t expected;
  };
  // The lambdas capture by reference, so all calls share the same markers and one check after the
  // loop covers them all. The getters are given defaults ("dflt", 2) that must not be delivered
  // either.
  const Case cases[] = {
      {"installCreator", [&] { return store.installCreator("abcd", 0); }, 0},
      {"installConduit", [&] { return store.installConduit(handle, ""); }, 0},
      {"getCreatorKind", [&] { return store.getCreatorKind("abcd"); }, TVERR_UNSUPPORTED},
      {"getConduitInfo", [&] { return store.getConduitInfo(0, &handle); }, 0},
      {"countRecords", [&] { return store.countRecords(); }, 0},
      {"removeByIndex", [&] { return store.removeByIndex(0); }, 0},
      {"listRecords", [&] { return store.listRecords(list, 2, 0); }, 0},
      {"setDwordByIndex", [&] { return store.setDwordByIndex(0, "Priority", 1); }, 0},
      {"setStringByIndex", [&] { return store.setStringByIndex(0, "Name", "x"); }, 0},
      {"getStringByIndex", [&] { return store.getStringByIndex(0, "Name", buffer, &size, "dflt"); },
       0},
      {"getDwordByIndex", [&] { return store.getDwordByIndex(0, "Priority", &number, 2); }, 0},
      {"setDwordByRecord", [&] { return store.setDwordByRecord(&record, "Priority", 1); }, 0},
      {"setStringByRecord", [&] { return store.setStringByRecord(&record, "Name", "x"); }, 0},
      {"getStringByRecord",
       [&] { return store.getStringByRecord(&record, "Name", buffer, &size, "dflt"); }, 0},
      {"getDwordByRecord", [&] { return store.getDwordByRecord(&record, "Priority", &number, 2); },
       0},
      {"firstFreeNumber", [&] { return store.firstFreeNumber(kProductKeyPath); }, 0},
      {"removeByRecord", [&] { return store.removeByRecord(record); }, 0},
      {"listModules", [&] { return store.listModules(list, 2, 0); }, TVERR_UNSUPPORTED},
      {"installModule", [&] { return store.installModule("abcd"); }, TVERR_UNSUPPORTED},
      {"setDwordBySubkey", [&] { return store.setDwordBySubkey("Sub", "Value", 1); }, 0},
      {"getDwordBySubkey", [&] { return store.getDwordBySubkey("Sub", "Value", &number, 2); }, 0},
      {"setStringBySubkey", [&] { return store.setStringBySubkey("Sub", "Value", "x"); }, 0},
      {"getStringBySubkey",
       [&] { return store.getStringBySubkey("Sub", "Value", buffer, &size, "dflt"); }, 0},
      {"removeByConduitName", [&] { return store.removeByConduitName("x.dll"); },
       TVERR_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, registry::runAtomic(c.call)) << c.name;
  }
  // Nothing written, nothing listed, no key touched.
  EXPECT_STREQ("#######", buffer);
  EXPECT_EQ(8, size);
  EXPECT_EQ(0xAAAAAAAAu, number);
  EXPECT_EQ(reinterpret_cast<TvMemHandle>(0x1234), handle);
  // Compares raw bytes, so a write to any field of either record shows up, even one that stores
  // zero.
  for (size_t i = 0; i < sizeof list; ++i)
    ASSERT_EQ(0x5A, reinterpret_cast<const unsigned char*>(list)[i]) << i;
  EXPECT_FALSE(anyKey());
}

TEST_P(BaseStore, ANewStoreFindsNoCreator) {
  ProbeStore store;
  EXPECT_EQ(0, store.count());
  EXPECT_TRUE(store.walkPath().empty());
  // ID 0 matters here: the new store's records are zeroed, so their creator is 0 too, and only the
  // count of 0 keeps the search from matching one.
  for (uint32_t id : {0u, 0x61626364u, 0xFFFFFFFFu}) {
    EXPECT_EQ(TVERR_NOT_FOUND, store.findByCreator(id)) << std::hex << id;
  }
  EXPECT_EQ(TVERR_NOT_FOUND, store.findByCreatorText("abcd"));
}

TEST_P(BaseStore, FindByCreatorTextConvertsThenSearchesThroughTheInterface) {
  ListingStore store;
  EXPECT_EQ(TVERR_BAD_CREATOR, store.findByCreatorText("abc"));
  EXPECT_EQ(TVERR_BAD_CREATOR, store.findByCreatorText("abcde"));
  EXPECT_EQ(TVERR_NULL_ARGUMENT, store.findByCreatorText(nullptr));
  // Three characters, five characters and null all fail in the conversion, so the overriding
  // findByCreator has not run yet.
  EXPECT_EQ(0, store.findCalls) << "a malformed text reached the search";
  EXPECT_EQ(TVERR_NOT_FOUND, store.findByCreatorText("wxyz"));
  EXPECT_EQ(1, store.findCalls);

  store.creators = {"wxyz", "abcd", "abc\xE9"};
  store.refresh();
  EXPECT_EQ(3, store.count());
  EXPECT_EQ(0, store.findByCreatorText("wxyz"));
  EXPECT_EQ(1, store.findByCreatorText("abcd"));
  EXPECT_EQ(2, store.findByCreatorText("abc\xE9"));
  // The plain bytes of this text would give 0x616263E9. The expected ID has 62 as its third byte,
  // which is 0x61626300 minus 0x17: 0xE9 counted as the signed value -23, borrowing from the byte
  // before it.
  EXPECT_EQ(2, store.findByCreator(0x616262E9u));
  EXPECT_EQ(TVERR_NOT_FOUND, store.findByCreatorText("qqqq"));
  EXPECT_EQ(TVERR_BAD_CREATOR, store.findByCreatorText("abc"));
  // One search from before the refresh and five after it: three texts found, the direct call by
  // ID, and "qqqq". The malformed "abc" adds none.
  EXPECT_EQ(6, store.findCalls);

  // The search reads the list as of the last refresh only.
  store.creators = {"abcd"};
  // The creators have changed but records has not, so "wxyz" is still found at 0. After the
  // refresh "abcd" moves from position 1 to 0 and the count drops to 1.
  EXPECT_EQ(0, store.findByCreatorText("wxyz"));
  store.refresh();
  EXPECT_EQ(TVERR_NOT_FOUND, store.findByCreatorText("wxyz"));
  EXPECT_EQ(0, store.findByCreatorText("abcd"));
}

TEST_P(BaseStore, BaseKeyPathsLeaveTheVendorPathAndEmptyTheProductPath) {
  RegistryStore store;
  std::string vendor = "previous";
  store.getVendorKeyPath(vendor);
  EXPECT_EQ("previous", vendor);
  std::string product = "previous";
  store.getProductKeyPath(product);
  EXPECT_EQ("", product);
  // Pins the two constants as literal text, since the walk tests build their keys from
  // kProductKeyPath and would follow a changed value without failing.
  EXPECT_STREQ("Software\\Tarvenco", kVendorKeyPath);
  EXPECT_STREQ("Software\\Tarvenco\\Quendel", kProductKeyPath);
}

class SubkeyWalk : public BaseStore {
 protected:
  void SetUp() override {
    BaseStore::SetUp();
    // Created out of alphabetical order on purpose of the checks below, which expect the names
    // sorted.
    for (const char* name : {"Component0", "Application0", "UiModule0"}) {
      makeKey(std::string(kProductKeyPath) + "\\" + name);
    }
    // Gives Component0 a subkey of its own, which a walk over the product key must not yield.
    // UiModule0 stays without subkeys and serves as the leaf in a later test.
    makeKey(std::string(kProductKeyPath) + "\\Component0\\Deep");
  }
  // Every name a whole walk yields.
  std::vector<std::string> walk(ProbeStore& store, const std::string& path) {
    std::vector<std::string> names;
    std::string name;
    // Any nonzero result stops the loop, so an early failure looks like the end; callers therefore
    // compare the whole list of names.
    for (int32_t rc = store.firstSubkey(path, name); rc == 0; rc = store.nextSubkey(name)) {
      names.push_back(name);
    }
    return names;
  }
};

TEST_P(SubkeyWalk, YieldsEverySubkeyOnceThenFailsUntilANewWalk) {
  ProbeStore store;
  std::string name;
  ASSERT_EQ(0, store.firstSubkey(kProductKeyPath, name));
  EXPECT_EQ("Application0", name);
  // The position names the next subkey to fetch: 0 has just been read, so it is 1.
  EXPECT_EQ(1, store.walkIndex());
  EXPECT_EQ(kProductKeyPath, store.walkPath());
  ASSERT_EQ(0, store.nextSubkey(name));
  EXPECT_EQ("Component0", name);
  ASSERT_EQ(0, store.nextSubkey(name));
  EXPECT_EQ("UiModule0", name);
  EXPECT_EQ(3, store.walkIndex());

  name = "kept";
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, store.nextSubkey(name));
  EXPECT_EQ(-1, store.walkIndex());
  EXPECT_TRUE(store.walkPath().empty());
  // A subkey added after the end does not revive the walk.
  makeKey(std::string(kProductKeyPath) + "\\Zeta");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TVERR_KEY_OPEN_FAILED, store.nextSubkey(name)) << i;
  EXPECT_EQ("kept", name);
  EXPECT_EQ(-1, store.walkIndex());

  EXPECT_EQ((std::vector<std::string>{"Application0", "Component0", "UiModule0", "Zeta"}),
            walk(store, kProductKeyPath));
}

TEST_P(SubkeyWalk, AKeyWithoutSubkeysAndAMissingKeyFail) {
  ProbeStore store;
  std::string name = "kept";
  const std::string leaf = std::string(kProductKeyPath) + "\\UiModule0";
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, store.firstSubkey(leaf, name));
  // The leaf key exists and opens, so the path remains. The next step opens it again and fails on
  // the position -1.
  EXPECT_EQ(leaf, store.walkPath());
  EXPECT_EQ(-1, store.walkIndex());
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, store.nextSubkey(name));
  EXPECT_EQ("kept", name);

  // A missing key replaces the path but leaves the position as it was.
  ASSERT_EQ(0, store.firstSubkey(kProductKeyPath, name));
  ASSERT_EQ(0, store.nextSubkey(name));
  EXPECT_EQ(2, store.walkIndex());
  name = "kept";
  const std::string missing = std::string(kProductKeyPath) + "\\Nowhere";
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, store.firstSubkey(missing, name));
  EXPECT_EQ(missing, store.walkPath());
  // The position 2 is left over from the walk before. It does no harm in the next step, which
  // fails on opening the missing key before the position is looked at.
  EXPECT_EQ(2, store.walkIndex());
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, store.nextSubkey(name));
  EXPECT_EQ("kept", name);
}

TEST_P(SubkeyWalk, OtherPrimitivesBetweenStepsLeaveTheWalkAlone) {
  ProbeStore store;
  std::string name;
  std::vector<std::string> names;
  for (int32_t rc = store.firstSubkey(kProductKeyPath, name); rc == 0;
       rc = store.nextSubkey(name)) {
    names.push_back(name);
    const std::string key = std::string(kProductKeyPath) + "\\" + name;
    // Writing a value adds no subkey, so the positions the walk counts by do not shift.
    EXPECT_EQ(
        0, registry::runAtomic([&] { return registry::writeDwordAtPath(key.c_str(), "Seen", 1); }));
    std::string inner;
    // A second store is needed because path and position exist once per store; starting this inner
    // walk on the outer store would replace both. Its result is ignored, as only Component0 has a
    // subkey to find.
    ProbeStore other;
    other.firstSubkey(key, inner);
  }
  EXPECT_EQ((std::vector<std::string>{"Application0", "Component0", "UiModule0"}), names);
}

TEST_P(SubkeyWalk, DeletingTheCurrentSubkeyPassesOverTheNextOne) {
  ProbeStore store;
  std::string name;
  ASSERT_EQ(0, store.firstSubkey(kProductKeyPath, name));
  ASSERT_EQ("Application0", name);
  ASSERT_EQ(0, registry::runAtomic(
                   [&] { return registry::deleteSubkey(kProductKeyPath, "Application0"); }));
  // After the first step the position is 1. Deleting "Application0" moves "Component0" down to 0
  // and "UiModule0" to 1, so this step yields "UiModule0" and the one after it, at position 2,
  // fails. Code that deletes while walking has to allow for this shift.
  ASSERT_EQ(0, store.nextSubkey(name));
  EXPECT_EQ("UiModule0", name);
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, store.nextSubkey(name));
}

TEST_P(SubkeyWalk, TeardownReleasesTheWalkPath) {
  ProbeStore store;
  std::string name;
  ASSERT_EQ(0, store.firstSubkey(kProductKeyPath, name));
  store.teardown();
  EXPECT_TRUE(store.walkPath().empty());
  // The store can still be called after teardown; this walk fails because its key does not exist.
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, store.firstSubkey(std::string(kProductKeyPath) + "\\X", name));
}

TOLVANE_ON_EVERY_REGISTRY(BaseStore);
// Parameterized tests are instantiated by suite name, so SubkeyWalk needs its own line even though
// it derives from BaseStore.
TOLVANE_ON_EVERY_REGISTRY(SubkeyWalk);

}  // namespace
}  // namespace tolvane::store
