// tolvane hive backup and hive restore on a hive no other program uses: a
// backup and a restore give back exactly the configuration that was backed
// up, a backup never writes over a file unasked or over the hive, a file
// that is not a sound hive is refused with the hive untouched, and a
// restore makes a missing hive and mends a damaged one.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Args = std::vector<std::string>;

class BackupTest : public ToolTest {
 protected:
  // The whole configuration as a registry file.
  std::string exported() const { return ok({"hive", "export", "Software", "-"}); }

  // A lived-in configuration: the defaults and a registration of our own.
  void configure() const {
    ok({"restore"});
    ok({"conduits", "install", "abcd", "--type", "0", "--conduit", "abcd.dll", "--title", "A"});
    ok({"conduits", "set", "abcd", "Colour", "--text", "blue"});
  }

  // The bytes of the hive and of each file beside it that exists.
  std::string hiveFiles() const {
    std::string all;
    for (const char* suffix : {"", "-wal", "-journal"}) {
      if (std::filesystem::exists(hive() + suffix)) all += suffix + readFile(hive() + suffix);
    }
    return all;
  }
};

TEST_F(BackupTest, BackupThenChangesThenRestoreGiveBackExactlyTheBackedUpConfiguration) {
  configure();
  const std::string before = exported();
  const std::string copy = path("copy.sqlite");
  EXPECT_EQ("backed up " + hive() + " to " + copy + "\n", ok({"hive", "backup", copy}));

  // One private, self-contained file in rollback-journal mode.
  struct stat st;
  ASSERT_EQ(0, ::stat(copy.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  const std::string bytes = readFile(copy);
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_EQ(0, bytes.compare(0, 16, std::string("SQLite format 3\0", 16)));
  EXPECT_EQ(1, bytes[18]) << "the copy is in log mode: it needs a -wal file beside it";
  EXPECT_EQ(1, bytes[19]);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(std::filesystem::exists(copy + suffix)) << suffix;
  }
  const RunResult check = runTool({"--hive", copy, "hive", "check"});
  EXPECT_NE(std::string::npos, check.out.find("ok: the database is a sound Tolvane hive"))
      << check.out << check.err;

  ok({"conduits", "remove", "abcd"});
  ok({"conduits", "install", "wxyz", "--type", "2"});
  ok({"settings", "set", "direct-port", "COM9"});
  ASSERT_NE(before, exported());

  EXPECT_EQ("restored " + hive() + " from " + copy + "\n", ok({"hive", "restore", copy}));
  EXPECT_EQ(before, exported());
  EXPECT_EQ(std::string::npos, ok({"hive", "check"}).find("problem: " + hive()))
      << "the restored hive fails its check";
}

TEST_F(BackupTest, ABackupNeverReplacesAFileUnlessForcedNorWritesOverTheHive) {
  configure();
  const std::string copy = path("copy.sqlite");
  writeFile(copy, "keep me");
  const RunResult refused = tool({"hive", "backup", copy});
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ(copy + " exists (give --force to replace it)\n", refused.err);
  EXPECT_EQ("keep me", readFile(copy));

  ok({"hive", "backup", "--force", copy});
  const RunResult again = runTool({"--hive", copy, "hive", "export", "Software", "-"});
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ(exported(), again.out);

  const std::string before = hiveFiles();
  const RunResult self = tool({"hive", "backup", "--force", hive()});
  EXPECT_EQ(1, self.status);
  EXPECT_EQ(hive() + " is the hive itself or one of its files\n", self.err);
  EXPECT_EQ(before, hiveFiles());
  // Nothing of the refused runs is left in the folder.
  for (const auto& e : std::filesystem::directory_iterator(path(""))) {
    EXPECT_EQ(std::string::npos, e.path().filename().string().find(".sqlite.")) << e.path();
  }

  const RunResult none =
      runTool({"--hive", path("none/hkcu.sqlite"), "hive", "backup", path("none.sqlite")});
  EXPECT_EQ(1, none.status);
  EXPECT_NE(std::string::npos, none.err.find("no hive at")) << none.err;
}

// Files a restore must refuse, and the words its message must hold.
struct Refusal {
  const char* what;
  std::function<void(const std::string& file)> make;
  const char* says;
};

TEST_F(BackupTest, ARestoreOfAFileThatIsNotASoundHiveIsRefusedAndChangesNothing) {
  const Refusal refusals[] = {
      {"text", [](const std::string& f) { writeFile(f, std::string(5000, 'x')); },
       "file is not a database"},
      {"empty", [](const std::string& f) { writeFile(f, ""); }, "is empty"},
      {"another program's database",
       [](const std::string& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE notes(t); INSERT INTO notes VALUES('hi');", nullptr,
                      nullptr, nullptr);
         sqlite3_close(db);
       },
       "another program's SQLite database"},
      {"a backup cut short",
       [this](const std::string& f) {
         ok({"hive", "backup", f});
         std::filesystem::resize_file(f, 8192);
       },
       ""},
      {"a backup with noise over a page",
       [this](const std::string& f) {
         ok({"hive", "backup", f});
         std::string bytes = readFile(f);
         ASSERT_GT(bytes.size(), 8192u);
         for (size_t i = 4096 + 8; i < 8192; ++i) bytes[i] = static_cast<char>(i * 37);
         writeFile(f, bytes);
       },
       ""},
      {"a folder", [](const std::string& f) { std::filesystem::create_directory(f); },
       "not a regular file"},
      {"a missing file", [](const std::string&) {}, "No such file"},
  };
  configure();
  for (const Refusal& r : refusals) {
    const std::string file = path(std::string("bad-") + std::to_string(&r - refusals));
    r.make(file);
    ASSERT_FALSE(HasFatalFailure()) << r.what;
    const std::string before = hiveFiles();
    const std::string exportBefore = exported();
    const RunResult result = tool({"hive", "restore", file});
    EXPECT_EQ(1, result.status) << r.what;
    EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(file)) << r.what << ": " << result.err;
    EXPECT_NE(std::string::npos, result.err.find(r.says)) << r.what << ": " << result.err;
    EXPECT_EQ(before, hiveFiles()) << r.what << ": the hive's files changed";
    EXPECT_EQ(exportBefore, exported()) << r.what;
    EXPECT_EQ("", result.out) << r.what;
  }
}

