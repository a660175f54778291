// Conduit registrations of the store in use on every registry kind: the key
// paths, install key names and their numbering, the listing's phases,
// prefixes, one record per creator and its capacity, kinds, the position
// checks, and the two removals.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "store/component_store_fixture.h"

namespace tolvane::store {
namespace {

using testing_support::ComponentStoreTest;

// Sets up subkeys of the product key straight in the registry, runs the store's registration calls
// on them and checks both the returned codes and the keys left behind. Calls that go to the
// registry are wrapped in atomically. A few lookups with findByCreatorText stand outside it,
// because they search the store's own list as the last refresh left it and so must follow a call
// that refreshes. Wherever enumeration order matters, the expected order is read from the registry
// under test instead of being written down, so the same cases hold on each kind.
class ComponentRegistrations : public ComponentStoreTest {
 protected:
  int32_t install(const char* text, int32_t type) {
    return atomically([&] { return store.installCreator(text, type); });
  }
  // Starts at position 0, so for a capacity of up to 100 fillList copies from the store's current
  // listing instead of walking the subkeys into the caller's array.
  int32_t list(ConduitRecord* records, int32_t capacity) {
    return atomically([&] { return store.listRecords(records, capacity, 0); });
  }
  // A distinct creator text for each number below 1000.
  static std::string numberedCreator(int number) {
    // A creator text must have exactly four characters. The padding to three digits gives that for
    // 0 to 999, so 7 becomes "c007", while 1000 would give the five characters "c1000".
    char text[16];
    std::snprintf(text, sizeof text, "c%03d", number);
    return text;
  }
};

TEST_P(ComponentRegistrations, KeyPathsAreThoseOfTheProduct) {
  // The old text shows that the path is replaced and not appended to.
  std::string path = "previous";
  store.getVendorKeyPath(path);
  EXPECT_EQ("Software\\Tarvenco", path);
  store.getProductKeyPath(path);
  EXPECT_EQ("Software\\Tarvenco\\Quendel", path);
  // Type 0 lies just below the application range of 1 to 3, and 3 is its upper end. The base ends
  // without a number, which installCreator appends.
  EXPECT_EQ("Software\\Tarvenco\\Quendel\\Component", store.installBasePath(0));
  EXPECT_EQ("Software\\Tarvenco\\Quendel\\Application", store.installBasePath(3));
  // recordKeyPath joins the record's name to the product key without looking the key up, so no
  // such key has to exist. The returned text is valid only until the next call.
  const ConduitRecord record = recordNamed("UiModule4");
  EXPECT_EQ("Software\\Tarvenco\\Quendel\\UiModule4", store.recordKeyPath(record));
}

TEST_P(ComponentRegistrations, InstallCreatesNumberedKeysHoldingOnlyTheCreator) {
  ASSERT_EQ(0, install("abcd", 0));
  // Each prefix is numbered on its own, so the second install gets number 0 as well.
  ASSERT_EQ(0, install("wxyz", 2));
  EXPECT_EQ((std::set<std::string>{"Application0", "Component0"}), subkeySet());

  const std::vector<Raw> component = values("Component0");
  ASSERT_EQ(1u, component.size());
  EXPECT_EQ("Creator", component[0].name);
  EXPECT_EQ(platform::kRegDword, component[0].type);
  // The first letter is the most significant byte: 'a' is 0x61, 'b' 0x62 and so on. The comparison
  // below takes the number's bytes as they lie in memory, so it holds for either byte order.
  const uint32_t abcd = 0x61626364;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&abcd), 4), component[0].data);

  const std::vector<Raw> application = values("Application0");
  ASSERT_EQ(1u, application.size());
  EXPECT_EQ("Creator", application[0].name);
  EXPECT_EQ(2, atomically([&] { return store.countRecords(); }));
}

