// tolvane modules: install, show, list, named values and removal.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;

class ModulesTest : public ToolTest {};

TEST_F(ModulesTest, InstallSetsTheValuesGivenAndShowReadsThemBack) {
  EXPECT_EQ("installed desktop module abcd\n",
            ok({"modules", "install", "abcd", "--module", "ab.dll", "--file", "ab.dat"}));
  EXPECT_EQ(
      (Json{
          {"creator", "abcd"}, {"Module", "ab.dll"}, {"Directory", nullptr}, {"File0", "ab.dat"}}),
      json({"modules", "show", "abcd"}));
  EXPECT_EQ("abcd  desktop module\n  Module     ab.dll\n  Directory  -\n  File0      ab.dat\n",
            ok({"modules", "show", "abcd"}));
}

TEST_F(ModulesTest, ListIsSeparateFromTheConduits) {
  ok({"conduits", "install", "cond", "--type", "0"});
  EXPECT_EQ(Json::array(), json({"modules"}));
  ok({"modules", "install", "mod1", "--directory", "d1"});
  ok({"modules", "install", "mod2"});
  EXPECT_EQ(
      "CREATOR  MODULE  DIRECTORY  FILE\n"
      "mod1     -       d1         -\n"
      "mod2     -       -          -\n",
      ok({"modules"}));
  const Json list = json({"modules"});
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("mod1", list[0]["creator"]);
  EXPECT_EQ(1, list[0]["kind"]);
  EXPECT_EQ("d1", list[0]["Directory"]);
  EXPECT_EQ(1u, json({"conduits"}).size());
}

TEST_F(ModulesTest, NamedValuesAndRemoval) {
  ok({"modules", "install", "abcd"});
  ok({"modules", "set", "abcd", "Colour", "--text", "blue"});
  ok({"modules", "set", "abcd", "Width", "--dword", "640"});
  EXPECT_EQ("blue\n", ok({"modules", "get", "abcd", "colour", "--text"}));
  EXPECT_EQ("640\n", ok({"modules", "get", "abcd", "WIDTH", "--dword"}));
  ok({"modules", "set", "abcd", "Module", "--text", "m.dll"});
  EXPECT_EQ("m.dll", json({"modules", "show", "abcd"})["Module"]);

  EXPECT_EQ("removed desktop module abcd\n", ok({"modules", "remove", "abcd"}));
  EXPECT_EQ(Json::array(), json({"modules"}));
}

}  // namespace
}  // namespace tolvane::tooltest
