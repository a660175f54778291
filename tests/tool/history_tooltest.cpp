// tolvane undo and history: the product key saved before each command that
// removes or replaces much, and given back exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;
using Args = std::vector<std::string>;

// Starts from a hive without the default configuration, unlike UndoTest below, so a test here can
// expect an entirely empty history.
class HistoryTest : public ToolTest {
 protected:
  // An export serves as the snapshot: two equal texts mean equal keys and values, so one string
  // comparison covers the whole subtree.
  std::string exported() const { return ok({"hive", "export", "Software\\Tarvenco", "-"}); }
};

// Each round brings the hive to a known state, takes a snapshot, runs one command and undoes it,
// then checks both the hive and the history.
TEST_F(HistoryTest, UndoGivesBackTheExportedStateOfEachSavingCommand) {
  const std::string file = path("in.reg");
  // The import both deletes a key and creates one, so its undo has to work in both directions. The
  // binary value holds a zero byte and 0xff, which a text-based copy could lose.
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
    // Fills in whatever is lacking. From the second round on the undo has already put everything
    // back, so this and the two sets find nothing to change and add no entry.
    ok({"restore"});
    // These two values are not part of the default configuration. They give "restore --reset"
    // something to remove; right after a plain restore it would change nothing and save nothing.
    ok({"conduits", "set", "note", "Colour", "--text", "blue"});
    // The top bit is set, so the number would come back negative if it passed through a signed
    // 32-bit type on its way into the history and out again.
    ok({"conduits", "set", "note", "Odd", "--dword", "0x80000000"});
    const std::string before = exported();
    ok(c.command);
    // Guards the test itself: if the command changed nothing, the comparison after the undo would
    // hold whatever undo did.
    ASSERT_NE(before, exported()) << c.saved;

    const Json history = json({"history"});
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(c.saved, history.back()["command"]);
    const std::string said = ok({"undo"});
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // "restored ".
    EXPECT_EQ(0u, said.rfind("restored ", 0)) << said;
    EXPECT_NE(std::string::npos, said.find(" before \"" + c.saved + "\" (" +
                                           history.back()["time"].get<std::string>() + ")\n"))
        << said;
    EXPECT_EQ(before, exported()) << c.saved;
    // Undo consumes its entry. If the entry stayed, a second undo would meet the same state again
    // and never reach the one before it.
    EXPECT_EQ(history.size() - 1, json({"history"}).size()) << "undo keeps what it restored";
  }
}