TEST_P(ComponentRegistrations, TypesOneToThreeInstallApplicationsAndAllOthersComponents) {
  struct Case {
    const char* creator;
    int32_t type;
    const char* key;
    int32_t kind;
  };
  // The types lie on both sides of the range 1 to 3 and far beyond it. The order of the rows
  // matters, since each install takes the next number of its prefix: typB gets Component1 only
  // because typA already holds Component0.
  const Case cases[] = {
      {"typA", -1, "Component0", KIND_COMPONENT},    {"typB", 0, "Component1", KIND_COMPONENT},
      {"typC", 4, "Component2", KIND_COMPONENT},     {"typD", 1000, "Component3", KIND_COMPONENT},
      {"typE", 1, "Application0", KIND_APPLICATION}, {"typF", 2, "Application1", KIND_APPLICATION},
      {"typG", 3, "Application2", KIND_APPLICATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.creator);
    ASSERT_EQ(0, install(c.creator, c.type));
    EXPECT_TRUE(keyExists(c.key));
  }
  // The type is not stored, as an installed key holds nothing but "Creator". The kind therefore
  // has to come back from the prefix of the key's name, and type 1000 reads as a plain component.
  for (const Case& c : cases) {
    EXPECT_EQ(c.kind, atomically([&] { return store.getCreatorKind(c.creator); })) << c.creator;
  }
  EXPECT_EQ(7u, subkeys().size());
}

TEST_P(ComponentRegistrations, NumberingTakesTheLowestFreeNumberOfThePrefix) {
  makeRegistration("Component0", "aaaa");
  makeRegistration("Component1", "bbbb");
  makeRegistration("Component3", "cccc");
  makeRegistration("Application0", "dddd");
  // Components 0, 1 and 3 are taken, so the gap at 2 is filled first. After that 0 to 3 are all in
  // use and the install of "gggg" moves on to 4.
  ASSERT_EQ(0, install("eeee", 0));
  EXPECT_TRUE(keyExists("Component2"));
  ASSERT_EQ(0, install("ffff", 1));
  EXPECT_TRUE(keyExists("Application1"));
  ASSERT_EQ(0, install("gggg", 0));
  EXPECT_TRUE(keyExists("Component4"));

  // Any key of the name takes its number, registration or not.
  makeKey("Component5");
  makeKey("Other0");
  EXPECT_EQ(6, atomically([&] { return store.firstFreeNumber(pathOf("Component")); }));
  EXPECT_EQ(1, atomically([&] { return store.firstFreeNumber(pathOf("Other")); }));
  EXPECT_EQ(0, atomically([&] { return store.firstFreeNumber(pathOf("UiModule")); }));
  // This base does not lie under the product key, so firstFreeNumber cannot use the listing and
  // tries to open the numbered keys one by one. The first, ending in "Key0", does not open, which
  // makes 0 the answer.
  EXPECT_EQ(0,
            atomically([&] { return store.firstFreeNumber("Software\\Tarvenco\\Nowhere\\Key"); }));
}

TEST_P(ComponentRegistrations, InstallRefusesKnownAndMalformedCreatorsAndWritesNothing) {
  EXPECT_EQ(TVERR_BAD_CREATOR, install("abc", 0));
  EXPECT_EQ(TVERR_BAD_CREATOR, install("abcde", 1));
  EXPECT_EQ(TVERR_NULL_ARGUMENT, install(nullptr, 0));
  // installCreator returns the lookup's error before it creates a key, so a refused text must not
  // even bring the product key into being.
  EXPECT_FALSE(productKeyExists());

  makeRegistration("Application3", "abcd");
  // The check is by creator alone. A registration under the application prefix also blocks an
  // install as a component.
  EXPECT_EQ(TVERR_ALREADY_EXISTS, install("abcd", 0));
  EXPECT_EQ(TVERR_ALREADY_EXISTS, install("abcd", 1));
  EXPECT_EQ(std::set<std::string>{"Application3"}, subkeySet());
}

TEST_P(ComponentRegistrations, ComponentsAreListedBeforeApplicationsWhateverTheOrder) {
  // The application is created first and also sorts first by name, so neither creation order nor
  // name order could give the expected result. Only listing the components in a phase of their own
  // does.
  makeRegistration("Application5", "abcd");
  makeRegistration("Component2", "wxyz");

  ConduitRecord records[2] = {};
  ASSERT_EQ(2, list(records, 2));
  EXPECT_EQ(idOf("wxyz"), records[0].creator);
  EXPECT_EQ(uint32_t{KIND_COMPONENT}, records[0].kind);
  EXPECT_STREQ("Component2", records[0].name);
  EXPECT_EQ(0, records[0].index);
  EXPECT_EQ(idOf("abcd"), records[1].creator);
  EXPECT_EQ(uint32_t{KIND_APPLICATION}, records[1].kind);
  EXPECT_STREQ("Application5", records[1].name);
  EXPECT_EQ(1, records[1].index);

  // Refreshes the store's own list, which the two lookups below search. The lambda returns 0
  // because refreshRecords has no result to hand on.
  atomically([&] {
    store.refreshRecords();
    return 0;
  });
  EXPECT_EQ(0, store.findByCreatorText("wxyz"));
  EXPECT_EQ(1, store.findByCreatorText("abcd"));
}

