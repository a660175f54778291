// The kept listings through the exports: whatever changes between two calls
// (a change made beside the library, another connection's or another
// process's commit, a unit rolled back, the library's own writes), the next
// call answers what a new walk of the registry gives. Run on the in-memory
// registry, the hive, and a registry that gives no change stamp (where a
// listing is kept only within one call).
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#if !defined(_WIN32)
#include "platform/hive/sqlite_hive.h"
#include "support/loaded_library.h"
#include "support/spawn.h"
#endif

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/registry_env.h"
#include "registry/call_scope.h"
#include "store/component_key_store.h"
#include "support/faulty_registry.h"
#include "support/registry_fixture.h"
#include "support/temp_dir.h"

namespace tolvane::store {
namespace {

enum class Backing { kMemory, kHive, kNoStamp };

constexpr char kProductPrefix[] = "Software\\Tarvenco\\Quendel\\";

uint32_t idOf(const char* text) {
  uint32_t id = 0;
  EXPECT_EQ(0, TvConvertStringToCreatorID(text, &id)) << text;
  return id;
}

// A listing as "<creator>/<kind>" texts, in order.
using Listing = std::vector<std::string>;

Listing fromEntries(const CreatorListEntry* entries, int32_t count) {
  Listing out;
  for (int32_t i = 0; i < count; ++i)
    out.push_back(std::string(entries[i].creator, 4) + "/" + std::to_string(entries[i].kind));
  return out;
}

class KeptListing : public testing::TestWithParam<Backing> {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override {
    platform::substituteRegistry(nullptr);
    wrapper_.reset();
    registry_.reset();
  }

  // A new, empty registry behind the seam, laid out as every case starts:
  // Component0 "aaaa" (Priority 1), Application0 "bbbb" (Priority 2) and
  // the desktop module UiModule0 "uuuu".
  void fresh() {
    platform::substituteRegistry(nullptr);
    wrapper_.reset();
    hiveFile_ = dir_.file("hkcu" + std::to_string(++serial_) + ".sqlite");
#if !defined(_WIN32)
    if (GetParam() == Backing::kHive)
      registry_ = platform::makeSqliteHive(hiveFile_);
    else
#endif
      registry_ = test::makeRegistry(test::RegistryKind::kMemory, dir_);
    if (GetParam() == Backing::kNoStamp) {
      wrapper_ = std::make_unique<test::FaultyRegistry>(*registry_);
      platform::substituteRegistry(wrapper_.get());
    } else {
      platform::substituteRegistry(registry_.get());
    }
    putDword("Component0", "Creator", idOf("aaaa"));
    putDword("Component0", "Priority", 1);
    putDword("Application0", "Creator", idOf("bbbb"));
    putDword("Application0", "Priority", 2);
    putDword("UiModule0", "Creator", idOf("uuuu"));
  }