// The bad import is parsed before anything is saved or written, so it leaves no entry that an undo
// would then restore for nothing.
TEST_F(HistoryTest, NothingIsSavedWithNoBackupNorForARefusedImport) {
  ok({"--no-backup", "conduits", "install", "abcd", "--type", "0"});
  ok({"--no-backup", "conduits", "remove", "abcd"});
  const std::string bad = path("bad.reg");
  writeFile(bad, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\X]\r\n\"a\"=nonsense\r\n");
  EXPECT_EQ(1, tool({"hive", "import", bad}).status);
  EXPECT_EQ(Json::array(), json({"history"}));
  const RunResult r = tool({"undo"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("undo: nothing to undo; the history " + hive() + "-history is empty\n", r.err);
}

// The restore and 23 pairs of install and remove make 1 + 46 = 47 entries. Twenty are kept, so 27
// go, and what is left is the ten pairs from x113 to x122.
TEST_F(HistoryTest, TheFolderIsPrivateAndKeepsTheLastTwenty) {
  ok({"restore"});
  for (int i = 0; i < 23; ++i) {
    // 100 + i stays between 100 and 122, so each creator has the four characters that install
    // demands, and no two rounds share one.
    ok({"conduits", "install", "x" + std::to_string(100 + i).substr(0, 3), "--type", "0"});
    ok({"conduits", "remove", "x" + std::to_string(100 + i).substr(0, 3)});
  }
  const Json history = json({"history"});
  ASSERT_EQ(20u, history.size());
  // The oldest went (the restore, 13 installs and 13 removals); the newest
  // is the last removal.
  EXPECT_EQ("conduits remove x122", history.back()["command"]);
  EXPECT_EQ("conduits install x113 --type 0", history.front()["command"]);
  struct stat st;
  ASSERT_EQ(0, stat((hive() + "-history").c_str(), &st));
  // The mask drops the file type bits that st_mode also carries; what remains is the permissions
  // alone.
  EXPECT_EQ(0700u, st.st_mode & 0777);
  for (const Json& e : history) {
    ASSERT_EQ(0, stat(e["file"].get<std::string>().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
  }
  // Each entry names the keys it holds.
  EXPECT_EQ(Json::array({"Software\\Tarvenco\\Quendel\\Component4"}), history.back()["keys"]);
}

}  // namespace
}  // namespace tolvane::tooltest

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;
using Args = std::vector<std::string>;

class UndoTest : public ToolTest {
 protected:
  // The restore is itself a saved change, so the history holds one entry before a test begins. The
  // counts in these tests include it.
  void SetUp() override {
    ToolTest::SetUp();
    ok({"restore"});
  }
  // Takes in all of Software by default, because several tests change keys outside the product key
  // and an export of that key alone would miss them.
  std::string exported(const std::string& key = "Software") const {
    return ok({"hive", "export", key, "-"});
  }
  std::string colour() const { return ok({"conduits", "get", "cldr", "Colour", "--text"}); }
  std::string historyFolder() const { return hive() + "-history"; }
};

// Three changes of different kinds are undone from the newest back. After the first undo the older
// two must still be in force: Colour is red and note is still gone.
TEST_F(UndoTest, PutsBackOnlyTheLastChangeAndKeepsTheOnesBefore) {
  const std::string start = exported();
  ok({"conduits", "remove", "note"});
  ok({"conduits", "set", "cldr", "Colour", "--text", "red"});
  const std::string beforePort = exported();
  ok({"settings", "set", "direct-port", "COM9"});

  ok({"undo"});
  EXPECT_EQ(beforePort, exported()) << "only the port goes back";
  EXPECT_EQ("red\n", colour());
  EXPECT_EQ(1, tool({"conduits", "get", "note", "Conduit", "--text"}).status);

  ok({"undo"});
  ok({"undo"});
  EXPECT_EQ(start, exported());
}

// The pink is written with --no-backup, so no entry knows of it. Undo can notice it only by
// comparing the hive with the state in which the last saved command left it, which was green.
TEST_F(UndoTest, RefusesNamingWhatChangedSinceAndForceSavesThePresentFirst) {
  ok({"conduits", "set", "cldr", "Colour", "--text", "green"});
  ok({"--no-backup", "conduits", "set", "cldr", "Colour", "--text", "pink"});
  const std::string pink = exported();

  // A dry run is refused just as the real undo is, with the differences on stderr, so it does not
  // promise an undo that would then be turned down.
  for (const Args& args : {Args{"undo"}, Args{"undo", "--dry-run"}}) {
    const RunResult r = tool(args);
    EXPECT_EQ(1, r.status) << args.size();
    EXPECT_NE(std::string::npos,
              r.err.find("value changed  Software\\Tarvenco\\Quendel\\Component0  \"Colour\"  "
                         "REG_SZ \"green\" -> REG_SZ \"pink\""))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("undo: 1 change made since \"conduits set cldr "
                                            "Colour --text green\""))
        << r.err;
    EXPECT_EQ(pink, exported()) << "a refused undo changes nothing";
  }

  // Goes back to before the green and so drops the pink as well. The pink is recorded first under
  // "undo --force", and that entry is what the next undo uses.
  ok({"undo", "--force"});
  EXPECT_EQ(1, tool({"conduits", "get", "cldr", "Colour", "--text"}).status)
      << "Colour was not set before the green";
  EXPECT_EQ("undo --force", json({"history"}).back()["command"]);
  ok({"undo"});
  EXPECT_EQ(pink, exported()) << "the forced undo is undone";
}

TEST_F(UndoTest, DryRunPrintsTheChangesAndChangesNothing) {
  ok({"conduits", "set", "cldr", "Colour", "--text", "red"});
  const std::string red = exported();
  const RunResult r = tool({"undo", "--dry-run"});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("value removed  Software\\Tarvenco\\Quendel\\Component0  \"Colour\"  REG_SZ \"red\"\n",
            r.out);
  EXPECT_EQ(red, exported());
  // Two entries are expected, the restore of SetUp and the set; a dry run that consumed its entry
  // would leave one.
  EXPECT_EQ(1u, json({"history"}).size() - 1) << "the entry stays";
}