TEST_P(ComponentRegistrations, OnlyPrefixedSubkeysWithANonZeroCreatorAreListed) {
  makeRegistration("COMPONENT9", "aaaa");
  // No number is needed after the prefix: the bare prefix and "ComponentOld" both qualify, and
  // case is ignored.
  makeRegistration("component", "bbbb");
  makeRegistration("ComponentOld", "cccc");
  makeRegistration("aPPLICATION7", "dddd");
  // This name and the next are shorter than the prefixes they resemble, and "XComponent1" has the
  // prefix but not at its start.
  makeRegistration("Comp", "eeee");
  makeRegistration("Applicatio", "ffff");
  makeRegistration("Settings", "gggg");
  makeRegistration("UiModule0", "hhhh");
  makeRegistration("XComponent1", "iiii");
  // Three keys with a fitting name but no usable creator: one without values, one whose creator is
  // zero and one with only a conduit name.
  makeKey("Component1");
  putDword("Component2", "Creator", 0);
  putText("Component3", "Conduit", "x.dll");
  // The value name is matched without regard to case.
  putDword("Component4", "CREATOR", idOf("jjjj"));

  // Within a phase the registry's enumeration order.
  const std::set<std::string> components = {"component", "COMPONENT9", "Component4",
                                            "ComponentOld"};
  // The set serves only to pick out names. The order comes from subkeys(), since a std::set sorts
  // its names in its own way, which need not be the registry's.
  std::vector<std::string> expected;
  for (const std::string& name : subkeys())
    if (components.count(name)) expected.push_back(name);
  expected.push_back("aPPLICATION7");

  ConduitRecord records[10] = {};
  // There is room for twice the five expected records, so a key listed by mistake would show up
  // instead of being cut off.
  const int32_t count = list(records, 10);
  std::vector<std::string> listed;
  for (int32_t i = 0; i < count; ++i) listed.push_back(records[i].name);
  EXPECT_EQ(expected, listed);
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_EQ(i < 4 ? uint32_t{KIND_COMPONENT} : uint32_t{KIND_APPLICATION}, records[i].kind)
        << records[i].name;
  }
  EXPECT_EQ(5, atomically([&] { return store.countRecords(); }));
}

TEST_P(ComponentRegistrations, NoProductKeyOrNoSubkeysListsNothing) {
  ConduitRecord records[2] = {};
  EXPECT_EQ(0, list(records, 2));
  EXPECT_EQ(0, atomically([&] { return store.countRecords(); }));
  platform::RegKey key = nullptr;
  // Creates the bare product key directly in the registry, so that the second listing meets a key
  // without subkeys where the first met no key at all.
  ASSERT_EQ(platform::kRegOk, reg().createKey(kProductKeyPath, platform::kKeyReadWrite, &key));
  reg().closeKey(key);
  EXPECT_EQ(0, list(records, 2));
}

