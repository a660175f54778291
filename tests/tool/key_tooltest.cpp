// tolvane key: any key and value of every type, there and back through a
// registry file, with the family commands' refusal and history rules.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;
using Args = std::vector<std::string>;

// Drives the key commands through the tool and compares what they print with what the hive then
// holds. Each test starts from the restored default configuration. Values are written with key set
// and read back with key get, key list or JSON output, while whole exports taken before and after
// show that a refusal, an undo or a round trip through a file left nothing different. This path is
// the product's own key, where the default configuration already has one value, "Private".
constexpr char kKey[] = "Software\\Tarvenco\\Quendel\\Preferences";

class KeyTest : public ToolTest {
 protected:
  void SetUp() override {
    // The base fixture must be set up first, since restore already runs the tool against its hive.
    ToolTest::SetUp();
    ok({"restore"});
  }
};

TEST_F(KeyTest, EveryTypeIsWrittenReadAndListedAsStored) {
  const struct {
    Args data;
    // hex is the data as stored. Text ends in a zero byte, and a multi-string has one after each
    // string and another at the end: "a", "b c" is 61 00 62 20 63 00 00. Numbers are stored low
    // byte first, so 0x80000000 is 00000080. A dword prints as signed and a qword as unsigned,
    // which is why --qword -1 comes back as 18446744073709551615.
    std::string type, hex, got;  // got: what key get prints
  } cases[] = {
      {{"--text", "caf\xc3\xa9 au lait"},
       "REG_SZ",
       "636166c3a9206175206c61697400",
       "caf\xc3\xa9 au lait\n"},
      {{"--expand", "%HOME%/x"}, "REG_EXPAND_SZ", "25484f4d45252f7800", "%HOME%/x\n"},
      {{"--multi", "a", "b c"},
       "REG_MULTI_SZ",
       "610062206300"
       "00",
       "a\nb c\n"},
      {{"--dword", "0x80000000"}, "REG_DWORD", "00000080", "-2147483648\n"},
      {{"--qword", "0x0123456789abcdef"}, "REG_QWORD", "efcdab8967452301", "81985529216486895\n"},
      {{"--qword", "-1"}, "REG_QWORD", "ffffffffffffffff", "18446744073709551615\n"},
      {{"--binary", "01,ff,0a"}, "REG_BINARY", "01ff0a", "01,ff,0a\n"},
      {{"--binary", ""}, "REG_BINARY", "", "\n"},
  };
  for (const auto& c : cases) {
    Args set{"key", "set", kKey, "V"};
    set.insert(set.end(), c.data.begin(), c.data.end());
    ok(set);
    // Written as "V" and read as "v": value names are matched without regard to case.
    EXPECT_EQ(c.got, ok({"key", "get", kKey, "v"})) << c.type;
    const Json got = json({"key", "get", kKey, "V"});
    EXPECT_EQ(c.type, got["type"]);
    EXPECT_EQ(c.hex, got["hex"]) << c.type;
    // key is the name below the product key, path the whole path under the root.
    EXPECT_EQ("Preferences", got["key"]);
    EXPECT_EQ(kKey, got["path"]);
  }
  const Json listed = json({"key", "list", kKey});
  EXPECT_EQ(Json::array(), listed["subkeys"]);
  // All the cases wrote to the same value, each replacing the type and data of the one before, so
  // only "V" has joined "Private".
  ASSERT_EQ(2u, listed["values"].size());
  EXPECT_EQ("Private", listed["values"][0]["name"]);
}

TEST_F(KeyTest, AKeyOutsideTheProductKeyGoesThereAndBackThroughARegistryFile) {
  const std::string key = "HKCU\\Software\\Other Vendor\\App";
  // One value of each type, in an order that is not alphabetical, plus the unnamed value, whose
  // name is the empty string and which the listing shows as "@".
  const Args values[] = {
      {"T", "--text", "t"},           {"E", "--expand", "%X%"}, {"M", "--multi", "one", "two"},
      {"D", "--dword", "4294967295"}, {"Q", "--qword", "1"},    {"B", "--binary", "00ff"},
      {"", "--text", "unnamed"},
  };
  for (const Args& v : values) {
    Args set{"key", "set", key};
    set.insert(set.end(), v.begin(), v.end());
    ok(set);
  }
  // A subkey makes the export, delete and import below prove that they cover the whole tree and
  // not just one key.
  ok({"key", "set", key + "\\Sub", "x", "--dword", "1"});
  // The listing is sorted by name with the unnamed value first and subkeys last, marked by a
  // trailing backslash. The dword 4294967295 shows as -1, its signed reading.
  EXPECT_EQ(
      "HKEY_CURRENT_USER\\Software\\Other Vendor\\App\n"
      "  @  REG_SZ         unnamed\n"
      "  B  REG_BINARY     00,ff\n"
      "  D  REG_DWORD      -1\n"
      "  E  REG_EXPAND_SZ  %X%\n"
      "  M  REG_MULTI_SZ   one, two\n"
      "  Q  REG_QWORD      1\n"
      "  T  REG_SZ         t\n"
      "  Sub\\\n",
      ok({"key", "list", key}));
  for (const std::string format : {"4", "5"}) {
    const std::string file = path("vendor" + format + ".reg");
    ok({"hive", "export", "Software\\Other Vendor", file, "--format", format});
    // Both snapshots use the default format on standard output, so they compare alike whichever
    // format the file has.
    const std::string before = ok({"hive", "export", "Software\\Other Vendor", "-"});
    ok({"key", "delete", "Software\\Other Vendor"});
    // Confirms that the key is really gone; otherwise the comparison after the import would pass
    // even if the import did nothing.
    EXPECT_EQ(1, tool({"key", "list", key}).status);
    ok({"hive", "import", file});
    EXPECT_EQ(before, ok({"hive", "export", "Software\\Other Vendor", "-"})) << format;
  }
}