// The file deletes a tree, creates a nested key and deletes a single value, so the undo has to
// recreate, remove and rewrite keys in one go.
TEST_F(UndoTest, AnImportIsUndoneOutsideTheProductKeyToo) {
  const std::string setup = path("setup.reg");
  writeFile(
      setup,
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Other\\Sub]\r\n\"v\"=dword:00000005\r\n");
  ok({"hive", "import", setup});
  const std::string before = exported();
  const std::string file = path("in.reg");
  writeFile(file,
            "REGEDIT4\r\n\r\n[-HKEY_CURRENT_USER\\Software\\Other]\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\New\\Deep]\r\n\"a\"=\"b\"\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Component0]\r\n\"Priority\"=-\r\n");
  ok({"hive", "import", file});
  ASSERT_NE(before, exported());
  // The deleted subkey is listed although the file names only its parent, and so is Software\New,
  // which the import creates on the way to Deep. Without these the undo would lose Sub or leave an
  // empty New behind.
  EXPECT_EQ(Json::array({"Software\\Other", "Software\\Other\\Sub",
                         "Software\\Tarvenco\\Quendel\\Component0", "Software\\New",
                         "Software\\New\\Deep"}),
            json({"history"}).back()["keys"]);
  ok({"undo"});
  EXPECT_EQ(before, exported());
}

// The install created Component4, so undoing it means removing that key with all below it. Kept
// was added later without a backup and would vanish unnoticed if undo compared only the keys its
// entry names.
TEST_F(UndoTest, AKeyAddedBelowOneTheUndoWouldRemoveIsAChangeSince) {
  ok({"conduits", "install", "abcd", "--type", "0"});
  const std::string sub = path("sub.reg");
  writeFile(sub,
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Component4\\Kept]"
            "\r\n\"x\"=\"y\"\r\n");
  ok({"--no-backup", "hive", "import", sub});
  const RunResult r = tool({"undo"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("key added      Software\\Tarvenco\\Quendel\\Component4\\Kept"))
      << r.err;
  ok({"undo", "--force"});
  EXPECT_EQ(1, tool({"conduits", "show", "abcd"}).status);
  ok({"undo"});
  EXPECT_EQ("y\n", ok({"key", "get", "Software\\Tarvenco\\Quendel\\Component4\\Kept", "x"}))
      << "the forced undo saved the key it removed";
}

// The rows build on one another, so their order matters: Size is stored, stored again with the
// same number, which saves nothing, and then unset. The last row finds a difference because abcd
// and the pc-id were set after the backup was taken.
TEST_F(UndoTest, EveryChangingCommandSavesAndOneThatChangesNothingDoesNot) {
  ok({"hive", "backup", path("copy.sqlite")});
  const struct {
    Args command;
    bool changes;
  } cases[] = {
      {{"restore"}, false},
      {{"restore", "--reset"}, false},
      {{"conduits", "install", "abcd", "--type", "0"}, true},
      {{"conduits", "set", "abcd", "Size", "--dword", "7"}, true},
      {{"conduits", "set", "abcd", "Size", "--dword", "7"}, false},
      {{"conduits", "unset", "abcd", "Size"}, true},
      {{"modules", "install", "abcd", "--module", "a.dll"}, true},
      {{"modules", "set", "abcd", "Extra", "--text", "x"}, true},
      {{"modules", "unset", "abcd", "Extra"}, true},
      {{"modules", "remove", "abcd"}, true},
      {{"settings", "set", "modem-port", "COM3"}, true},
      {{"settings", "clear", "modem-port"}, true},
      {{"settings", "set", "pc-id", "12"}, true},
      {{"hive", "restore", path("copy.sqlite")}, true},
  };
  // The size can be trusted to grow by one: the eleven rows that save and the entry from SetUp
  // stay below the twenty at which old entries are dropped.
  for (const auto& c : cases) {
    const size_t before = json({"history"}).size();
    ok(c.command);
    const Json history = json({"history"});
    ASSERT_EQ(before + (c.changes ? 1 : 0), history.size()) << c.command[1];
    if (c.changes) {
      EXPECT_EQ(1, tool({"undo", "--dry-run"}).status) << c.command[1];
    }
  }
}

// The red is set after the backup, so the restored copy lacks it. The undo has to bring back a
// value that exists nowhere but in the history.
TEST_F(UndoTest, AHiveRestoreIsUndone) {
  ok({"hive", "backup", path("copy.sqlite")});
  ok({"conduits", "set", "cldr", "Colour", "--text", "red"});
  const std::string red = exported();
  ok({"hive", "restore", path("copy.sqlite")});
  ASSERT_NE(red, exported());
  ok({"undo"});
  EXPECT_EQ(red, exported());
}