TEST_P(ComponentRegistrations, OneCreatorUnderSeveralKeysIsOneRecordNamingTheLastKey) {
  makeRegistration("Component0", "abcd");
  makeRegistration("Component5", "abcd");
  makeRegistration("Application1", "wxyz");
  // Both keys carry the same creator, and the one enumerated later overwrites the name in the
  // record. Which one that is depends on the registry, so it is asked.
  const char* later = enumeratedBefore("Component0", "Component5") ? "Component5" : "Component0";

  ConduitRecord records[4] = {};
  ASSERT_EQ(2, list(records, 4));
  EXPECT_EQ(idOf("abcd"), records[0].creator);
  EXPECT_STREQ(later, records[0].name);
  EXPECT_EQ(uint32_t{KIND_COMPONENT}, records[0].kind);
  EXPECT_EQ(0, records[0].index);
  EXPECT_EQ(idOf("wxyz"), records[1].creator);
  EXPECT_STREQ("Application1", records[1].name);
  EXPECT_EQ(1, records[1].index);
  EXPECT_EQ(2, atomically([&] { return store.countRecords(); }));

  // A key in the second phase takes over the record, keeping its position.
  makeRegistration("Application4", "abcd");
  ASSERT_EQ(2, list(records, 4));
  EXPECT_EQ(idOf("abcd"), records[0].creator);
  EXPECT_STREQ("Application4", records[0].name);
  EXPECT_EQ(uint32_t{KIND_APPLICATION}, records[0].kind);
  EXPECT_EQ(0, records[0].index);
  EXPECT_STREQ("Application1", records[1].name);
  EXPECT_EQ(2, atomically([&] { return store.countRecords(); }));
  // The kind follows the key that last took over the record, so it changes from component to
  // application although Component0 and Component5 still exist.
  EXPECT_EQ(KIND_APPLICATION, atomically([&] { return store.getCreatorKind("abcd"); }));
}

TEST_P(ComponentRegistrations, ListingNeverWritesAtOrBeyondTheCapacity) {
  // Five creators for a list of three; the last key repeats the creator of
  // the first one listed and is enumerated after the ones left out.
  const char* creators[] = {"aaaa", "bbbb", "cccc", "dddd", "eeee"};
  for (int i = 0; i < 5; ++i) makeRegistration("Component" + std::to_string(i), creators[i]);
  std::vector<std::string> order;
  for (const std::string& name : subkeys()) order.push_back(name);
  const std::string first = order[0];
  // The last character of the key name is the index into creators, which works because the numbers
  // have one digit: "Component3" gives 3, hence "dddd". As an application the key is listed in the
  // second phase, after all five components.
  makeRegistration("Application0", creators[first.back() - '0']);

  ConduitRecord records[5];
  // Fills the array with a known byte pattern, so that any write past the third record shows as a
  // difference from the guard copy.
  std::memset(records, 0x5A, sizeof records);
  const ConduitRecord guard = records[3];
  // The store's current listing has room for all five creators, so fillList copies the smaller of
  // 5 and 3 records. The first of them already carries the name Application0.
  ASSERT_EQ(3, list(records, 3));
  EXPECT_STREQ("Application0", records[0].name);
  EXPECT_EQ(uint32_t{KIND_APPLICATION}, records[0].kind);
  EXPECT_EQ(order[1], records[1].name);
  EXPECT_EQ(order[2], records[2].name);
  EXPECT_EQ(0, std::memcmp(&guard, &records[3], sizeof guard));
  EXPECT_EQ(0, std::memcmp(&guard, &records[4], sizeof guard));

  // No room at all, or no list.
  EXPECT_EQ(0, list(records, 0));
  // A negative capacity and a null list both count as no room, and fillList returns 0 before it
  // asks for a listing.
  EXPECT_EQ(0, list(records, -5));
  EXPECT_EQ(0, list(nullptr, 100));
  EXPECT_EQ(0, std::memcmp(&guard, &records[3], sizeof guard));
}

