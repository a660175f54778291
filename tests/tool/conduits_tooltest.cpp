// tolvane conduits: install through an information block, show, list, named
// values and removal, in text and JSON.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;

// Registers conduits through the command line and reads them back with show, the listing and get,
// so that each write is confirmed by a separate run of the tool. The runs share nothing but the
// test's hive, which is why every test installs the creators it needs before it sets, reads or
// removes anything. Text output is compared for its layout, and JSON for types and for absent
// values, which are null there and a dash in the text.
class ConduitsTest : public ToolTest {};

TEST_F(ConduitsTest, InstallWithEveryOptionShowsEachValueAndTheSameBlock) {
  EXPECT_EQ("installed abcd under Software\\Tarvenco\\Quendel\\Application0\n",
            ok({"conduits",
                "install",
                "abcd",
                "--type",
                "2",
                "--priority",
                "7",
                "--conduit",
                "abcond.dll",
                "--directory",
                "ab dir",
                "--file",
                "ab.dat",
                "--remote",
                "AbDB",
                "--user",
                "Ann",
                "--title",
                "The \"AB\" conduit",
                "--info",
                "info text",
                "--module",
                "abview.dll",
                "--arguments",
                "/u x",
                "--integrate",
                "1"}));

  // From here on everything is read back by new runs of the tool, so the values must have reached
  // the hive.
  Json show = json({"conduits", "show", "abcd"});
  EXPECT_EQ("abcd", show["creator"]);
  EXPECT_EQ("application", show["kind"]);
  EXPECT_EQ("Application0", show["key"]);
  EXPECT_EQ("Software\\Tarvenco\\Quendel\\Application0", show["path"]);
  // The known values in their order, then the others the key holds.
  const std::vector<std::pair<std::string, Json>> expected = {{"Priority", 7},
                                                              {"Integrate", 1},
                                                              {"Conduit", "abcond.dll"},
                                                              {"Directory", "ab dir"},
                                                              {"File0", "ab.dat"},
                                                              {"Remote0", "AbDB"},
                                                              {"Username", "Ann"},
                                                              {"Name", "The \"AB\" conduit"},
                                                              {"Information", "info text"},
                                                              {"Module", "abview.dll"},
                                                              {"Arguments", "/u x"},
                                                              {"Creator", 0x61626364}};
  // The sizes must agree before the loop below indexes both lists by position. The order is part
  // of the check, with Creator last; its number 0x61626364 is the letters "abcd" with the first in
  // the highest byte.
  ASSERT_EQ(expected.size(), show["values"].size()) << show["values"].dump();
  for (size_t i = 0; i < expected.size(); ++i) {
    const Json& v = show["values"][i];
    EXPECT_EQ(expected[i].first, v["name"]);
    EXPECT_EQ(expected[i].second, v["data"]) << expected[i].first;
    // The expected registry type follows from the JSON type of the expected data, so a text in the
    // table demands REG_SZ and a number REG_DWORD.
    EXPECT_EQ(expected[i].second.is_string() ? "REG_SZ" : "REG_DWORD", v["type"])
        << expected[i].first;
  }
  EXPECT_EQ("abcond.dll", show["values"][2]["data"]);
  // The hex starts with the bytes of "abc" in the order of the text. Only the first three are
  // compared, so the check does not depend on how the rest is stored.
  EXPECT_EQ("616263", shownValue(show, "Conduit")["hex"].get<std::string>().substr(0, 6));

  const Json& block = show["block"];
  EXPECT_EQ(100, block["version"]);
  // The install gave type 2 but the block reads back as type 1: the type does not round-trip as
  // the other values do.
  EXPECT_EQ(1, block["type"]);
  EXPECT_EQ("abcd", block["creator"]);
  EXPECT_EQ(7, block["priority"]);
  // These seven texts are the ones the block carries, and each must equal the value shown for the
  // key. Module is stored in the key but has no place in the block.
  for (const char* name :
       {"Conduit", "Directory", "File0", "Remote0", "Username", "Name", "Information"}) {
    EXPECT_EQ(shownValue(show, name)["data"], block["texts"][name]) << name;
  }
  EXPECT_FALSE(block["texts"].contains("Module"));
}

TEST_F(ConduitsTest, InstallWithOnlyATypeGivesDefaultsAndAbsentTexts) {
  ok({"conduits", "install", "wxyz", "--type", "0"});
  Json show = json({"conduits", "show", "wxyz"});
  EXPECT_EQ("component", show["kind"]);
  EXPECT_EQ("Component0", show["key"]);
  // Values not stored: no type, and what the library reads for a number.
  EXPECT_EQ((Json{{"name", "Priority"}, {"type", "REG_DWORD"}, {"data", 2}, {"hex", "02000000"}}),
            shownValue(show, "Priority"));
  // Priority was not given either, yet it is stored, as 2 with its lowest byte first. Integrate is
  // not stored: its type and hex are null, while its data is still the number 0.
  EXPECT_EQ((Json{{"name", "Integrate"}, {"type", nullptr}, {"data", 0}, {"hex", nullptr}}),
            shownValue(show, "Integrate"));
  EXPECT_TRUE(shownValue(show, "Conduit")["data"].is_null());
  EXPECT_TRUE(shownValue(show, "Module")["type"].is_null());
  // With no texts at all the block is 52 bytes, its size without any text to carry.
  EXPECT_EQ(52, show["block"]["size"]);
  for (const auto& [name, text] : show["block"]["texts"].items()) {
    EXPECT_TRUE(text.is_null()) << name;
  }

  const std::string text = ok({"conduits", "show", "wxyz"});
  EXPECT_NE(std::string::npos,
            text.find("wxyz  component  Software\\Tarvenco\\Quendel\\Component0"))
      << text;
  EXPECT_NE(std::string::npos, text.find("  Conduit      -          -\n")) << text;
  EXPECT_NE(std::string::npos, text.find("  Priority     REG_DWORD  2\n")) << text;
  EXPECT_NE(std::string::npos, text.find("information block: version 100, 52 bytes, type 0"))
      << text;
}

