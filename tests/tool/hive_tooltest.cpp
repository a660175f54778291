// tolvane hive and --hive: which file is used, the check of a sound, an
// exposed and a damaged hive, and moving configurations through registry
// files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;
using Args = std::vector<std::string>;

// Fixture for tests that run the tool against one hive file and compare exit status, output text
// and the files left on disk. Commands use hive() unless they pass --hive. folder() gives the
// place to look for stray files, and everything() turns a whole hive into one JSON value, so two
// hives can be compared with a single equality.
class HiveTest : public ToolTest {
 protected:
  // Cuts the hive path at its last slash: "/a/b/hkcu.sqlite" gives "/a/b". The result has no
  // trailing slash, which matters where it is compared with paths the tool prints.
  std::string folder() const { return hive().substr(0, hive().rfind('/')); }

  // Everything the list and show commands report about a hive.
  Json everything(const std::string& hivePath) const {
    // Takes args by value because it puts the global options in front of the command. A failed
    // command is recorded by EXPECT_EQ without stopping, and parse then throws if the output isn't
    // JSON, so the test can't go on with half a picture.
    auto j = [&](Args args) {
      args.insert(args.begin(), {"--hive", hivePath, "--json"});
      RunResult r = runTool(args);
      EXPECT_EQ(0, r.status) << r.err;
      return Json::parse(r.out);
    };
    // Each inner pair starts with a string, so the JSON library builds an object with these three
    // keys and not an array of arrays.
    Json all = {
        {"conduits", j({"conduits"})}, {"modules", j({"modules"})}, {"settings", j({"settings"})}};
    // The loop adds "show" to the object whose "conduits" it is walking. That works because the
    // default JSON object is a std::map, where an insertion leaves the other entries in place.
    // With no conduits, "show" is never created.
    for (const Json& c : all["conduits"]) {
      // Keyed by creator, so the comparison of two hives doesn't depend on the order of the
      // detailed entries.
      all["show"][c["creator"].get<std::string>()] = j({"conduits", "show", c["creator"]});
    }
    return all;
  }
};