TEST_P(ComponentRegistrations, MoreCreatorsThanTheListHoldsAreCutAtOneHundred) {
  constexpr int kCapacity = creator::kRecordListCapacity;
  // Five creators more than fit, so that positions 100 to 104 have to be dropped.
  constexpr int kCreators = kCapacity + 5;
  // Key Component<100 + i> holds creator c<i>.
  ASSERT_EQ(0, atomically([&] {
              for (int i = 0; i < kCreators; ++i)
                makeRegistration("Component" + std::to_string(100 + i), numberedCreator(i).c_str());
              return 0;
            }));
  const std::vector<std::string> order = subkeys();
  ASSERT_EQ(size_t{kCreators}, order.size());
  // Undoes the numbering above: "Component103" gives 103 - 100 = 3 and so "c003".
  auto creatorOf = [](const std::string& key) {
    return numberedCreator(std::stoi(key.substr(std::strlen("Component"))) - 100);
  };
  // Repeats the first creator listed, after all the others.
  makeRegistration("Application0", creatorOf(order[0]).c_str());

  constexpr int kGuards = 3;
  ConduitRecord records[kCapacity + kGuards];
  std::memset(records, 0xA5, sizeof records);
  const ConduitRecord guard = records[kCapacity];
  ASSERT_EQ(kCapacity, list(records, kCapacity));
  for (int g = 0; g < kGuards; ++g) {
    EXPECT_EQ(0, std::memcmp(&guard, &records[kCapacity + g], sizeof guard)) << "guard " << g;
  }
  // Here the list is already full when the walk reaches Application0. The walk must go on past the
  // five creators left out, or the first record would keep its old name.
  EXPECT_STREQ("Application0", records[0].name);
  // Starts at 1 because the first record now names Application0 and no longer order[0].
  for (int i = 1; i < kCapacity; ++i) EXPECT_EQ(order[i], records[i].name) << i;

  // The store's own list is cut the same way.
  EXPECT_EQ(kCapacity, atomically([&] { return store.countRecords(); }));
  // The last creator kept sits at position 99. The lookup uses the list that countRecords has just
  // refreshed.
  EXPECT_EQ(kCapacity - 1, store.findByCreatorText(creatorOf(order[kCapacity - 1]).c_str()));
  for (int i = kCapacity; i < kCreators; ++i) {
    EXPECT_EQ(TVERR_NOT_FOUND, store.findByCreatorText(creatorOf(order[i]).c_str())) << i;
  }
}

TEST_P(ComponentRegistrations, KindsByCreator) {
  makeRegistration("Application2", "appl");
  makeRegistration("Component7", "comp");
  EXPECT_EQ(KIND_COMPONENT, atomically([&] { return store.getCreatorKind("comp"); }));
  EXPECT_EQ(KIND_APPLICATION, atomically([&] { return store.getCreatorKind("appl"); }));
  EXPECT_EQ(TVERR_NOT_FOUND, atomically([&] { return store.getCreatorKind("none"); }));
  // getCreatorKind hands a negative lookup result straight back, so a caller has to tell error
  // codes from kinds by their sign.
  EXPECT_EQ(TVERR_BAD_CREATOR, atomically([&] { return store.getCreatorKind("abc"); }));
  EXPECT_EQ(TVERR_NULL_ARGUMENT, atomically([&] { return store.getCreatorKind(nullptr); }));
}

TEST_P(ComponentRegistrations, CheckIndexAcceptsOnlyListedPositions) {
  EXPECT_EQ(TVERR_INDEX_RANGE, atomically([&] { return store.checkIndex(0); }));
  makeRegistration("Component0", "abcd");
  makeRegistration("Component1", "wxyz");
  EXPECT_EQ(0, atomically([&] { return store.checkIndex(1); }));
  // Compared as sets, because which of the two keys comes first is up to the registry's
  // enumeration.
  EXPECT_EQ((std::set<std::string>{"Component0", "Component1"}),
            (std::set<std::string>{store.own(0).name, store.own(1).name}));
  // 2 is the first position past the two records. 100 is the length of the whole list, so the
  // check has to go by the records in use and not by the array's size.
  for (int32_t bad : {-1, 2, 100, INT32_MIN}) {
    EXPECT_EQ(TVERR_INDEX_RANGE, atomically([&] { return store.checkIndex(bad); })) << bad;
  }
}

TEST_P(ComponentRegistrations, RemoveByIndexDeletesTheListedKeyOnly) {
  EXPECT_EQ(TVERR_INDEX_RANGE, atomically([&] { return store.removeByIndex(0); }));
  makeRegistration("Component0", "abcd");
  makeRegistration("Application0", "abcd");
  makeRegistration("Component1", "wxyz");
  // There are three keys but only two creators, so positions 0 and 1 are the only ones listed and
  // 2 is refused.
  EXPECT_EQ(TVERR_INDEX_RANGE, atomically([&] { return store.removeByIndex(2); }));
  EXPECT_EQ(TVERR_INDEX_RANGE, atomically([&] { return store.removeByIndex(-1); }));
  EXPECT_EQ(3u, subkeys().size());

  // The record of abcd names its last key; the earlier one comes next.
  ASSERT_EQ(0, atomically([&] { return store.removeByIndex(positionOf("abcd")); }));
  // Application0 was listed in the second phase and had taken over the record, so it goes first.
  // The next listing then names Component0 for the same creator, and a second removal is needed to
  // be rid of it.
  EXPECT_EQ((std::set<std::string>{"Component0", "Component1"}), subkeySet());
  ASSERT_EQ(0, atomically([&] { return store.removeByIndex(positionOf("abcd")); }));
  EXPECT_EQ(std::set<std::string>{"Component1"}, subkeySet());
  EXPECT_EQ(1, atomically([&] { return store.countRecords(); }));
  EXPECT_EQ(TVERR_NOT_FOUND, positionOf("abcd"));
}