TEST_F(ConduitsTest, ListShowsEachRegistrationInTextAndJson) {
  ok({"conduits", "install", "aaaa", "--type", "0", "--conduit", "a.dll", "--title", "A"});
  ok({"conduits", "install", "bbbb", "--type", "3", "--priority", "1"});

  // Each column is as wide as its longest cell plus two spaces: "application" has 11 letters, so
  // KEY starts 13 places after KIND. A change to a row can therefore move the header as well.
  EXPECT_EQ(
      "CREATOR  KIND         KEY           PRIORITY  CONDUIT  TITLE\n"
      "aaaa     component    Component0    2         a.dll    A\n"
      "bbbb     application  Application0  1         -        -\n",
      ok({"conduits"}));

  const Json list = json({"conduits"});
  ASSERT_EQ(2u, list.size());
  // The whole object is compared, so a field added to the listing fails here until it is listed
  // too.
  EXPECT_EQ((Json{{"creator", "aaaa"},
                  {"kind", "component"},
                  {"key", "Component0"},
                  {"path", "Software\\Tarvenco\\Quendel\\Component0"},
                  {"priority", 2},
                  {"conduit", "a.dll"},
                  {"title", "A"}}),
            list[0]);
  EXPECT_EQ("application", list[1]["kind"]);
  EXPECT_TRUE(list[1]["conduit"].is_null());
}

TEST_F(ConduitsTest, ListOfAnEmptyHiveIsTheHeaderOrAnEmptyArray) {
  // With no rows to widen them, the columns shrink to their titles with two spaces between.
  EXPECT_EQ("CREATOR  KIND  KEY  PRIORITY  CONDUIT  TITLE\n", ok({"conduits"}));
  EXPECT_EQ(Json::array(), json({"conduits"}));
}

TEST_F(ConduitsTest, NamedValuesRoundTripAsTextsAndNumbers) {
  ok({"conduits", "install", "abcd", "--type", "0"});
  ok({"conduits", "set", "abcd", "Greeting", "--text", "hello \"there\" \\ world"});
  // The name is stored as "Greeting" and asked for as "GREETING", so value names match whatever
  // their case. The quotes and the backslash must come back unescaped.
  EXPECT_EQ("hello \"there\" \\ world\n", ok({"conduits", "get", "abcd", "GREETING", "--text"}));

  // Numbers are kept in 32 bits and printed as signed. 4294967294 is two less than 2^32 and so
  // prints as -2, just as 0xFFFFFFFF prints as -1.
  struct {
    const char* stored;
    const char* printed;
  } const numbers[] = {{"42", "42"}, {"-5", "-5"}, {"0xFFFFFFFF", "-1"}, {"4294967294", "-2"}};
  for (const auto& n : numbers) {
    ok({"conduits", "set", "abcd", "Count", "--dword", n.stored});
    EXPECT_EQ(std::string(n.printed) + "\n", ok({"conduits", "get", "abcd", "count", "--dword"}))
        << n.stored;
  }
  // A number the library does not hold is reported as the default.
  EXPECT_EQ("0\n", ok({"conduits", "get", "abcd", "Absent", "--dword"}));
  // An absent number is no failure: the command exits 0 and prints the given default, or 0 without
  // one.
  EXPECT_EQ("-9\n", ok({"conduits", "get", "abcd", "Absent", "--dword", "--default", "-9"}));
  // The fixed-name values are the same values.
  ok({"conduits", "set", "abcd", "Priority", "--dword", "4"});
  // An install without a priority stores 2, so a 4 here can only come from the set above.
  EXPECT_EQ(4, shownValue(json({"conduits", "show", "abcd"}), "Priority")["data"]);
}

TEST_F(ConduitsTest, RemoveByCreatorAndByLibrary) {
  // Two creators of different types share one library, a third differs from it only in the capital
  // S, and a fourth has none.
  ok({"conduits", "install", "aaaa", "--type", "0", "--conduit", "shared.dll"});
  ok({"conduits", "install", "bbbb", "--type", "1", "--conduit", "shared.dll"});
  ok({"conduits", "install", "cccc", "--type", "0", "--conduit", "Shared.dll"});
  ok({"conduits", "install", "dddd", "--type", "0"});

  // Library names are compared with their case, unlike value names, so aaaa and bbbb go while cccc
  // with "Shared.dll" stays.
  EXPECT_EQ("removed 2 registrations with conduit library shared.dll\n",
            ok({"conduits", "remove", "--library", "shared.dll"}));
  // A removal that matches nothing fails, in both forms.
  EXPECT_EQ(1, tool({"conduits", "remove", "--library", "none.dll"}).status);
  EXPECT_EQ("removed 1 registration of dddd\n", ok({"conduits", "remove", "dddd"}));

  const Json list = json({"conduits"});
  // The size is asserted first because the next line indexes the list.
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("cccc", list[0]["creator"]);
}

}  // namespace
}  // namespace tolvane::tooltest
