// tolvane settings: show, get, set and clear of every shared setting.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;

class SettingsTest : public ToolTest {};

TEST_F(SettingsTest, AFreshHiveShowsEverySettingAbsent) {
  const Json doc = json({"settings"});
  for (const char* name :
       {"directPort", "modemPort", "backupConduit", "pcId", "corePath", "wyncrestPath"}) {
    // The document is const, so operator[] cannot add a missing member: each name has to be
    // present, with null as its value.
    EXPECT_TRUE(doc[name].is_null()) << name;
  }
  // Notifiers are a set of numbered entries, so having none is an empty object and not null.
  EXPECT_EQ(Json::object(), doc["notifiers"]);
}

TEST_F(SettingsTest, EachSettingIsWrittenReadAndShown) {
  // One row drives both commands: the selector goes between the setting's name and the value, as
  // in "settings set notifier 5 five.dll", and get takes the same words without the value.
  struct Case {
    std::vector<std::string> selector;  // after the setting's name
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {{}, "direct-port", "COM1"},
      {{}, "modem-port", "COM2"},
      {{}, "backup-conduit", "savecond.dll"},
      {{"5"}, "notifier", "five.dll"},
      {{}, "core-path", "/opt/quendel core"},
      {{}, "wyncrest-path", "/opt/quendel/Wyncrest.exe"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> set = {"settings", "set", c.name};
    set.insert(set.end(), c.selector.begin(), c.selector.end());
    set.push_back(c.value);
    // A successful set prints nothing, so the value is checked through get, which adds a newline.
    // The path with a blank in it must come back whole.
    EXPECT_EQ("", ok(set));
    std::vector<std::string> get = {"settings", "get", c.name};
    get.insert(get.end(), c.selector.begin(), c.selector.end());
    EXPECT_EQ(std::string(c.value) + "\n", ok(get)) << c.name;
  }
  // 0xFFFFFFFE is 4294967294, which is -2 when its 32 bits are read as signed.
  ok({"settings", "set", "pc-id", "0xFFFFFFFE"});
  EXPECT_EQ("-2\n", ok({"settings", "get", "pc-id"}));
  // The two port names and `port KIND` are the same values.
  EXPECT_EQ("COM1\n", ok({"settings", "get", "port", "0"}));
  // Port 0 is direct-port and port 1 is modem-port. This replaces the COM2 written by the table,
  // so both listings below show COM9.
  ok({"settings", "set", "port", "1", "COM9"});
  EXPECT_EQ("COM9\n", ok({"settings", "get", "modem-port"}));

  const Json doc = json({"settings"});
  // Each under its command name in camelCase.
  EXPECT_EQ((Json{{"directPort", "COM1"},
                  {"modemPort", "COM9"},
                  {"backupConduit", "savecond.dll"},
                  {"notifiers", {{"5", "five.dll"}}},
                  {"pcId", -2},
                  {"corePath", "/opt/quendel core"},
                  {"wyncrestPath", "/opt/quendel/Wyncrest.exe"}}),
            doc);
  // Values line up two blanks after the longest name, backup-conduit. A notifier's row carries its
  // number in the name column.
  EXPECT_EQ(
      "direct-port     COM1\n"
      "modem-port      COM9\n"
      "backup-conduit  savecond.dll\n"
      "notifier 5      five.dll\n"
      "pc-id           -2\n"
      "core-path       /opt/quendel core\n"
      "wyncrest-path   /opt/quendel/Wyncrest.exe\n",
      ok({"settings"}));
}

TEST_F(SettingsTest, NotifiersBeyondTheShownRangeAreReachedByNumber) {
  // Numbers outside the shown range are written with --force here. The -1 needs no "--" before it
  // to be taken as a number.
  ok({"settings", "set", "notifier", "150", "far.dll", "--force"});
  ok({"settings", "set", "notifier", "-1", "minus.dll", "--force"});
  EXPECT_EQ("far.dll\n", ok({"settings", "get", "notifier", "150"}));
  EXPECT_EQ("minus.dll\n", ok({"settings", "get", "notifier", "-1"}));
  // Neither 150 nor -1 is in the listing, though both were just read back; an empty list does not
  // mean that no notifier is stored.
  EXPECT_EQ(Json::object(), json({"settings"})["notifiers"]);
}

TEST_F(SettingsTest, ClearRemovesATextSetting) {
  ok({"settings", "set", "core-path", "/x"});
  ok({"settings", "set", "direct-port", "COM1"});
  EXPECT_EQ("", ok({"settings", "clear", "core-path"}));
  EXPECT_EQ("", ok({"settings", "clear", "direct-port"}));
  const Json doc = json({"settings"});
  EXPECT_TRUE(doc["corePath"].is_null());
  EXPECT_TRUE(doc["directPort"].is_null());
  // The key stays, so the PC identifier reads as never set.
  EXPECT_EQ(-1, doc["pcId"]);
}

}  // namespace
}  // namespace tolvane::tooltest