TEST_F(BackupTest, ARestoreMakesAMissingHiveAndMendsADamagedOneButNotAnotherProgramsDatabase) {
  configure();
  const std::string copy = path("copy.sqlite");
  ok({"hive", "backup", copy});
  const std::string backedUp = exported();

  // A hive that does not exist yet: made, then restored.
  const std::string fresh = path("fresh/hkcu.sqlite");
  const RunResult made = runTool({"--hive", fresh, "hive", "restore", copy});
  EXPECT_EQ(0, made.status) << made.err;
  const RunResult freshExport = runTool({"--hive", fresh, "hive", "export", "Software", "-"});
  EXPECT_EQ(backedUp, freshExport.out) << freshExport.err;

  // A hive damaged inside (noise over its second page): every call refuses
  // it; the restore writes every page anew.
  std::string bytes = readFile(hive());
  ASSERT_GT(bytes.size(), 8192u);
  for (size_t i = 4096 + 8; i < 8192; ++i) bytes[i] = static_cast<char>(i * 37);
  writeFile(hive(), bytes);
  ASSERT_EQ(1, tool({"hive", "export", "Software", "-"}).status) << "the damage went unseen";
  ok({"hive", "restore", copy});
  EXPECT_EQ(backedUp, exported());
  EXPECT_EQ(std::string::npos, ok({"hive", "check"}).find("problem: " + hive()));

  // Another program's database where the hive should be is left alone.
  std::filesystem::remove(hive());
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(hive().c_str(), &db));
  sqlite3_exec(db, "CREATE TABLE notes(t); INSERT INTO notes VALUES('hi');", nullptr, nullptr,
               nullptr);
  sqlite3_close(db);
  const std::string foreign = readFile(hive());
  const RunResult refused = tool({"hive", "restore", copy});
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ("restore: the hive " + hive() +
                ": it is another program's SQLite database; the hive was not changed\n",
            refused.err);
  EXPECT_EQ(foreign, readFile(hive()));
}

}  // namespace
}  // namespace tolvane::tooltest