TEST_F(KeyTest, MissingKeysAndValuesAndBadDataAreRefusedWithTheirCause) {
  // Several cases sit just past a limit: 18446744073709551616 is 2^64, one more than a qword
  // holds; Notifier100 follows the last listed number, 99; and 1026 hexadecimal digits are 513
  // bytes, one over 512. The lower-case "creator" shows that the rule for that value ignores case
  // while the message repeats the name as typed.
  const struct {
    Args args;
    std::string err;
  } cases[] = {
      {{"key", "list", "Software\\Nope"}, "HKEY_CURRENT_USER\\Software\\Nope: no such key"},
      {{"key", "get", kKey, "Nope"},
       "HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Preferences \"Nope\": value is not set"},
      {{"key", "unset", kKey, "Nope"},
       "HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Preferences \"Nope\": value is not set"},
      {{"key", "delete", "Software\\Nope"}, "HKEY_CURRENT_USER\\Software\\Nope: no such key"},
      {{"key", "delete", "HKCU"}, "HKEY_CURRENT_USER itself cannot be deleted"},
      {{"key", "set", kKey, "Q", "--qword", "18446744073709551616"},
       "--qword 18446744073709551616: not a 64-bit number (decimal from -9223372036854775808 to "
       "18446744073709551615, or 0x and up to 16 hexadecimal digits)"},
      {{"key", "set", kKey, "B", "--binary", "0g"},
       "--binary 0g: not hexadecimal bytes (e.g. 01,ff or 01ff)"},
      {{"key", "set", "Software\\Tarvenco\\Quendel\\Component0", "Priority", "--text", "1"},
       "HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Component0 \"Priority\": the library "
       "reads \"Priority\" as a 32-bit number (REG_DWORD), not REG_SZ; --force writes it anyway"},
      {{"key", "set", "Software\\Tarvenco\\Quendel\\Wyncrest Manager", "Notifier100", "--text",
        "x.dll"},
       "HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Wyncrest Manager \"Notifier100\": "
       "\"Notifier100\" is never listed: notifiers are numbered 0 to 99; --force writes it "
       "anyway"},
      {{"key", "unset", "Software\\Tarvenco\\Quendel\\UiModule0", "creator"},
       "HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\UiModule0 \"creator\": the creator names "
       "the desktop module and is written by installs only; --force writes it anyway"},
      {{"key", "set", kKey, "Long", "--binary", std::string(1026, 'a')},
       "HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Preferences \"Long\": data of more than "
       "512 bytes could not be read back by the library; --force writes it anyway"},
  };
  const std::string before = ok({"hive", "export", "Software", "-"});
  for (const auto& c : cases) {
    const RunResult r = tool(c.args);
    EXPECT_EQ(1, r.status) << c.err;
    // The whole error output is compared, so a second line or a stray warning fails too.
    EXPECT_EQ(c.err + "\n", r.err);
  }
  EXPECT_EQ(before, ok({"hive", "export", "Software", "-"})) << "nothing was written";
  // The same write that was refused above goes through with --force.
  ok({"key", "set", "Software\\Tarvenco\\Quendel\\Component0", "Priority", "--text", "1",
      "--force"});
  EXPECT_EQ("1\n", ok({"key", "get", "Software\\Tarvenco\\Quendel\\Component0", "Priority"}));
}

TEST_F(KeyTest, WritesAreSavedAndUndone) {
  const std::string before = ok({"hive", "export", "Software", "-"});
  // Neither Software\A nor its subkey B is there before, so undoing this has to remove the keys it
  // created as well as the value.
  ok({"key", "set", "Software\\A\\B", "x", "--text", "1"});
  ok({"key", "unset", kKey, "Private"});
  ok({"key", "delete", "Software\\Tarvenco\\Quendel\\Calendar"});
  const Json history = json({"history"});
  // Stops the test when entries are missing, because back() must not be called on an empty array.
  // The newest entry is the last.
  ASSERT_LE(3u, history.size());
  EXPECT_EQ("key delete 'Software\\Tarvenco\\Quendel\\Calendar'", history.back()["command"]);
  // One undo for each of the three writes. Each must step further back, not reverse the undo
  // before it, or the final export would differ.
  ok({"undo"});
  ok({"undo"});
  ok({"undo"});
  EXPECT_EQ(before, ok({"hive", "export", "Software", "-"}));
}

}  // namespace
}  // namespace tolvane::tooltest
