// A backup copy used as a hive (--hive COPY, or a side of diff): every
// command that only reads leaves the file byte for byte as it is and makes
// nothing beside it; the first write switches it to the hive's mode, is
// durable, and reaches a process that was reading the copy all along.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Args = std::vector<std::string>;

class BackupCopyTest : public ToolTest {
 protected:
  // A lived-in hive and its backup copy.
  std::string backedUp() {
    ok({"restore"});
    ok({"conduits", "install", "abcd", "--type", "0", "--conduit", "abcd.dll", "--title", "A"});
    ok({"conduits", "set", "abcd", "Colour", "--text", "blue"});
    const std::string copy = path("copy.sqlite");
    ok({"hive", "backup", copy});
    return copy;
  }

  // The names beside `copy` that exist (SQLite's, the counter's, the
  // history's).
  static std::string sideFiles(const std::string& copy) {
    std::string found;
    for (const char* suffix : {"-wal", "-shm", "-journal", "-tvgen", "-history"}) {
      if (std::filesystem::exists(copy + suffix)) found += std::string(" ") + suffix;
    }
    return found;
  }
};

TEST_F(BackupCopyTest, CommandsThatOnlyReadACopyLeaveItByteForByteAndMakeNothingBesideIt) {
  const std::string copy = backedUp();
  const std::string bytes = readFile(copy);
  ASSERT_EQ(1, bytes.at(18)) << "the copy is not in rollback-journal mode";
  ASSERT_EQ("", sideFiles(copy));

  struct Read {
    Args args;
    int status;
    std::map<std::string, std::string> env = {};
  };
  const Read reads[] = {
      {{"--hive", copy, "conduits"}, 0},
      {{"--hive", copy, "--json", "conduits"}, 0},
      {{"--hive", copy, "conduits", "show", "abcd"}, 0},
      {{"--hive", copy, "conduits", "get", "abcd", "Colour", "--text"}, 0},
      {{"--hive", copy, "modules"}, 0},
      {{"--hive", copy, "settings"}, 0},
      {{"--hive", copy, "key", "list", "Software"}, 0},
      {{"--hive", copy, "hive", "export", "Software", "-"}, 0},
      {{"--hive", copy, "check"}, 0},
      {{"--hive", copy, "hive", "check"}, 0},
      {{"--hive", copy, "history"}, 0},
      {{"--hive", copy, "restore", "--dry-run"}, 0},
      {{"--hive", copy, "diff", "current", "defaults"}, 1},  // abcd is no default
      {{"--hive", copy, "hive", "backup", path("second.sqlite")}, 0},
      {{"diff", copy, "current"}, 0},
      {{"diff", "current", copy}, 0},
      {{"hive", "restore", copy}, 0},  // the hive in use from the copy
      {{"--hive", copy, "conduits"}, 0, {{"TOLVANE_HIVE_SHARING", "network"}}},
  };
  for (const Read& r : reads) {
    std::string cmd;
    for (const std::string& a : r.args) cmd += " " + a;
    const RunResult got = tool(r.args, r.env);
    EXPECT_EQ(r.status, got.status) << "tolvane" << cmd << "\n" << got.err;
    EXPECT_TRUE(readFile(copy) == bytes) << "tolvane" << cmd << " rewrote the copy";
    EXPECT_EQ("", sideFiles(copy)) << "tolvane" << cmd << " left files beside the copy";
  }
  // What the copy holds is what the hive held when it was backed up.
  EXPECT_EQ("blue\n", ok({"--hive", copy, "conduits", "get", "abcd", "Colour", "--text"}));
}

TEST_F(BackupCopyTest, TheFirstWriteToACopyIsDurableAndSeenByAProcessThatWasReadingIt) {
  const std::string copy = backedUp();
  const std::string bytes = readFile(copy);
  RunningTool watcher({"--hive", copy, "watch"}, {{"TOLVANE_HIVE", hive()}});
  ASSERT_TRUE(watcher.waitFor("watching", 5000, true)) << watcher.err();
  EXPECT_TRUE(readFile(copy) == bytes) << "a watcher rewrote the copy";
  EXPECT_EQ("", sideFiles(copy));

  ok({"--hive", copy, "conduits", "set", "abcd", "Colour", "--text", "red"});
  EXPECT_TRUE(watcher.waitFor("REG_SZ \"blue\" -> REG_SZ \"red\"", 5000)) << watcher.out();
  ok({"--hive", copy, "settings", "set", "direct-port", "COM7"});
  EXPECT_TRUE(watcher.waitFor("COM7", 5000)) << watcher.out();
  EXPECT_EQ(130, watcher.stop(SIGINT));

  // Written into the copy, in the hive's own mode, and there for the next
  // process; the hive it was taken from is as it was.
  EXPECT_EQ(2, readFile(copy).at(18)) << "the written copy is not in the log's mode";
  EXPECT_EQ("red\n", ok({"--hive", copy, "conduits", "get", "abcd", "Colour", "--text"}));
  EXPECT_EQ("COM7\n", ok({"--hive", copy, "settings", "get", "direct-port"}));
  EXPECT_EQ("blue\n", ok({"conduits", "get", "abcd", "Colour", "--text"}));
  const RunResult check = tool({"--hive", copy, "hive", "check"});
  EXPECT_EQ(0, check.status) << check.out << check.err;
}

}  // namespace
}  // namespace tolvane::tooltest