TEST_F(UndoTest, TheFolderMustBeARealPrivateFolderOfTheUser) {
  namespace fs = std::filesystem;
  const std::string folder = historyFolder();
  const std::string before = exported();
  // SetUp has already made a real folder under this name, and a link cannot be created while it
  // stands.
  fs::remove_all(folder);
  const std::string elsewhere = path("elsewhere");
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, folder);
  RunResult r = tool({"conduits", "set", "cldr", "Colour", "--text", "red"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("the history folder " + folder +
                " is a symbolic link, not a folder; nothing was changed (--no-backup skips the "
                "history)\n",
            r.err);
  // The folder behind the link must stay empty: an entry written through it would put the hive's
  // contents in a place the user did not choose.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(1, tool({"history"}).status);
  // The library refuses the hive itself while such a name stands beside it,
  // --no-backup or not.
  r = tool({"--no-backup", "conduits", "set", "cldr", "Colour", "--text", "red"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("the hive is refused: " + folder)) << r.err;
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // Removes the link itself, not the folder it points to.
  fs::remove(folder);
  fs::create_directory(folder);
  // Set explicitly because create_directory is subject to the umask, which would usually take away
  // the very write bits this case needs.
  chmod(folder.c_str(), 0777);
  r = tool({"conduits", "set", "cldr", "Colour", "--text", "red"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("is writable by others (chmod 700 it)")) << r.err;

  // Giving a folder to another user needs root, so this case is left out for ordinary users. The
  // mode goes back to 0700 first, so that the owner is the only thing left to object to.
  if (geteuid() == 0) {
    chmod(folder.c_str(), 0700);
    ASSERT_EQ(0, chown(folder.c_str(), 4321, 4321));
    r = tool({"conduits", "set", "cldr", "Colour", "--text", "red"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("belongs to user 4321, not to you")) << r.err;
  }
  // Nothing was changed by any of the refused calls.
  fs::remove_all(folder);
  EXPECT_EQ(before, exported());
}

TEST_F(UndoTest, LinksInTheFolderAreNeverFollowedAndLeftoversGo) {
  namespace fs = std::filesystem;
  ok({"conduits", "set", "cldr", "Colour", "--text", "red"});
  const std::string folder = historyFolder();
  // An entry that is a link is no entry: neither listed nor trimmed, and
  // what it points at is never read or removed.
  const std::string target = path("target.json");
  const std::string saved = readFile(json({"history"}).back()["file"]);
  // The target is a complete copy of a real entry, so the link can be left out only for being a
  // link and not for its contents.
  writeFile(target, saved);
  // The name sorts before that of an entry with a real date, so trimming by age would pick the
  // link first if it counted as an entry.
  fs::create_symlink(target, folder + "/00000000T000000.000000000Z.json");
  EXPECT_EQ(2u, json({"history"}).size()) << "the restore and the set";
  // A temporary file of a writer that is gone (no process has pid 2^30).
  const std::string leftover = folder + "/.tmp-1073741824-0-x.json";
  writeFile(leftover, "{");
  // Each number differs from the one before, so each set saves an entry. With the two already
  // there that makes 22, enough to force trimming, and exactly twenty regular entries must remain
  // beside the link.
  for (int i = 0; i < 20; ++i) ok({"conduits", "set", "cldr", "N", "--dword", std::to_string(i)});
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::is_symlink(folder + "/00000000T000000.000000000Z.json"));
  EXPECT_EQ(saved, readFile(target));
  EXPECT_EQ(20u, json({"history"}).size());
}

// The text is valid JSON with the expected format line, and only the key's path is not
// hexadecimal, so the damage shows when the keys are read. Undo stops there and names the file
// instead of passing on to the older entry of SetUp.
TEST_F(UndoTest, ADamagedEntryIsNamed) {
  ok({"conduits", "set", "cldr", "Colour", "--text", "red"});
  const std::string file = json({"history"}).back()["file"];
  writeFile(file, "{\"format\": \"tolvane-history 1\", \"keys\": [{\"pathHex\": \"zz\"}]}");
  const RunResult r = tool({"undo"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("the history entry " + file +
                " is damaged (not an entry this tool wrote); remove it to go on\n",
            r.err);
}

}  // namespace
}  // namespace tolvane::tooltest
