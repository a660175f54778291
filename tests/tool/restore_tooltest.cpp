// tolvane restore: the default configuration on a fresh hive, filled in or
// reset, as the lists show it.
#include <gtest/gtest.h>

#include <set>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;

// Only a suite name for filtering; the hive and the helpers come from ToolTest.
class RestoreTest : public ToolTest {};

// Creator and key in the order the list shows them, Component keys before Application keys. The
// test compares by position, so the order matters.
const std::vector<std::pair<std::string, std::string>> kDefaultConduits = {
    {"cldr", "Component0"},   {"cnts", "Component1"},   {"task", "Component2"},
    {"note", "Component3"},   {"cost", "Application0"}, {"mbox", "Application1"},
    {"Load", "Application2"},
};

TEST_F(RestoreTest, FillInOnAFreshHiveListsTheSevenConduitsAndFourModules) {
  EXPECT_EQ("installed 7 conduit registrations; installed 4 desktop modules; wrote 13 settings\n",
            ok({"restore"}));
  // A second run finds nothing missing and must say so, instead of counting what it kept.
  EXPECT_EQ("nothing to fill in: the default configuration is complete\n", ok({"restore"}));

  const Json conduits = json({"conduits"});
  // An ASSERT, because the loop indexes the list by position and must not run on a shorter one.
  ASSERT_EQ(kDefaultConduits.size(), conduits.size());
  for (size_t i = 0; i < kDefaultConduits.size(); ++i) {
    EXPECT_EQ(kDefaultConduits[i].first, conduits[i]["creator"]);
    EXPECT_EQ(kDefaultConduits[i].second, conduits[i]["key"]);
  }
  EXPECT_EQ("calcond.dll", conduits[0]["conduit"]);
  EXPECT_EQ("Postbag", conduits[5]["title"]);
  EXPECT_EQ(1, conduits[5]["priority"]);

  const std::string text = ok({"conduits"});
  for (const auto& [creator, key] : kDefaultConduits) {
    // The line break before the creator ties the match to the start of a row, and the blank after
    // it to the whole name. The first row qualifies too, as the header line stands above it.
    EXPECT_NE(std::string::npos, text.find("\n" + creator + " ")) << creator << "\n" << text;
  }

  const Json modules = json({"modules"});
  ASSERT_EQ(4u, modules.size());
  const char* const creators[] = {"cldr", "cnts", "task", "note"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(creators[i], modules[i]["creator"]);
  EXPECT_EQ((Json{{"creator", "cldr"},
                  {"kind", "module"},
                  {"key", "UiModule0"},
                  {"path", "Software\\Tarvenco\\Quendel\\UiModule0"},
                  {"module", "calview.dll"},
                  {"directory", "calendar"},
                  {"file", "calendar.dat"}}),
            modules[0]);

  const Json settings = json({"settings"});
  EXPECT_EQ("savecond.dll", settings["backupConduit"]);
  EXPECT_EQ((Json{{"0", "nfyhook.dll"}}), settings["notifiers"]);
}

TEST_F(RestoreTest, FillInKeepsWhatIsThereAndResetWritesTheDefaults) {
  ok({"restore"});
  // Two defaults are changed and one foreign registration is added: fill-in must leave all three
  // alone, while reset may undo only the first two.
  ok({"conduits", "set", "cldr", "Priority", "--dword", "5"});
  ok({"settings", "set", "backup-conduit", "mine.dll"});
  ok({"conduits", "install", "xtra", "--type", "0"});

  // This leaves 7 of the 8 registrations, xtra among them, and 3 of the 4 modules. Fill-in
  // therefore installs one of each and keeps 7 and 3.
  ok({"conduits", "remove", "note"});
  ok({"modules", "remove", "task"});
  EXPECT_EQ("installed 1, kept 7 conduit registrations; installed 1, kept 3 desktop modules\n",
            ok({"restore"}));
  EXPECT_EQ("5\n", ok({"conduits", "get", "cldr", "Priority", "--dword"}));
  EXPECT_EQ("mine.dll\n", ok({"settings", "get", "backup-conduit"}));

  // cldr's priority and the backup conduit are written back; the rest was
  // the default already.
  EXPECT_EQ("rewrote 1, kept 7 conduit registrations; kept 4 desktop modules; wrote 1 setting\n",
            ok({"restore", "--reset"}));
  // Nothing is rewritten the second time, which shows that reset compares with the defaults before
  // it writes.
  EXPECT_EQ("nothing to reset: the configuration already held every default\n",
            ok({"restore", "--reset"}));
  // The default priority of cldr is 2, back in place of the 5 set above.
  EXPECT_EQ("2\n", ok({"conduits", "get", "cldr", "Priority", "--dword"}));
  EXPECT_EQ("savecond.dll\n", ok({"settings", "get", "backup-conduit"}));
  std::set<std::string> creators;
  for (const Json& c : json({"conduits"})) creators.insert(c["creator"].get<std::string>());
  // Reset restores the defaults but does not delete what is not among them; xtra was one of the 7
  // kept.
  EXPECT_TRUE(creators.count("xtra"));
}

}  // namespace
}  // namespace tolvane::tooltest
