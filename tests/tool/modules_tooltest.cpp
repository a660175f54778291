// tolvane modules: install, show, list, named values and removal.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;

// Adds nothing to the fixture; it gives these tests a suite name of their own to filter by.
class ModulesTest : public ToolTest {};

TEST_F(ModulesTest, InstallSetsTheValuesGivenAndShowReadsThemBack) {
  EXPECT_EQ("installed desktop module abcd\n",
            ok({"modules", "install", "abcd", "--module", "ab.dll", "--file", "ab.dat"}));
  const Json show = json({"modules", "show", "abcd"});
  EXPECT_EQ("abcd", show["creator"]);
  EXPECT_EQ("module", show["kind"]);
  EXPECT_EQ("UiModule0", show["key"]);
  EXPECT_EQ("Software\\Tarvenco\\Quendel\\UiModule0", show["path"]);
  EXPECT_EQ("ab.dll", shownValue(show, "Module")["data"]);
  // No directory was given at install. The value is still listed, with a null type, because show
  // has a place for each known value whether it is set or not.
  EXPECT_TRUE(shownValue(show, "Directory")["type"].is_null());
  EXPECT_EQ("ab.dat", shownValue(show, "File0")["data"]);
  // Creator is the four characters as one number, the first in the highest byte: "abcd" is
  // 0x61626364, or 1633837924. The directory that was not set shows as dashes.
  EXPECT_EQ(
      "abcd  module  Software\\Tarvenco\\Quendel\\UiModule0\n"
      "  Module     REG_SZ     ab.dll\n"
      "  Directory  -          -\n"
      "  File0      REG_SZ     ab.dat\n"
      "  Creator    REG_DWORD  1633837924\n",
      ok({"modules", "show", "abcd"}));
}

TEST_F(ModulesTest, ListIsSeparateFromTheConduits) {
  // A conduit is registered first, so that the empty module list below proves the separation and
  // not merely an empty hive.
  ok({"conduits", "install", "cond", "--type", "0"});
  EXPECT_EQ(Json::array(), json({"modules"}));
  ok({"modules", "install", "mod1", "--directory", "d1"});
  // A module may be installed with no values at all; its row then shows a dash in each column
  // after the creator.
  ok({"modules", "install", "mod2"});
  EXPECT_EQ(
      "CREATOR  MODULE  DIRECTORY  FILE\n"
      "mod1     -       d1         -\n"
      "mod2     -       -          -\n",
      ok({"modules"}));
  const Json list = json({"modules"});
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("mod1", list[0]["creator"]);
  // The extra parentheses are needed, since the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ((Json{{"creator", "mod1"},
                  {"kind", "module"},
                  {"key", "UiModule0"},
                  {"path", "Software\\Tarvenco\\Quendel\\UiModule0"},
                  {"module", nullptr},
                  {"directory", "d1"},
                  {"file", nullptr}}),
            list[0]);
  EXPECT_EQ(1u, json({"conduits"}).size());
}

TEST_F(ModulesTest, NamedValuesAndRemoval) {
  ok({"modules", "install", "abcd"});
  ok({"modules", "set", "abcd", "Colour", "--text", "blue"});
  ok({"modules", "set", "abcd", "Width", "--dword", "640"});
  // Value names ignore letter case when read: "Colour" is found as "colour" and "Width" as
  // "WIDTH".
  EXPECT_EQ("blue\n", ok({"modules", "get", "abcd", "colour", "--text"}));
  EXPECT_EQ("640\n", ok({"modules", "get", "abcd", "WIDTH", "--dword"}));
  ok({"modules", "set", "abcd", "Module", "--text", "m.dll"});
  EXPECT_EQ("m.dll", shownValue(json({"modules", "show", "abcd"}), "Module")["data"]);
  // A value beyond the known ones is shown with its type after them.
  const Json show = json({"modules", "show", "abcd"});
  EXPECT_EQ("Module", show["values"][0]["name"]);
  // The hex text holds the stored bytes in little-endian order: 640 is 0x280, so the bytes are 80
  // 02 00 00.
  EXPECT_EQ((Json{{"name", "Width"}, {"type", "REG_DWORD"}, {"data", 640}, {"hex", "80020000"}}),
            shownValue(show, "Width"));

  EXPECT_EQ("removed desktop module abcd\n", ok({"modules", "remove", "abcd"}));
  EXPECT_EQ(Json::array(), json({"modules"}));
}

}  // namespace
}  // namespace tolvane::tooltest