  // Straight into the registry, as another program would write.
 public:
  void putBytes(const std::string& subkey, const char* name, uint32_t type, const void* data,
                uint32_t size) {
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::kRegOk, registry_->createKey((kProductPrefix + subkey).c_str(),
                                                     platform::kKeyReadWrite, &key));
    EXPECT_EQ(platform::kRegOk,
              registry_->setValue(key, name, type, static_cast<const uint8_t*>(data), size));
    registry_->closeKey(key);
  }
  void putDword(const std::string& subkey, const char* name, uint32_t value) {
    putBytes(subkey, name, platform::kRegDword, &value, sizeof value);
  }
  void deleteValue(const std::string& subkey, const char* name) {
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::kRegOk,
              registry_->openKey((kProductPrefix + subkey).c_str(), platform::kKeyReadWrite, &key));
    EXPECT_EQ(platform::kRegOk, registry_->deleteValue(key, name));
    registry_->closeKey(key);
  }
  void deleteKey(const std::string& subkey) {
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::kRegOk,
              registry_->openKey("Software\\Tarvenco\\Quendel", platform::kKeyReadWrite, &key));
    EXPECT_EQ(platform::kRegOk, registry_->deleteKey(key, subkey.c_str()));
    registry_->closeKey(key);
  }

 protected:
  // What the library answers now.
  static Listing registrations() {
    CreatorListEntry entries[100];
    int32_t size = 100;
    EXPECT_EQ(0, TvGetCreatorIDList(entries, &size));
    return fromEntries(entries, size);
  }
  static Listing modules() {
    CreatorListEntry entries[100];
    int32_t size = 100;
    EXPECT_EQ(0, UiGetCreatorIDList(entries, &size));
    return fromEntries(entries, size);
  }
  // What a store that has never listed anything lists now.
  static Listing listedAnew(bool ofModules) {
    ComponentKeyStore store;
    ConduitRecord records[100];
    const int32_t n = registry::runAtomic([&] {
      return ofModules ? store.listModules(records, 100, 0) : store.listRecords(records, 100, 0);
    });
    Listing out;
    for (int32_t i = 0; i < n; ++i) {
      CreatorListEntry entry{};
      int32_t one = 1;
      EXPECT_EQ(0, creator::fillCreatorIdList(&entry, &one, &records[i], 1));
      out.push_back(std::string(entry.creator, 4) + "/" + std::to_string(entry.kind));
    }
    return out;
  }

  // Calls that keep the listings in use: every by-creator path, twice.
  static void useListings() {
    for (int i = 0; i < 2; ++i) {
      int32_t priority = 0;
      EXPECT_EQ(0, TvGetCreatorPriority("bbbb", &priority));
      EXPECT_EQ(2, priority);
      EXPECT_EQ(2, TvGetConduitCount());
      EXPECT_EQ(KIND_APPLICATION, TvGetCreatorType("bbbb"));
      EXPECT_EQ(1, UiGetCount());
    }
  }

  // Every answer of the library agrees with `want` (registrations) and
  // `wantModules`, and with a listing made anew; each listed creator is
  // found by the by-creator calls, and `gone` by none of them.
  void expectListed(const Listing& want, const Listing& wantModules, const char* gone) {
    EXPECT_EQ(want, registrations());
    EXPECT_EQ(want, listedAnew(false));
    EXPECT_EQ(wantModules, modules());
    EXPECT_EQ(wantModules, listedAnew(true));
    EXPECT_EQ(static_cast<int32_t>(want.size()), TvGetConduitCount());
    EXPECT_EQ(static_cast<int32_t>(wantModules.size()), UiGetCount());
    for (const std::string& entry : want) {
      const std::string creator = entry.substr(0, 4);
      int32_t priority = -1;
      EXPECT_EQ(0, TvGetCreatorPriority(creator.c_str(), &priority)) << creator;
      EXPECT_EQ(entry[5] - '0', TvGetCreatorType(creator.c_str())) << creator;
    }
    if (gone) {
      int32_t priority = -1;
      EXPECT_EQ(TVERR_BAD_CREATOR, TvGetCreatorPriority(gone, &priority)) << gone;
      EXPECT_EQ(TVERR_NOT_FOUND, TvGetCreatorType(gone)) << gone;
      EXPECT_EQ(-1, priority);
    }
  }

  test::TempDir dir_;
  std::string hiveFile_;
  std::unique_ptr<platform::Registry> registry_;
  std::unique_ptr<test::FaultyRegistry> wrapper_;
  int serial_ = 0;
};

const Listing kStart = {"aaaa/0", "bbbb/1"};
const Listing kStartModules = {"uuuu/1"};

