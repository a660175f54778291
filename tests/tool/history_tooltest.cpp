// tolvane undo and history: the product key saved before each command that
// removes or replaces much, and given back exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;
using Args = std::vector<std::string>;

class HistoryTest : public ToolTest {
 protected:
  std::string exported() const { return ok({"hive", "export", "Software\\Tarvenco", "-"}); }
};

TEST_F(HistoryTest, UndoGivesBackTheExportedStateOfEachSavingCommand) {
  const std::string file = path("in.reg");
  writeFile(file,
            "REGEDIT4\r\n\r\n[-HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Component0]\r\n"
            "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Extra]\r\n\"Bytes\"=hex:00,ff\r\n");
  const struct {
    Args command;
    std::string saved;  // as history lists it
  } commands[] = {
      {{"restore", "--reset"}, "restore --reset"},
      {{"conduits", "remove", "cldr"}, "conduits remove cldr"},
      {{"conduits", "remove", "--library", "cntcond.dll"}, "conduits remove --library cntcond.dll"},
      {{"modules", "remove", "task"}, "modules remove task"},
      {{"hive", "import", file}, "hive import " + file},
  };
  for (const auto& c : commands) {
    ok({"restore"});
    ok({"conduits", "set", "note", "Colour", "--text", "blue"});
    ok({"conduits", "set", "note", "Odd", "--dword", "0x80000000"});
    const std::string before = exported();
    ok(c.command);
    ASSERT_NE(before, exported()) << c.saved;

    const Json history = json({"history"});
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(c.saved, history.back()["command"]);
    EXPECT_EQ("restored Software\\Tarvenco\\Quendel as it was before \"" + c.saved + "\" (" +
                  history.back()["time"].get<std::string>() + ")\n",
              ok({"undo"}));
    EXPECT_EQ(before, exported()) << c.saved;
    EXPECT_EQ(history.size() - 1, json({"history"}).size()) << "undo keeps what it restored";
  }
}

TEST_F(HistoryTest, NothingIsSavedWithNoBackupNorForARefusedImport) {
  ok({"conduits", "install", "abcd", "--type", "0"});
  ok({"--no-backup", "conduits", "remove", "abcd"});
  const std::string bad = path("bad.reg");
  writeFile(bad, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\X]\r\n\"a\"=nonsense\r\n");
  EXPECT_EQ(1, tool({"hive", "import", bad}).status);
  EXPECT_EQ(Json::array(), json({"history"}));
  const RunResult r = tool({"undo"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("undo: nothing to undo; the history " + hive() + "-history is empty\n", r.err);
}

TEST_F(HistoryTest, TheFolderIsPrivateAndKeepsTheLastTwenty) {
  ok({"restore"});
  for (int i = 0; i < 23; ++i) {
    ok({"conduits", "install", "x" + std::to_string(100 + i).substr(0, 3), "--type", "0"});
    ok({"conduits", "remove", "x" + std::to_string(100 + i).substr(0, 3)});
  }
  const Json history = json({"history"});
  ASSERT_EQ(20u, history.size());
  // The oldest three went; the newest is the last removal.
  EXPECT_EQ("conduits remove x122", history.back()["command"]);
  EXPECT_EQ("conduits remove x103", history.front()["command"]);
  struct stat st;
  ASSERT_EQ(0, stat((hive() + "-history").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  for (const Json& e : history) {
    ASSERT_EQ(0, stat(e["file"].get<std::string>().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
  }
  // Each saved state is a registry file the tool itself can read.
  EXPECT_EQ(1, tool({"diff", history.front()["file"], "current"}).status);
}

}  // namespace
}  // namespace tolvane::tooltest
