// tolvane diff and the dry runs: what differs between hives, registry files
// and the default configuration, diff's exit codes, and dry runs that leave
// the hive as it was, byte for byte.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;

class DiffTest : public ToolTest {
 protected:
  // The tool on another hive of this test's folder.
  RunResult on(const std::string& hive, const std::vector<std::string>& args) const {
    std::vector<std::string> all{"--hive", hive};
    all.insert(all.end(), args.begin(), args.end());
    return tool(all);
  }
};

TEST_F(DiffTest, ExitCodesAreThoseOfDiff) {
  ok({"restore"});
  const std::string copy = path("copy.reg");
  ok({"hive", "export", "Software\\Tarvenco\\Quendel", copy});
  RunResult same = tool({"diff", "current", copy});
  EXPECT_EQ(0, same.status) << same.err;
  EXPECT_EQ("", same.out);

  ok({"conduits", "set", "cldr", "Colour", "--text", "blue"});
  RunResult differ = tool({"diff", copy, "current"});
  EXPECT_EQ(1, differ.status) << differ.err;
  EXPECT_EQ("value added    Software\\Tarvenco\\Quendel\\Component0  \"Colour\"  REG_SZ \"blue\"\n",
            differ.out);
  EXPECT_EQ("", differ.err);

  RunResult missing = tool({"diff", path("absent.reg"), "current"});
  EXPECT_EQ(2, missing.status);
  EXPECT_EQ("cannot read " + path("absent.reg") + ": No such file or directory\n", missing.err);
}

