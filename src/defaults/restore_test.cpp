// TvRestoreWyncrestSettings on every registry: what reset and fill-in store
// on an empty registry and in what order the keys appear, that fill-in keeps
// what is usable and replaces what is not, and what reset leaves alone.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "defaults/restore_fixture.h"
#include "support/forwarding_registry.h"

namespace tolvane::test {
namespace {

// Passes every call on and records, in order, the subkeys of the product
// key that createKey brought into being.
class KeyCreationLog : public test::ForwardingRegistry {
 public:
  explicit KeyCreationLog(platform::Registry& inner) : ForwardingRegistry(inner) {}
  // Names relative to the product key, in the order of their creation.
  std::vector<std::string> created;

  // The result of createKey does not tell a new key from one that was already there, so the path
  // is opened first. Without that probe, every later createKey on an existing key would be logged
  // as another creation.
  long createKey(const char* path, uint32_t access, platform::RegKey* key) override {
    platform::RegKey probe = nullptr;
    const bool existed = inner().openKey(path, platform::kKeyRead, &probe) == platform::kRegOk;
    if (existed) inner().closeKey(probe);
    const long rc = inner().createKey(path, access, key);
    // The trailing backslash keeps the product key itself out of the log.
    // "Software\Tarvenco\Quendel\Core" is recorded as "Core", while a key below Core is skipped
    // because another backslash follows the prefix.
    const std::string prefix = std::string(kProductKey) + "\\";
    const std::string p = path;
    if (rc == platform::kRegOk && !existed && p.rfind(prefix, 0) == 0 &&
        p.find('\\', prefix.size()) == std::string::npos)
      created.push_back(p.substr(prefix.size()));
    return rc;
  }
};

using DefaultsRestore = RestoreTest;

TEST_P(DefaultsRestore, ResetOnAnEmptyRegistryCreatesTheDefaultKeysInOrder) {
  // Wraps the fixture's registry, so what the restore writes through the log can be read back from
  // that registry once the scope below has ended.
  KeyCreationLog log(reg());
  {
    // Ends before the dump, so the dump goes to the registry that was current before and the seam
    // never points at a destroyed log.
    ScopedRegistry use(&log);
    EXPECT_EQ(0, TvRestoreWyncrestSettings(1));
  }
  // Module and conduit keys alternate per creator, then come the applications, then the settings.
  // A Dump is a sorted map and cannot show this order, hence the log.
  const std::vector<std::string> order = {
      "Core",       "UiModule0", "Component0",   "UiModule1",        "Component1",   "UiModule2",
      "Component2", "UiModule3", "Component3",   "Application0",     "Application1", "Application2",
      "Notebook",   "Task List", "Contact List", "Wyncrest Manager", "Calendar",     "Preferences"};
  EXPECT_EQ(order, log.created);

  // Each registration key carries its own creator.
  const Dump d = dumpProductKey();
  const std::pair<const char*, const char*> creators[] = {
      {"UiModule0", "cldr"},    {"Component0", "cldr"},  {"UiModule1", "cnts"},
      {"Component1", "cnts"},   {"UiModule2", "task"},   {"Component2", "task"},
      {"UiModule3", "note"},    {"Component3", "note"},  {"Application0", "cost"},
      {"Application1", "mbox"}, {"Application2", "Load"}};
  for (const auto& [key, creator] : creators) {
    // Stops the test with the key's name, where at() on a missing key would throw.
    ASSERT_TRUE(d.count(key)) << key;
    EXPECT_EQ(dwordValue(fourCc(creator)), d.at(key).at("Creator")) << key;
  }
}

TEST_P(DefaultsRestore, EitherModeOnAnEmptyRegistryStoresExactlyTheDefaults) {
  // -5 is neither of the two modes used elsewhere; on an empty registry it too has to give the
  // plain defaults.
  for (int32_t mode : {1, 0, -5}) {
    SCOPED_TRACE(mode);
    // Without a new registry, the second and third mode would run on what the first one stored and
    // prove nothing about an empty one.
    useFreshRegistry();
    EXPECT_EQ(0, TvRestoreWyncrestSettings(mode));
    const Dump d = dumpProductKey();
    EXPECT_EQ(expectedDefaults(), d) << describe(d);
  }
}

TEST_P(DefaultsRestore, TheStoredTextsAreExactlyTheDefaultTexts) {
  ASSERT_EQ(0, TvRestoreWyncrestSettings(1));
  char buffer[64];
  // Holds the buffer's capacity going in and the length of the argument, NUL included, coming out.
  int32_t size = sizeof buffer;
  ASSERT_EQ(0, TvGetCreatorArgument("cost", buffer, &size));
  EXPECT_EQ(16, size);  // 15 characters and the NUL
  EXPECT_STREQ("/u \"%USERNAME%\"", buffer);

  const Dump d = dumpProductKey();
  const std::string font = d.at("Calendar").at("EventFont").bytes;
  // The last 14 bytes are the 11 characters of the name, its two quotes and the NUL. A lost quote
  // or a byte after the NUL would shift them.
  EXPECT_EQ(std::string("\"Small Fonts\"") + '\0', font.substr(font.size() - 14));
  const std::string drag = d.at("Task List").at("drag1").bytes;
  // Spelled out again instead of using kExcelDrag, so that a mistake in the fixture's constant
  // cannot hide the same mistake in the library.
  EXPECT_EQ(std::string("Excel.Sheet.5\\protocol\\StdFileEditing\\server") + '\0', drag);
  EXPECT_EQ(3u, static_cast<size_t>(std::count(drag.begin(), drag.end(), '\\')));
}

// Compares the two modes with each other and not with the fixture's table, so it holds even when
// the defaults are changed.
TEST_P(DefaultsRestore, FillInOnAnEmptyRegistryLeavesTheSameContentsAsReset) {
  ASSERT_EQ(0, TvRestoreWyncrestSettings(1));
  const Dump afterReset = dumpProductKey();
  useFreshRegistry();
  ASSERT_EQ(0, TvRestoreWyncrestSettings(0));
  EXPECT_EQ(afterReset, dumpProductKey());
}

// Repeating either mode must be harmless: the second reset may not leave duplicate registrations
// or move any to other key numbers.
TEST_P(DefaultsRestore, FillInAfterResetChangesNothingAndAResetAgainStoresTheSame) {
  ASSERT_EQ(0, TvRestoreWyncrestSettings(1));
  const Dump afterReset = dumpProductKey();
  ASSERT_EQ(0, TvRestoreWyncrestSettings(0));
  EXPECT_EQ(afterReset, dumpProductKey());
  ASSERT_EQ(0, TvRestoreWyncrestSettings(1));
  EXPECT_EQ(afterReset, dumpProductKey());
}

TEST_P(DefaultsRestore, FillInKeepsExistingRegistrationsAndModulesAsTheyAre) {
  // cldr is a conduit with priority 5 and no module; task a desktop module
  // with only a file.
  ASSERT_EQ(0, TvInstallCreator("cldr", 0));
  // Differs from the default priority of 2, so an overwritten registration would be noticed.
  ASSERT_EQ(0, TvSetCreatorPriority("cldr", 5));
  ASSERT_EQ(0, UiInstallCreator("task"));
  ASSERT_EQ(0, UiSetCreatorFile("task", "mine.dat"));

  EXPECT_EQ(0, TvRestoreWyncrestSettings(0));

  const Dump d = dumpProductKey();
  // Exactly two values: fill-in does not complete a registration that exists, so cldr gets no
  // directory, file or conduit here.
  const KeyValues cldrConduit = {{"Creator", dwordValue(fourCc("cldr"))},
                                 {"Priority", dwordValue(5)}};
  EXPECT_EQ(cldrConduit, d.at("Component0"));
  const KeyValues taskModule = {{"Creator", dwordValue(fourCc("task"))},
                                {"File0", textValue("mine.dat")}};
  // task was installed first and holds UiModule0, which on an empty registry would go to cldr.
  EXPECT_EQ(taskModule, d.at("UiModule0"));
  // cldr still gets its desktop module, task its conduit, with the defaults.
  const Dump defaults = expectedDefaults();
  // Key numbers follow what is free, not the creator. With UiModule0 taken by task, cldr moves to
  // UiModule1 and cnts to UiModule2, while cldr's existing Component0 leaves task's conduit at its
  // usual Component2.
  EXPECT_EQ(defaults.at("UiModule0"), d.at("UiModule1"));        // cldr
  EXPECT_EQ(defaults.at("Component2"), d.at("Component2"));      // task
  EXPECT_EQ(defaults.at("UiModule1"), d.at("UiModule2"));        // cnts
  EXPECT_EQ(defaults.at("Application2"), d.at("Application2"));  // Load
  EXPECT_EQ(defaults.at("Wyncrest Manager"), d.at("Wyncrest Manager"));
}

// One stored setting before a fill-in and what it holds afterwards.
struct FillInCase {
  // Shown as the trace of a failing case, so it should be unique within the table.
  const char* what;
  const char* subkey;
  const char* valueName;
  std::optional<StoredValue> stored;  // absent: the value does not exist
  // Equal to the stored value where fill-in keeps it, and the default where it replaces it.
  StoredValue expected;
};

std::string chars(size_t n, char c = 'x') {
  return std::string(n, c);
}
// A path of exactly n characters that the fake services report as existing.
std::string existingPath(size_t n) {
  // "/e" makes up two of the characters, so n must be at least 2; below that, n - 2 would wrap
  // around. The path exists only for services that have it in their existing set.
  return "/e" + chars(n - 2, 'p');
}

TEST_P(DefaultsRestore, FillInKeepsUsableSettingsAndReplacesMissingEmptyOrUnreadableOnes) {
  const StoredValue drag = textValue(kWordDrag);
  // The length limits differ by setting, and each is tested on both sides: 260 characters are kept
  // and 261 replaced for Path and BackupConduit, 259 and 260 for WyncrestPath, 511 and 512 for the
  // notifier and drag settings. The numbers differ too: a dismiss time of -2 is replaced but -1
  // kept, while for Private it is the other way round.
  const FillInCase cases[] = {
      {"core path naming an existing directory", "Core", "Path", textValue("/data/sync"),
       textValue("/data/sync")},
      {"core path naming nothing", "Core", "Path", textValue("/data/gone"),
       textValue("/srv/quendel")},
      {"empty core path", "Core", "Path", textValue(""), textValue("/srv/quendel")},
      {"existing core path of 260 characters", "Core", "Path", textValue(existingPath(260)),
       textValue(existingPath(260))},
      {"existing core path of 261 characters", "Core", "Path", textValue(existingPath(261)),
       textValue("/srv/quendel")},
      {"backup conduit of 300 characters", "Wyncrest Manager", "BackupConduit",
       textValue(chars(300)), textValue("savecond.dll")},
      {"backup conduit of 260 characters", "Wyncrest Manager", "BackupConduit",
       textValue(chars(260)), textValue(chars(260))},
      {"backup conduit of 261 characters", "Wyncrest Manager", "BackupConduit",
       textValue(chars(261)), textValue("savecond.dll")},
      {"empty backup conduit", "Wyncrest Manager", "BackupConduit", textValue(""),
       textValue("savecond.dll")},
      {"other backup conduit", "Wyncrest Manager", "BackupConduit", textValue("mine.dll"),
       textValue("mine.dll")},
      {"notifier of 511 characters", "Wyncrest Manager", "Notifier0", textValue(chars(511)),
       textValue(chars(511))},
      {"notifier of 512 characters", "Wyncrest Manager", "Notifier0", textValue(chars(512)),
       textValue("nfyhook.dll")},
      {"sync manager path of 259 characters", "Core", "WyncrestPath", textValue(chars(259)),
       textValue(chars(259))},
      {"sync manager path of 260 characters", "Core", "WyncrestPath", textValue(chars(260)),
       textValue("/opt/tarvenco/lib/Wyncrest.exe")},
      {"empty sync manager path", "Core", "WyncrestPath", textValue(""),
       textValue("/opt/tarvenco/lib/Wyncrest.exe")},
      {"empty drag setting", "Notebook", "drag0", textValue(""), drag},
      {"other drag setting", "Task List", "drag0", textValue("mine"), textValue("mine")},
      {"drag setting of 511 characters", "Contact List", "drag1", textValue(chars(511)),
       textValue(chars(511))},
      {"drag setting of 512 characters", "Contact List", "drag1", textValue(chars(512)),
       textValue(kExcelDrag)},
      {"empty event font", "Calendar", "EventFont", textValue(""), textValue(kEventFontText)},
      {"other event font", "Calendar", "EventFont", textValue("Arial"), textValue("Arial")},
      {"empty tutorial path", "Core", "TutorialPath", textValue(""),
       textValue("/opt/tarvenco/lib/tourguide.exe")},
      {"other tutorial path", "Core", "TutorialPath", textValue("/t/g.exe"), textValue("/t/g.exe")},
      {"dismiss time 30", "Wyncrest Manager", "DefaultDismissTime", dwordValue(30), dwordValue(30)},
      {"dismiss time -2", "Wyncrest Manager", "DefaultDismissTime", dwordValue(-2), dwordValue(60)},
      {"dismiss time -1", "Wyncrest Manager", "DefaultDismissTime", dwordValue(-1), dwordValue(-1)},
      {"private 0", "Preferences", "Private", dwordValue(0), dwordValue(0)},
      {"private -1", "Preferences", "Private", dwordValue(-1), dwordValue(1)},
      {"private -2", "Preferences", "Private", dwordValue(-2), dwordValue(-2)},
  };
  // Both long paths are reported as existing, so the one of 261 characters can only be replaced
  // for its length. "/data/gone" is left out on purpose of its case.
  services_.existing.insert({"/data/sync", existingPath(260), existingPath(261)});
  for (const FillInCase& c : cases) {
    SCOPED_TRACE(c.what);
    useFreshRegistry();
    // Has to follow useFreshRegistry, since putValue writes to whichever registry is current.
    if (c.stored) putValue(c.subkey, c.valueName, *c.stored);
    EXPECT_EQ(0, TvRestoreWyncrestSettings(0));
    const Dump d = dumpProductKey();
    ASSERT_TRUE(d.count(c.subkey));
    ASSERT_TRUE(d.at(c.subkey).count(c.valueName));
    EXPECT_EQ(c.expected, d.at(c.subkey).at(c.valueName));
    // Everything else is the default configuration.
    Dump others = d;
    Dump defaults = expectedDefaults();
    // The value under test is taken out of both dumps and the rest compared whole, which shows
    // that one odd setting does not disturb the others. A key left without values, such as
    // Notebook without drag0, stays in both maps as an empty entry.
    others[c.subkey].erase(c.valueName);
    defaults[c.subkey].erase(c.valueName);
    EXPECT_EQ(defaults, others) << describe(others);
  }
}

TEST_P(DefaultsRestore, ResetRewritesTheDefaultsAndLeavesEverythingElseAsItWas) {
  // Puts the default registrations in place, so that the calls below have something to change.
  ASSERT_EQ(0, TvRestoreWyncrestSettings(1));
  // Defaults changed since...
  ASSERT_EQ(0, TvSetCreatorPriority("cldr", 9));
  // The defaults hold no user for mbox, so overwriting the default values alone would not be
  // enough: this one has to disappear as well.
  ASSERT_EQ(0, TvSetCreatorUser("mbox", "someone"));
  ASSERT_EQ(0, UiSetCreatorModule("note", "other.dll"));
  ASSERT_EQ(0, TvSetBackupConduit("mine.dll"));
  ASSERT_EQ(0, TvSetWyncrestExecPath("/elsewhere/W.exe"));
  putText("Notebook", "drag0", "mine");
  putDword("Wyncrest Manager", "DefaultDismissTime", 5);
  putDword("Preferences", "Private", 0);
  // ...and what is not a default at all.
  ASSERT_EQ(0, TvInstallCreator("zzzz", 1));
  ASSERT_EQ(0, TvSetCreatorPriority("zzzz", 4));
  ASSERT_EQ(0, UiInstallCreator("yyyy"));
  ASSERT_EQ(0, UiSetCreatorDirectory("yyyy", "ydir"));
  ASSERT_EQ(0, TvSetComPort(0, "COM3"));
  ASSERT_EQ(0, TvSetNotifierDll(1, "second.dll"));
  ASSERT_EQ(0, TvSetPCIdentifier(77));
  // An extra value inside a key that the restore writes itself: reset may set its own values there
  // but must not empty the key.
  putText("Calendar", "Colour", "blue");
  putDword("Preferences", "Sound", 3);
  putText("Desk", "Layout", "grid");

  // Taken after all the changes, as the source of the keys that reset has to leave untouched.
  const Dump before = dumpProductKey();
  EXPECT_EQ(0, TvRestoreWyncrestSettings(1));

  // Starting from the plain defaults means that every changed default must be back; only the
  // foreign keys and values are added on top.
  Dump expected = expectedDefaults();
  expected["Application3"] = before.at("Application3");
  expected["UiModule4"] = before.at("UiModule4");
  expected["Desk"] = before.at("Desk");
  expected["Wyncrest Manager"]["DirectComPort"] = textValue("COM3");
  expected["Wyncrest Manager"]["Notifier1"] = textValue("second.dll");
  expected["Wyncrest Manager"]["PCIdentifier"] = dwordValue(77);
  expected["Calendar"]["Colour"] = textValue("blue");
  expected["Preferences"]["Sound"] = dwordValue(3);
  const Dump after = dumpProductKey();
  EXPECT_EQ(expected, after) << describe(after);
  // The comparison above takes these keys from the earlier dump, so it would pass whatever creator
  // they held. These two lines pin them to the creators installed in this test.
  EXPECT_EQ(dwordValue(fourCc("zzzz")), after.at("Application3").at("Creator"));
  EXPECT_EQ(dwordValue(fourCc("yyyy")), after.at("UiModule4").at("Creator"));
}

TEST_P(DefaultsRestore, ResetRemovesEveryConduitKeyOfACreatorButOneModuleKeyPerRestore) {
  // Written directly, to give one creator two conduit registrations, one under each key prefix,
  // and two modules. The numbers leave gaps below them for the restore to fill.
  putDword("Component5", "Creator", fourCc("cnts"));
  putText("Component5", "Conduit", "old.dll");
  putDword("Application7", "Creator", fourCc("cnts"));
  putDword("Application7", "Priority", 9);
  putDword("UiModule5", "Creator", fourCc("cnts"));
  putText("UiModule5", "File0", "five.dat");
  putDword("UiModule6", "Creator", fourCc("cnts"));
  putText("UiModule6", "File0", "six.dat");
  // Needed for the module key that survives, whose values are compared with this state.
  const Dump before = dumpProductKey();

  EXPECT_EQ(0, TvRestoreWyncrestSettings(1));
  const Dump d = dumpProductKey();

  // Both conduit keys are gone; cnts has one new registration, the default.
  EXPECT_FALSE(d.count("Component5"));
  EXPECT_FALSE(d.count("Application7"));
  std::vector<std::string> conduitKeys, moduleKeys;
  // Finds the registrations of cnts by their Creator value, whatever their number. Keys without
  // one, such as Core, are passed over.
  for (const auto& [key, values] : d) {
    auto c = values.find("Creator");
    if (c == values.end() || c->second != dwordValue(fourCc("cnts"))) continue;
    (key.rfind("UiModule", 0) == 0 ? moduleKeys : conduitKeys).push_back(key);
  }
  // Component0 goes to cldr, so the new cnts conduit is Component1; an old key left behind would
  // make this list longer.
  ASSERT_EQ(std::vector<std::string>{"Component1"}, conduitKeys);
  EXPECT_EQ(expectedDefaults().at("Component1"), d.at("Component1"));

  // One module key was removed; the other keeps its own values and no new
  // one was installed.
  ASSERT_EQ(1u, moduleKeys.size());
  // Either key may be the one that stays; the test does not fix which of the two is removed.
  EXPECT_TRUE(moduleKeys[0] == "UiModule5" || moduleKeys[0] == "UiModule6") << moduleKeys[0];
  EXPECT_EQ(before.at(moduleKeys[0]), d.at(moduleKeys[0]));
  // The other creators' modules take the lowest free numbers.
  EXPECT_EQ(dwordValue(fourCc("cldr")), d.at("UiModule0").at("Creator"));
  // With no new module for cnts, task moves up to UiModule1 and note to UiModule2, one below their
  // numbers on an empty registry.
  EXPECT_EQ(dwordValue(fourCc("task")), d.at("UiModule1").at("Creator"));
  EXPECT_EQ(dwordValue(fourCc("note")), d.at("UiModule2").at("Creator"));
}

// TEST_P bodies run only when the suite is instantiated with parameters, so a suite added on this
// fixture needs such a line too.
TOLVANE_ON_EVERY_REGISTRY(DefaultsRestore);

}  // namespace
}  // namespace tolvane::test