TEST_P(KeptListing, ChangesBesideTheLibraryAreSeenByTheNextCall) {
  struct Case {
    const char* what;
    std::function<void(KeptListing&)> change;
    Listing want;
    Listing wantModules;
    const char* gone;
  };
  const std::string blob(600, 'x');
  const Case cases[] = {
      {"a new registration key",
       [](KeptListing& t) { t.putDword("Component5", "Creator", idOf("cccc")); },
       {"aaaa/0", "cccc/0", "bbbb/1"},
       kStartModules,
       nullptr},
      {"a changed Creator",
       [](KeptListing& t) { t.putDword("Application0", "Creator", idOf("dddd")); },
       {"aaaa/0", "dddd/1"},
       kStartModules,
       "bbbb"},
      {"a deleted Creator",
       [](KeptListing& t) { t.deleteValue("Application0", "Creator"); },
       {"aaaa/0"},
       kStartModules,
       "bbbb"},
      {"a value too long for the search before Creator",
       [&blob](KeptListing& t) {
         t.putBytes("Application0", "Blob", platform::kRegBinary, blob.data(),
                    static_cast<uint32_t>(blob.size()));
       },
       {"aaaa/0"},
       kStartModules,
       "bbbb"},
      {"a deleted key",
       [](KeptListing& t) { t.deleteKey("Application0"); },
       {"aaaa/0"},
       kStartModules,
       "bbbb"},
      {"a new desktop module",
       [](KeptListing& t) { t.putDword("UiModule4", "Creator", idOf("vvvv")); },
       kStart,
       {"uuuu/1", "vvvv/1"},
       nullptr},
      {"a deleted desktop module",
       [](KeptListing& t) { t.deleteKey("UiModule0"); },
       kStart,
       {},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    useListings();
    c.change(*this);
    expectListed(c.want, c.wantModules, c.gone);
  }
}

// A unit rolled back after it listed its own changes leaves no listing of
// them behind.
TEST_P(KeptListing, ARolledBackUnitLeavesNothingBehind) {
  useListings();
  const int32_t rc = registry::runAtomic([]() -> int32_t {
    EXPECT_EQ(0, TvInstallCreator("rbk1", 0));
    EXPECT_EQ(0, UiInstallCreator("rbk2"));
    EXPECT_EQ(0, TvSetCreatorValueDword("aaaa", "Creator", idOf("rbk3")));
    EXPECT_EQ(3, TvGetConduitCount());
    EXPECT_EQ(2, UiGetCount());
    EXPECT_EQ(KIND_COMPONENT, TvGetCreatorType("rbk1"));
    throw std::bad_alloc();
  });
  EXPECT_EQ(TVERR_NO_MEMORY, rc);
  expectListed(kStart, kStartModules, "rbk1");
  EXPECT_EQ(TVERR_NOT_FOUND, TvGetCreatorType("rbk3"));
}

// The library's own value writes: those that can change a listing (the
// "Creator" value, by any spelling) are seen at once, the others leave the
// listing as it is; every answer stays that of a new walk.
TEST_P(KeptListing, TheLibrarysOwnWritesBeforeAndAfterCreator) {
  struct Case {
    const char* valueName;
    bool asText;
    Listing want;
    const char* gone;
  };
  const Case cases[] = {
      {"Priority", false, kStart, nullptr},
      {"creatorx", false, kStart, nullptr},
      {"Conduit", true, kStart, nullptr},
      {"Aardvark", true, kStart, nullptr},
      {"Creator", false, {"aaaa/0", "eeee/1"}, "bbbb"},
      {"CREATOR", false, {"aaaa/0", "eeee/1"}, "bbbb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valueName);
    fresh();
    useListings();
    const uint32_t eeee = idOf("eeee");
    if (c.asText)
      ASSERT_EQ(0, TvSetCreatorValueString("bbbb", c.valueName, "x"));
    else
      ASSERT_EQ(0, TvSetCreatorValueDword("bbbb", c.valueName, eeee));
    expectListed(c.want, kStartModules, c.gone);
    // The desktop module's own values the same way.
    ASSERT_EQ(0, UiSetCreatorModule("uuuu", "m.dll"));
    EXPECT_EQ(kStartModules, modules());
    EXPECT_EQ(kStartModules, listedAnew(true));
  }
}

// The library's own installs and removals, each followed by calls that use
// the listings: every answer stays that of a new walk, new keys take their
// place in enumeration order, and a removed key's creator is gone.
TEST_P(KeptListing, TheLibrarysOwnInstallsAndRemovals) {
  putDword("Component2", "Creator", idOf("cccc"));
  putDword("Component3", "Creator", idOf("bbbb"));  // a second key of "bbbb"
  expectListed({"aaaa/0", "cccc/0", "bbbb/1"}, kStartModules, nullptr);
  struct Step {
    const char* what;
    std::function<int32_t()> call;
    int32_t want;
    Listing registrations;
    Listing modules;
  };
  const Step steps[] = {
      {"install into the gap",
       [] { return TvInstallCreator("dddd", 0); },
       0,
       {"aaaa/0", "dddd/0", "cccc/0", "bbbb/1"},
       kStartModules},
      {"install an application",
       [] { return TvInstallCreator("eeee", 2); },
       0,
       {"aaaa/0", "dddd/0", "cccc/0", "bbbb/1", "eeee/1"},
       kStartModules},
      {"remove both keys of one creator",
       [] { return TvRemoveConduitByCreatorID("bbbb"); },
       2,
       {"aaaa/0", "dddd/0", "cccc/0", "eeee/1"},
       kStartModules},
      {"install a desktop module",
       [] { return UiInstallCreator("vvvv"); },
       0,
       {"aaaa/0", "dddd/0", "cccc/0", "eeee/1"},
       {"uuuu/1", "vvvv/1"}},
      {"remove the first desktop module",
       [] { return UiRemoveByCreatorID("uuuu"); },
       0,
       {"aaaa/0", "dddd/0", "cccc/0", "eeee/1"},
       {"vvvv/1"}},
      {"install into the freed number",
       [] { return UiInstallCreator("wwww"); },
       0,
       {"aaaa/0", "dddd/0", "cccc/0", "eeee/1"},
       {"wwww/1", "vvvv/1"}},
      {"remove the first registration",
       [] { return TvRemoveConduitByCreatorID("aaaa"); },
       1,
       {"dddd/0", "cccc/0", "eeee/1"},
       {"wwww/1", "vvvv/1"}},
      {"install into its number",
       [] { return TvInstallCreator("ffff", 0); },
       0,
       {"ffff/0", "dddd/0", "cccc/0", "eeee/1"},
       {"wwww/1", "vvvv/1"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(step.want, step.call());
    expectListed(step.registrations, step.modules, nullptr);
  }
}

// Within one call the store's second look sees the call's own deletions:
// both keys of one creator go.
// The number of a new key is the first one no subkey has, whether the
// listing knows the subkeys or the registry is asked: a key without a
// "Creator" takes its number, a number written otherwise ("01", other
// letter case) is its own name.
TEST_P(KeptListing, AnInstallTakesTheFirstNumberNoSubkeyHas) {
  putDword("Component2", "Creator", idOf("cccc"));
  putDword("COMPONENT3", "Priority", 1);
  putDword("Component01", "Creator", idOf("dddd"));
  putDword("Component1x", "Creator", idOf("gggg"));
  EXPECT_EQ(5, TvGetConduitCount());
  EXPECT_EQ(5, TvGetConduitCount());
  const struct {
    const char* creator;
    int32_t type;
    const char* key;
  } installs[] = {{"eeee", 0, "Component1"},
                  {"ffff", 0, "Component4"},
                  {"hhhh", 2, "Application1"},
                  {"iiii", 0, "Component5"}};
  for (const auto& in : installs) {
    SCOPED_TRACE(in.creator);
    ASSERT_EQ(0, TvInstallCreator(in.creator, in.type));
    char path[256];
    int32_t size = sizeof path;
    ASSERT_EQ(0, TvGetCreatorRegPath(in.creator, path, &size));
    EXPECT_EQ(std::string(kProductPrefix) + in.key, path);
  }
  expectListed(
      {"aaaa/0", "dddd/0", "eeee/0", "gggg/0", "cccc/0", "ffff/0", "iiii/0", "bbbb/1", "hhhh/1"},
      kStartModules, nullptr);
}

TEST_P(KeptListing, ACallsOwnDeletionsAreSeenWithinTheCall) {
  putDword("Component3", "Creator", idOf("bbbb"));
  useListings();
  EXPECT_EQ(2, TvRemoveConduitByCreatorID("bbbb"));
  expectListed({"aaaa/0"}, kStartModules, "bbbb");
}

#if !defined(_WIN32)
// The same on the hive alone, whose file other connections and processes
// share.
class KeptListingOnHive : public KeptListing {};

// A commit through another connection to the same hive file, and a call of
// another process, are seen by this process's next call.
TEST_P(KeptListingOnHive, AnotherConnectionsAndAnotherProcesssCommitsAreSeen) {
  useListings();
  {
    std::unique_ptr<platform::Registry> other = platform::makeSqliteHive(hiveFile_);
    ASSERT_EQ(platform::kRegOk, other->beginUnit(true));
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::kRegOk, other->createKey("Software\\Tarvenco\\Quendel\\Component9",
                                                 platform::kKeyReadWrite, &key));
    const uint32_t id = idOf("cnct");
    ASSERT_EQ(platform::kRegOk, other->setValue(key, "Creator", platform::kRegDword,
                                                reinterpret_cast<const uint8_t*>(&id), sizeof id));
    other->closeKey(key);
    ASSERT_EQ(platform::kRegOk, other->commitUnit());
  }
  expectListed({"aaaa/0", "cnct/0", "bbbb/1"}, kStartModules, nullptr);

  ASSERT_EQ(0, test::runInChild([&] {
              setenv("TOLVANE_HIVE", hiveFile_.c_str(), 1);
              test::LoadedLibrary lib;
              if (!lib.ok()) return 3;
              using RemoveFn = int32_t (*)(const char*);
              return lib.fn<RemoveFn>("TvRemoveConduitByCreatorID")("aaaa") == 1 ? 0 : 4;
            }));
  expectListed({"cnct/0", "bbbb/1"}, kStartModules, "aaaa");
}
#endif

std::string backingName(const testing::TestParamInfo<Backing>& info) {
  switch (info.param) {
    case Backing::kMemory:
      return "Memory";
    case Backing::kHive:
      return "Hive";
    case Backing::kNoStamp:
      return "NoStamp";
  }
  return "Unknown";
}

#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Backings, KeptListing,
                         testing::Values(Backing::kMemory, Backing::kNoStamp), backingName);
#else
INSTANTIATE_TEST_SUITE_P(Backings, KeptListing,
                         testing::Values(Backing::kMemory, Backing::kHive, Backing::kNoStamp),
                         backingName);
INSTANTIATE_TEST_SUITE_P(Backings, KeptListingOnHive, testing::Values(Backing::kHive), backingName);
#endif

}  // namespace
}  // namespace tolvane::store