TEST_F(DiffTest, EveryKindOfChangeBetweenTwoHives) {
  const std::string other = path("other/hkcu.sqlite");
  for (const std::string& h : {hive(), other}) {
    ASSERT_EQ(0, on(h, {"conduits", "install", "keep", "--type", "0", "--title", "old"}).status);
    ASSERT_EQ(0, on(h, {"conduits", "set", "keep", "Gone", "--dword", "7"}).status);
  }
  // A value set under another letter case keeps the name it has.
  ASSERT_EQ(0, on(other, {"conduits", "set", "keep", "NAME", "--text", "new"}).status);
  ASSERT_EQ(0, on(other, {"conduits", "unset", "keep", "Gone"}).status);
  ASSERT_EQ(0, on(other, {"modules", "install", "newm"}).status);

  RunResult r = tool({"diff", hive(), other});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ(
      "value removed  Software\\Tarvenco\\Quendel\\Component0  \"Gone\"  REG_DWORD 7\n"
      "value changed  Software\\Tarvenco\\Quendel\\Component0  \"Name\"  REG_SZ \"old\" -> REG_SZ "
      "\"new\"\n"
      "key added      Software\\Tarvenco\\Quendel\\UiModule0\n"
      "value added    Software\\Tarvenco\\Quendel\\UiModule0  \"Creator\"  REG_DWORD 1852143469\n",
      r.out);

  r = tool({"--json", "diff", hive(), other});
  EXPECT_EQ(1, r.status);
  const Json doc = Json::parse(r.out);
  EXPECT_EQ(false, doc["equal"]);
  ASSERT_EQ(4u, doc["changes"].size());
  EXPECT_EQ((Json{{"change", "value-changed"},
                  {"key", "Component0"},
                  {"path", "Software\\Tarvenco\\Quendel\\Component0"},
                  {"name", "Name"},
                  {"old", {{"type", "REG_SZ"}, {"data", "old"}, {"hex", "6f6c6400"}}},
                  {"new", {{"type", "REG_SZ"}, {"data", "new"}, {"hex", "6e657700"}}}}),
            doc["changes"][1]);
  EXPECT_EQ("key-added", doc["changes"][2]["change"]);
  EXPECT_TRUE(doc["changes"][2]["name"].is_null());

  // The other way round, every change turns over.
  r = tool({"diff", other, hive()});
  EXPECT_NE(std::string::npos, r.out.find("key removed    Software\\Tarvenco\\Quendel\\UiModule0"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("value added    Software\\Tarvenco\\Quendel\\Component0  "
                                          "\"Gone\"  REG_DWORD 7"))
      << r.out;
}

TEST_F(DiffTest, DefaultsAreWhatAResetWritesAndAreComputedWithoutWriting) {
  // An empty hive differs from the defaults by the whole default
  // configuration; nothing is written to it.
  RunResult r = tool({"diff", "current", "defaults"});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("key added      Software\\Tarvenco\\Quendel\\Component0"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\"Conduit\"  REG_SZ \"calcond.dll\"")) << r.out;
  EXPECT_EQ(Json::array(), json({"conduits"})) << "diff wrote the defaults into the hive";

  ok({"restore", "--reset"});
  r = tool({"diff", "defaults", "current"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  // A whole-tree comparison takes in keys outside the product key too.
  EXPECT_EQ(0, tool({"diff", "defaults", hive(), "--key", ""}).status);
}

TEST_F(DiffTest, DryRunsPrintTheChangesAndLeaveTheHiveByteForByte) {
  ok({"restore"});
  ok({"conduits", "set", "cldr", "Priority", "--dword", "9"});
  ok({"conduits", "remove", "note"});
  const std::string before = readFile(hive());
  ASSERT_FALSE(before.empty());
  const std::string history = ok({"history"});

  // What --reset would do: cldr's priority back, note installed again.
  // Each dry run that would change something exits 1, as diff does.
  RunResult r = tool({"restore", "--reset", "--dry-run"});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("value changed  Software\\Tarvenco\\Quendel\\Component0  \"Priority\"  "
                       "REG_DWORD 9 -> REG_DWORD 2"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\"Conduit\"  REG_SZ \"notecond.dll\"")) << r.out;
  // The fill-in keeps the priority and installs note alone.
  r = tool({"restore", "--dry-run"});
  EXPECT_EQ(std::string::npos, r.out.find("Priority\"  REG_DWORD 9")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\"Conduit\"  REG_SZ \"notecond.dll\"")) << r.out;

  const std::string file = path("change.reg");
  writeFile(file,
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Component0]\r\n"
            "\"Priority\"=dword:00000001\r\n\"Colour\"=\"red\"\r\n"
            "[-HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Component1]\r\n");
  r = tool({"hive", "import", "--dry-run", file});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("value changed  Software\\Tarvenco\\Quendel\\Component0  \"Priority\"  "
                           "REG_DWORD 9 -> REG_DWORD 1\n"
                           "value added    Software\\Tarvenco\\Quendel\\Component0  \"Colour\"  "
                           "REG_SZ \"red\"\n"
                           "key removed    Software\\Tarvenco\\Quendel\\Component1\n"))
      << r.out;
  r = tool({"--json", "hive", "import", "--dry-run", file});
  EXPECT_EQ(1, r.status) << r.err;
  const Json doc = Json::parse(r.out);
  EXPECT_EQ(false, doc["equal"]);

  // The dry run reads the file as the import would, bad lines and all.
  const std::string bad = path("bad.reg");
  writeFile(bad,
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Component0]\r\n"
            "\"Colour\"=\"green\"\r\n\"Size\"=nonsense\r\n");
  r = tool({"hive", "import", "--dry-run", bad});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("bad.reg:5: bad value data")) << r.err;
  r = tool({"hive", "import", "--dry-run", "--skip-bad-lines", bad});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ(
      "value added    Software\\Tarvenco\\Quendel\\Component0  \"Colour\"  REG_SZ \"green\"\n",
      r.out);

  EXPECT_EQ(before, readFile(hive())) << "a dry run changed the hive";
  EXPECT_EQ(history, ok({"history"})) << "a dry run saved a state to undo";

  // The real import does what the dry run said.
  ok({"hive", "import", file});
  EXPECT_EQ("1\n", ok({"conduits", "get", "cldr", "Priority", "--dword"}));
}

}  // namespace
}  // namespace tolvane::tooltest