TEST_F(HiveTest, HiveOptionOverridesTheEnvironment) {
  // The folder "other" isn't made here, so the install has to create it along with the hive.
  const std::string other = path("other/hkcu.sqlite");
  ok({"--hive", other, "conduits", "install", "abcd", "--type", "0"});
  // Must come before the next command, which runs on hive() itself and could create the file.
  EXPECT_FALSE(std::filesystem::exists(hive())) << "the install opened $TOLVANE_HIVE";
  EXPECT_EQ(Json::array(), json({"conduits"}));
  const RunResult r = tool({"--hive", other, "conduits", "--json"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("abcd", Json::parse(r.out).at(0)["creator"]);
}

TEST_F(HiveTest, PathFollowsOptionEnvironmentAndUserFolders) {
  // Tries the sources from strongest to weakest: the option, TOLVANE_HIVE, XDG_CONFIG_HOME, then
  // HOME. Each step blanks the sources above the one it tests. The made-up folders do no harm, as
  // only the printed name is compared.
  EXPECT_EQ(hive() + "\n", ok({"hive", "path"}));
  EXPECT_EQ("/x/y.sqlite\n", ok({"--hive", "/x/y.sqlite", "hive", "path"}));
  // An empty variable has to count as unset. If the empty TOLVANE_HIVE were taken literally, the
  // result would be an empty path and not the one below /cfg.
  RunResult xdg = runTool({"hive", "path"}, {{"TOLVANE_HIVE", ""}, {"XDG_CONFIG_HOME", "/cfg"}});
  EXPECT_EQ("/cfg/tolvane/hkcu.sqlite\n", xdg.out);
  RunResult home =
      runTool({"hive", "path"}, {{"TOLVANE_HIVE", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}});
  EXPECT_EQ("/h/.config/tolvane/hkcu.sqlite\n", home.out);
  // With nothing left to derive a path from, the tool must fail and not fall back to a relative
  // path.
  RunResult none =
      runTool({"hive", "path"}, {{"TOLVANE_HIVE", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", ""}});
  EXPECT_EQ(1, none.status);
  EXPECT_NE(std::string::npos, none.err.find("no hive path")) << none.err;
}

// The names in a folder.
std::set<std::string> namesIn(const std::string& folder) {
  // A set, because directory_iterator returns entries in no fixed order. Only names directly
  // inside the folder are collected, so a comparison shows files that appeared or vanished but not
  // changed contents.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

TEST_F(HiveTest, CheckPassesOnAHiveTheLibraryMadeAndAddsNoFile) {
  ok({"restore"});
  // Taken after the restore, so whatever the restore itself leaves beside the hive belongs to the
  // baseline. Opening an SQLite database can add "-wal" and "-shm" files, and the comparison below
  // would show them.
  const std::set<std::string> before = namesIn(folder());
  EXPECT_EQ("hive " + hive() +
                "\nok: the database is a sound Tolvane hive\n"
                "ok: only its owner can change it\n",
            ok({"hive", "check"}));
  EXPECT_EQ(before, namesIn(folder()));
}

TEST_F(HiveTest, CheckWarnsOfWhatAKilledRestoreLeftAndTheNextRestoreRemovesIt) {
  ok({"restore"});
  // The source for the restore further down. It is made first, while TMPDIR is still the ordinary
  // one.
  ok({"hive", "backup", path("copy.sqlite")});
  // A process that has ended: its leftover is no longer anyone's work.
  const pid_t gone = fork();
  // The child leaves through _exit so that it neither runs the test program's exit handlers nor
  // flushes a second copy of its buffered output.
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Waiting also reaps the child. Until then it would be a zombie whose process id still exists,
  // and a leftover bearing that id could pass for the work of a live process.
  ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
  // A private temporary folder keeps files of other processes out of the search, so the exact
  // count of one warning below holds.
  const std::string tmp = path("tmp");
  ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
  // The process id is part of the name: for process 4242 the file is
  // tolvane-restore-4242-x.sqlite. The content plays no part, so "partial" is enough.
  const std::string left = tmp + "/tolvane-restore-" + std::to_string(gone) + "-x.sqlite";
  writeFile(left, "partial");
  const std::map<std::string, std::string> env = {{"TMPDIR", tmp}};

  RunResult r = tool({"hive", "check"}, env);
  EXPECT_EQ(0, r.status) << "a leftover is a warning, not a problem: " << r.err;
  EXPECT_NE(std::string::npos, r.out.find("warning: " + left + " was left by a restore")) << r.out;
  r = tool({"--json", "hive", "check"}, env);
  ASSERT_EQ(0, r.status) << r.err;
  const Json doc = Json::parse(r.out);
  ASSERT_EQ(1u, doc["warnings"].size()) << r.out;
  EXPECT_EQ("leftover", doc["warnings"][0]["problem"]);

  // Needs the same env as the checks. With another TMPDIR the restore would look elsewhere and the
  // leftover would stay.
  EXPECT_EQ(0, tool({"hive", "restore", path("copy.sqlite")}, env).status);
  EXPECT_FALSE(std::filesystem::exists(left));
  r = tool({"hive", "check"}, env);
  EXPECT_EQ(std::string::npos, r.out.find("warning:")) << r.out;
}

TEST_F(HiveTest, CheckJudgesPermissionsByWhoCanChangeTheHive) {
  // A file others can write to, or a folder others can write to without the
  // sticky bit, is a problem; a file others can read is a warning; a folder
  // others can only read or enter is fine.
  struct Case {
    // Selects what the mode is put on: folder() if true, hive() if false. It also decides which
    // private mode is put back, 0700 or 0600.
    bool onFolder;
    mode_t mode;
    const char* line;  // after the path; empty: nothing to report
    bool problem;
  } const cases[] = {
      {false, 0644, " can be read by others (mode 0644; 0600 keeps it private)", false},
      {false, 0640, " can be read by others (mode 0640; 0600 keeps it private)", false},
      {false, 0660, " can be changed by others (mode 0660, expected 0600)", true},
      {false, 0602, " can be changed by others (mode 0602, expected 0600)", true},
      {false, 0700, "", false},
      {true, 0755, "", false},
      {true, 0711, "", false},
      {true, 01777, "", false},
      {true, 0770,
       " can be changed by others (mode 0770, expected no write permission for others, or the "
       "sticky bit)",
       true},
      {true, 0777,
       " can be changed by others (mode 0777, expected no write permission for others, or the "
       "sticky bit)",
       true},
  };
  // Both the file and its folder must exist before chmod can be used on them.
  ok({"restore"});
  for (const Case& c : cases) {
    const std::string target = c.onFolder ? folder() : hive();
    // chmod sets the mode exactly. A mode given when a file is created would be reduced by the
    // umask, and 0660 might arrive as 0640.
    ASSERT_EQ(0, chmod(target.c_str(), c.mode));
    const RunResult r = tool({"hive", "check"});
    // Put back before anything is judged, so each case starts from private modes and a failed
    // expectation can't spill into the next one. Without this, a folder left at 0777 would add a
    // second problem to later cases.
    ASSERT_EQ(0, chmod(target.c_str(), c.onFolder ? 0700 : 0600));
    // Only a problem changes the exit status. For example, 0640 on the file gives a warning and
    // exit 0, while 0602 gives exit 1 although others can't read the file.
    EXPECT_EQ(c.problem ? 1 : 0, r.status) << target << " " << std::oct << c.mode;
    if (c.problem) {
      // The closing line break is part of the search, so the message must end there and can't
      // carry further text.
      EXPECT_NE(std::string::npos, r.out.find("problem: " + target + c.line + "\n")) << r.out;
      EXPECT_EQ("hive check: 1 problem with " + hive() + "\n", r.err);
    } else if (*c.line) {
      EXPECT_NE(std::string::npos, r.out.find("warning: " + target + c.line + "\n")) << r.out;
      // A warning about reading doesn't take away the good verdict about writing: both lines
      // appear together.
      EXPECT_NE(std::string::npos, r.out.find("ok: only its owner can change it\n")) << r.out;
      EXPECT_EQ("", r.err);
    } else {
      EXPECT_EQ(std::string::npos, r.out.find("warning")) << r.out;
      EXPECT_EQ("", r.err) << std::oct << c.mode;
    }
  }
  // As JSON, each finding with its kind.
  ASSERT_EQ(0, chmod(hive().c_str(), 0664));
  const RunResult r = tool({"--json", "hive", "check"});
  ASSERT_EQ(0, chmod(hive().c_str(), 0600));
  EXPECT_EQ(1, r.status);
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(hive(), doc["hive"]);
  EXPECT_EQ(true, doc["exists"]);
  ASSERT_EQ(1u, doc["problems"].size()) << doc;
  EXPECT_EQ("permissions", doc["problems"][0]["problem"]);
  EXPECT_EQ(0u, doc["warnings"].size());
  // Back at 0600 the check passes again, which shows that the mode alone caused the failure above.
  EXPECT_EQ(0, tool({"hive", "check"}).status);
}

TEST_F(HiveTest, CheckOfAMissingHiveFails) {
  const RunResult r = tool({"hive", "check"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("problem: " + hive() + " does not exist")) << r.out;
  // The check has to look without opening the hive in a way that creates it. Otherwise the first
  // check would fail and a second one would find an empty hive.
  EXPECT_FALSE(std::filesystem::exists(hive()));
}

// Ways a hive file can be damaged or not be a hive at all.
enum class Damage { kGarbage, kForeignDatabase, kTruncated, kCutByOneByte };

// Runs each test once per kind of damage. SetUp makes a real hive, damages it and keeps its bytes
// in before_. The tests then run commands and compare the file with before_ to prove that nothing
// wrote to it. A new Damage value needs a case in SetUp, expectedProblem() and nameOf(), and an
// entry in the list that instantiates the suite.
class DamagedHiveTest : public HiveTest, public ::testing::WithParamInterface<Damage> {
 protected:
  void SetUp() override {
    HiveTest::SetUp();
    ok({"restore"});
    switch (GetParam()) {
      case Damage::kGarbage: {
        std::string junk;
        // 200 copies of 24 characters make 4800 bytes. That is well beyond SQLite's 100-byte
        // header, so the file fails for what it holds and not for being too short.
        for (int i = 0; i < 200; ++i) junk += "this is not a database. ";
        writeFile(hive(), junk);
        break;
      }
      case Damage::kForeignDatabase: {
        // Without the removal, sqlite3_open would open the existing hive and the notes table would
        // merely be added to it.
        std::filesystem::remove(hive());
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(hive().c_str(), &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                          "CREATE TABLE notes(t TEXT); INSERT INTO notes "
                                          "VALUES('hello');",
                                          nullptr, nullptr, nullptr));
        sqlite3_close(db);
        break;
      }
      case Damage::kTruncated: {
        const auto size = std::filesystem::file_size(hive());
        // resize_file can also lengthen a file, filling it with zeros. If the hive were 8192 bytes
        // or less, the next step would not cut anything off.
        ASSERT_GT(size, 8192u) << "hive too small to truncate meaningfully";
        std::filesystem::resize_file(hive(), 8192);
        break;
      }
      case Damage::kCutByOneByte:
        // The smallest possible cut. SQLite's header records the page size and the number of
        // pages, so even one missing byte leaves the file shorter than their product: 5 pages of
        // 4096 bytes need 20480, and 20479 is too few.
        std::filesystem::resize_file(hive(), std::filesystem::file_size(hive()) - 1);
        break;
    }
    // A leftover write-ahead log could supply pages the damaged file lacks and hide the damage.
    // remove() just returns false when there is no such file.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(hive() + suffix);
    // Must stay last, so that the snapshot holds the damaged bytes and not those of the hive
    // before the damage.
    before_ = readFile(hive());
  }

  // The start of what the check says about each damage.
  std::string expectedProblem() const {
    // Both cuts share one message, because the length is compared with the header in the same way
    // however much is missing.
    switch (GetParam()) {
      case Damage::kGarbage:
        return "it is not an SQLite database";
      case Damage::kForeignDatabase:
        return "it is another program's SQLite database";
      case Damage::kTruncated:
      case Damage::kCutByOneByte:
        return "it is shorter than its header says (cut short)";
    }
    return "";
  }

  // The bytes of the hive right after the damage, set at the end of SetUp.
  std::string before_;
};

TEST_P(DamagedHiveTest, EveryCommandNamesTheDamagedFileAndWhatIsWrong) {
  const std::string line = "the hive is damaged: " + hive() + ": " + expectedProblem();
  // Mixes commands that only read with ones that write, since each has to stop at the damaged hive
  // with the same message.
  const Args commands[] = {{"conduits"},
                           {"conduits", "show", "cldr"},
                           {"conduits", "install", "abcd", "--type", "0"},
                           {"modules"},
                           {"settings"},
                           {"settings", "get", "direct-port"},
                           {"restore"},
                           {"hive", "export", "Software", path("out.reg")},
                           {"hive", "import", path("in.reg")}};
  // A well-formed file, so the import can only fail because of the hive. It has to exist before
  // the loop reaches that command.
  writeFile(path("in.reg"), "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco]\r\n");
  for (const Args& args : commands) {
    const RunResult r = tool(args);
    EXPECT_EQ(1, r.status) << args[0];
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(0u, r.err.rfind(line + " (TVERR_", 0)) << r.err;
    // One line break means one line of error, with no second message from a later step that failed
    // for the same reason.
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  }
  // The check splits its answer: the detailed findings go to standard output, the one-line summary
  // to standard error.
  const RunResult check = tool({"hive", "check"});
  EXPECT_EQ(1, check.status);
  EXPECT_EQ(0u, check.err.rfind(line, 0)) << check.err;
  EXPECT_NE(std::string::npos, check.out.find("the library refuses this file")) << check.out;
  EXPECT_NE(std::string::npos, check.out.find("problem: " + hive())) << check.out;
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary files on a failure.
  EXPECT_TRUE(before_ == readFile(hive())) << "a command changed the damaged file";
}

TEST_P(DamagedHiveTest, CheckLeavesTheFileAndItsFolderAsTheyWere) {
  // Here the check is the first command to meet the damaged hive. After the many commands of the
  // test above, a file added by the check couldn't be told from one added by another command.
  const std::set<std::string> names = namesIn(folder());
  const RunResult r = tool({"hive", "check"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(0u, r.err.rfind("the hive is damaged: " + hive() + ": " + expectedProblem(), 0))
      << r.err;
  EXPECT_TRUE(before_ == readFile(hive())) << "the check changed the file";
  EXPECT_EQ(names, namesIn(folder()));
}

// Supplies the last part of each test's name, so the results must be distinct and hold only
// letters, digits or underscores, as GoogleTest requires.
std::string nameOf(Damage d) {
  switch (d) {
    case Damage::kGarbage:
      return "Garbage";
    case Damage::kForeignDatabase:
      return "ForeignDatabase";
    case Damage::kTruncated:
      return "Truncated";
    case Damage::kCutByOneByte:
      return "CutByOneByte";
  }
  return "?";
}

// GoogleTest finds this through the namespace of Damage, so it must stay in the same namespace as
// the enum. Without it, failures would show a parameter as raw bytes or a number.
void PrintTo(Damage d, std::ostream* os) {
  *os << nameOf(d);
}

// The names come out as, for example,
// Tool/DamagedHiveTest.CheckLeavesTheFileAndItsFolderAsTheyWere/Garbage.
INSTANTIATE_TEST_SUITE_P(Tool, DamagedHiveTest,
                         ::testing::Values(Damage::kGarbage, Damage::kForeignDatabase,
                                           Damage::kTruncated, Damage::kCutByOneByte),
                         [](const auto& info) { return nameOf(info.param); });

TEST_F(HiveTest, ExportThenImportGivesTheSameConfigurationInBothFormats) {
  ok({"restore"});
  // Quotes and backslashes have to be escaped in a registry file, so this title fails to come back
  // unchanged if either direction forgets to.
  ok({"conduits", "install", "xtra", "--type", "2", "--title", "Extra \"quoted\" \\ title"});
  // 0x80000000 is 2147483648, one more than a signed 32-bit number can hold. It shows up a value
  // that turns negative on the way.
  ok({"conduits", "set", "xtra", "Count", "--dword", "0x80000000"});
  ok({"modules", "set", "cldr", "Colour", "--text", "blue"});
  ok({"settings", "set", "direct-port", "COM4"});
  const Json original = everything(hive());

  for (const char* format : {"4", "5"}) {
    const std::string file = path(std::string("quendel") + format + ".reg");
    EXPECT_EQ("exported HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel to " + file + "\n",
              ok({"hive", "export", "Software\\Tarvenco\\Quendel", file, "--format", format}));
    const std::string text = readFile(file);
    // The conversion to std::string makes this compare text. Comparing the two const char pointers
    // would compare addresses.
    if (std::string(format) == "4") {
      EXPECT_EQ(0u, text.rfind("REGEDIT4\r\n", 0));
      // One comparison covers three things: format 4 is the default, the full root name means the
      // same as leaving it out, and "-" writes the same bytes as a file.
      EXPECT_EQ(text,
                ok({"hive", "export", "HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel", "-"}));
    } else {
      // The bytes FF FE are the byte-order mark, and W is the low byte of the first letter of the
      // version 5.00 header. The hex escape ends before W because W isn't a hex digit.
      EXPECT_EQ(0u, text.rfind("\xFF\xFEW", 0)) << "no UTF-16LE byte-order mark";
    }
    // A new hive for each format, so the second import can't pass on values the first one left
    // behind.
    const std::string copy = path(std::string("copy") + format + "/hkcu.sqlite");
    const RunResult r = runTool({"--hive", copy, "hive", "import", file});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("imported " + file + "\n", r.out);
    EXPECT_EQ(original, everything(copy)) << "format " << format;
    // everything() only lists the modules, so the value set on one of them is read back by itself.
    EXPECT_EQ("blue\n",
              runTool({"--hive", copy, "modules", "get", "cldr", "Colour", "--text"}).out);
  }
}

TEST_F(HiveTest, ExportOfAMissingKeyFails) {
  // Opens the hive first, so the failure below concerns the missing key and not a missing hive.
  ok({"conduits"});
  const RunResult r = tool({"hive", "export", "Software\\Nobody", path("x.reg")});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "HKEY_CURRENT_USER\\Software\\Nobody: key does not exist or cannot be read "
      "(TVERR_KEY_OPEN_FAILED, -1006)\n",
      r.err);
  // A failed export must not leave an empty file that could be taken for a result.
  EXPECT_FALSE(std::filesystem::exists(path("x.reg")));
}

TEST_F(HiveTest, ImportOfAFileThatCannotBeReadFails) {
  const std::string missing = path("missing.reg");
  // A folder can exist under a name that looks like a registry file. It must give its own error,
  // distinct from that of a missing file.
  std::filesystem::create_directory(path("folder.reg"));
  struct {
    std::string file;
    std::string line;
  } const cases[] = {
      {missing, "cannot read " + missing + ": No such file or directory"},
      {path("folder.reg"), "cannot read " + path("folder.reg") + ": Is a directory"},
  };
  for (const auto& c : cases) {
    const RunResult r = tool({"hive", "import", c.file});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.line + "\n", r.err);
  }
  // Root may read a file whatever its mode, so as root this case would not fail as expected.
  if (geteuid() != 0) {
    const std::string locked = path("locked.reg");
    writeFile(locked, "REGEDIT4\r\n");
    chmod(locked.c_str(), 0);
    const RunResult r = tool({"hive", "import", locked});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("cannot read " + locked + ": Permission denied\n", r.err);
  }
}

TEST_F(HiveTest, AMalformedFileIsRefusedNamingItsLineAndChangesNothing) {
  ok({"conduits"});
  struct {
    const char* text;
    int line;
  } const cases[] = {
      {"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Component0]\r\n"
       "\"Creator\"=dword:61626364\r\n\"Bad\"=nonsense\r\n",
       5},
      {"REGEDIT5\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Component0]\r\n", 1},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n", 2},
  };
  // The first case has a valid "Creator" line before the bad one, so it shows that earlier lines
  // aren't applied either. The others fail at the header and at a root key other than the current
  // user's.
  for (const auto& c : cases) {
    const std::string file = path("bad.reg");
    writeFile(file, c.text);
    const RunResult r = tool({"hive", "import", file});
    EXPECT_EQ(1, r.status);
    const std::string prefix = file + ":" + std::to_string(c.line) + ": ";
    EXPECT_EQ(0u, r.err.rfind(prefix, 0)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("(malformed registry file; nothing was imported)\n"))
        << r.err;
    // Asked after each case, since a partial import would show up here as a registered conduit.
    EXPECT_EQ(Json::array(), json({"conduits"}));
  }
}

TEST_F(HiveTest, BadLinesArePassedOverOnlyWhenAskedAndEachIsReported) {
  ok({"conduits"});
  const std::string file = path("windows.reg");
  writeFile(file,
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\T]\r\n"
            "\"a\"=\"x\x80\"\r\n\"b\"=DWORD:1\r\n\"c\"=dword:2\r\n\\\r\n");
  RunResult r = tool({"hive", "import", file});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(file +
                ":5: bad value data \"DWORD:1\": expected \"text\", dword:, hex:, hex(N): or - "
                "(keywords in lower case) (malformed registry file; nothing was imported)\n",
            r.err);
  EXPECT_EQ(1, tool({"hive", "export", "Software\\Tarvenco\\T", "-"}).status);

  r = tool({"hive", "import", "--skip-bad-lines", file});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("imported " + file + ", passing over 2 bad lines\n", r.out);
  EXPECT_EQ(file +
                ":5: passed over: bad value data \"DWORD:1\": expected \"text\", dword:, hex:, "
                "hex(N): or - (keywords in lower case)\n" +
                file +
                ":7: passed over: unexpected text \"\\\": expected [key], \"name\"=data, "
                "@=data or a ; comment\n",
            r.err);

  // Standard output keeps CRLF unless asked; files always do.
  const std::string crlf = ok({"hive", "export", "Software\\Tarvenco\\T", "-"});
  // "a" and "c" have arrived and "b" has not. The byte 0x80 comes back unchanged, while dword:2 is
  // written out in full as eight digits.
  EXPECT_EQ(
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\T]\r\n\"a\"=\"x\x80\"\r\n"
      "\"c\"=dword:00000002\r\n\r\n",
      crlf);
  EXPECT_EQ(
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\T]\n\"a\"=\"x\x80\"\n"
      "\"c\"=dword:00000002\n\n",
      ok({"hive", "export", "Software\\Tarvenco\\T", "-", "--lf"}));
  // For a named file the option is refused with an error and not quietly ignored.
  r = tool({"hive", "export", "Software\\Tarvenco\\T", path("lf.reg"), "--lf"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("files keep CRLF")) << r.err;
}

TEST_F(HiveTest, VersionFiveFilesUseTheCodePageAndImportReadsStandardInput) {
  ok({"conduits"});
  const std::string file = path("in.reg");
  writeFile(file, "REGEDIT4\r\n[HKCU\\Software\\Tarvenco\\T]\r\n\"a\"=\"\x80\x93\"\r\n");
  ok({"hive", "import", file});
  const std::string wide = ok({"hive", "export", "Software\\Tarvenco\\T", "-", "--format", "5"});
  // The length 8 is needed because the text contains zero bytes, at the first of which a plain C
  // string would end. The bytes are the opening quote, the two characters and the closing quote,
  // each as two bytes with the low one first.
  EXPECT_NE(std::string::npos, wide.find(std::string("\"\0\xAC\x20\x1C\x20\"\0", 8)))
      << "U+20AC U+201C for 0x80 0x93 in code page 1252";
  // The hive holds them as UTF-8; code page 1251 has other letters there:
  // U+0402 U+201C.
  EXPECT_EQ("e282ace2809c00", json({"key", "get", "Software\\Tarvenco\\T", "a"})["hex"]);
  ok({"hive", "import", "--codepage", "1251", file});
  // Only the first character differs: d082 is U+0402, while 0x93 means U+201C in both code pages.
  EXPECT_EQ("d082e2809c00", json({"key", "get", "Software\\Tarvenco\\T", "a"})["hex"]);
  // Puts the code page 1252 text back. The variable wide was exported from that text, and the
  // comparison of the two hives below would fail against the 1251 one.
  ok({"hive", "import", file});

  // The version 5.00 text through standard input into another hive.
  const std::string other = path("other/hkcu.sqlite");
  // The last argument is the standard input of the run, and the empty braces before it add no
  // environment variables.
  RunResult r = runTool({"--hive", other, "hive", "import", "-"}, {}, &wide);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("imported (standard input)\n", r.out);
  // Compares the hives through their version 4 exports, so the text has passed from code page
  // bytes to UTF-16 and back.
  EXPECT_EQ(ok({"hive", "export", "Software\\Tarvenco\\T", "-"}),
            runTool({"--hive", other, "hive", "export", "Software\\Tarvenco\\T", "-"}).out);

  r = tool({"hive", "import", "--codepage", "99999", file});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("code page 99999 is not known to this system\n", r.err);
}

}  // namespace
}  // namespace tolvane::tooltest