TEST_P(ComponentRegistrations, RemoveByConduitNameDeletesNeighboursAndDuplicatesAlike) {
  // Every subkey matches, so whatever the enumeration order, matching keys
  // are next to each other.
  putText("Component0", "Conduit", "x.dll");
  makeRegistration("Component0", "abcd");
  putText("Component1", "Conduit", "x.dll");
  makeRegistration("Component1", "abcd");
  putText("Application0", "CONDUIT", "x.dll");
  makeRegistration("Application0", "wxyz");
  // The removal walks the subkeys and not the record list, so it also reaches keys that no listing
  // shows, such as this one.
  putText("Application1", "Conduit", "x.dll");  // no creator at all

  // The result counts deleted keys, 4 here, and not creators, of which there are only two.
  EXPECT_EQ(4, atomically([&] { return store.removeByConduitName("x.dll"); }));
  EXPECT_TRUE(subkeys().empty());
  EXPECT_TRUE(productKeyExists());
  // Finding no match is not an error: the count is simply 0.
  EXPECT_EQ(0, atomically([&] { return store.removeByConduitName("x.dll"); }));
}

TEST_P(ComponentRegistrations, RemoveByConduitNameMatchesExactTextsInRegistrationKeysOnly) {
  putText("Component2", "Conduit", "y.dll");
  putText("Component3", "Conduit", "X.DLL");
  putText("Component4", "Conduit", "x.dll");
  putText("UiModule0", "Conduit", "x.dll");
  putText("Settings", "Conduit", "x.dll");
  putText("Comp", "Conduit", "x.dll");

  // Key and value names ignore case, but the conduit text is compared byte for byte, so "Y.DLL"
  // does not match "y.dll". Part of a name, as in the next call, does not match either.
  EXPECT_EQ(0, atomically([&] { return store.removeByConduitName("Y.DLL"); }));
  EXPECT_EQ(0, atomically([&] { return store.removeByConduitName("x.dl"); }));
  // Four keys hold exactly this text, but only Component4 also has a registration prefix. The
  // other three must survive.
  EXPECT_EQ(1, atomically([&] { return store.removeByConduitName("x.dll"); }));
  EXPECT_EQ((std::set<std::string>{"Comp", "Component2", "Component3", "Settings", "UiModule0"}),
            subkeySet());
  EXPECT_EQ(1, atomically([&] { return store.removeByConduitName("X.DLL"); }));
  EXPECT_EQ((std::set<std::string>{"Comp", "Component2", "Settings", "UiModule0"}), subkeySet());
  EXPECT_EQ(TVERR_NULL_ARGUMENT, atomically([&] { return store.removeByConduitName(nullptr); }));
}

TEST_P(ComponentRegistrations, RemoveByConduitNameIgnoresNamesTheReadCannotTake) {
  // Longer than the 256-byte buffer removeByConduitName reads into. A key whose read fails is
  // skipped, so it stays even when its exact text is asked for.
  const std::string longName(300, 'n');
  putText("Component0", "Conduit", longName);
  makeKey("Component1");
  EXPECT_EQ(0, atomically([&] { return store.removeByConduitName(longName.c_str()); }));
  EXPECT_EQ(0, atomically([&] { return store.removeByConduitName(""); }));
  EXPECT_EQ(2u, subkeys().size());
  EXPECT_EQ(0, atomically([&] { return store.removeByConduitName("x.dll"); }));
}

// Tests written with TEST_P run only once their suite is instantiated with parameters, so without
// this line none of the cases above would be executed.
TOLVANE_ON_EVERY_REGISTRY(ComponentRegistrations);

}  // namespace
}  // namespace tolvane::store
