// Why a command failed, in the tool's own words: a hive another program is
// writing, a read-only medium, a full disk, a folder this user may not
// enter. Each case makes the situation for real and checks the exact line.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

class CauseTest : public ToolTest {
 protected:
  // A tmpfs at path("small") for the test; false when none can be mounted.
  bool mountSmall(const char* options) {
    mkdir(path("small").c_str(), 0700);
    mounted_ = mount("tmpfs", path("small").c_str(), "tmpfs", 0, options) == 0;
    return mounted_;
  }
  bool remountReadOnly() {
    return mount("tmpfs", path("small").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  void TearDown() override {
    if (mounted_) umount2(path("small").c_str(), MNT_DETACH);
    ToolTest::TearDown();
  }
  RunResult on(const std::string& hive, const std::vector<std::string>& args) const {
    return tool(args, {{"TOLVANE_HIVE", hive}});
  }

 private:
  bool mounted_ = false;
};

TEST_F(CauseTest, AHiveAnotherProgramIsWritingIsNamedAfterTheWaitAndTheWaitIsAnnounced) {
  ok({"restore"});
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(hive().c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  const RunResult r = tool({"conduits", "set", "cldr", "Priority", "--dword", "3"});
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("waiting: another program is changing the hive " + hive() +
                " (up to 10 s)\n"
                "the hive is being changed by another program (waited 10 s): " +
                hive() + " (TVERR_WRITE_FAILED, -1008)\n",
            r.err);
  EXPECT_EQ(0, tool({"conduits", "set", "cldr", "Priority", "--dword", "3"}).status);
}

TEST_F(CauseTest, AHiveOnAReadOnlyMediumIsReadAndItsWritesNameTheCause) {
  if (!mountSmall("size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string hive = path("small/hkcu.sqlite");
  ASSERT_EQ(0, on(hive, {"restore"}).status);
  ASSERT_TRUE(remountReadOnly());
  const RunResult list = on(hive, {"conduits"});
  EXPECT_EQ(0, list.status) << list.err;
  EXPECT_NE(std::string::npos, list.out.find("cldr")) << list.out;
  const RunResult r = on(hive, {"conduits", "set", "cldr", "Priority", "--dword", "3"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("the hive is read-only: " + hive + " (TVERR_WRITE_FAILED, -1008)", r.errLine());
}

TEST_F(CauseTest, AFullDiskIsNamed) {
  if (!mountSmall("size=256k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string hive = path("small/hkcu.sqlite");
  ASSERT_EQ(0, on(hive, {"conduits", "install", "abcd", "--type", "0"}).status);
  // Fill what is left.
  const int fd = open(path("small/filler").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
  std::string longText(400, 'y');
  RunResult r;
  // Each call needs room in the log; the first that finds none fails.
  for (int i = 0; i < 50; ++i) {
    r = on(hive, {"conduits", "set", "abcd", "Title" + std::to_string(i), "--text", longText});
    if (r.status != 0) break;
  }
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(0u, r.errLine().rfind("the disk is full: " + hive + " (TVERR_", 0)) << r.err;
  unlink(path("small/filler").c_str());
  EXPECT_EQ(0, on(hive, {"conduits", "set", "abcd", "Title", "--text", "room"}).status);
}

TEST_F(CauseTest, AFolderThisUserMayNotEnterIsNamed) {
  if (geteuid() != 0 || system("command -v runuser >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and runuser to run the tool as another user";
  ok({"restore"});
  // The test's own folder may be passed through, not the one inside it.
  const std::string own = path("");
  ASSERT_EQ(0, chmod(own.substr(0, own.size() - 1).c_str(), 0711));
  const std::string folder = path("private");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  const std::string hive = folder + "/hkcu.sqlite";
  ASSERT_EQ(0, on(hive, {"restore"}).status);
  const std::string err = path("err.txt");
  const std::string cmd = "cd / && runuser -u nobody -- env TOLVANE_HIVE='" + hive + "' '" +
                          TOLVANE_TOOL + "' conduits >/dev/null 2>'" + err + "'";
  const int status = system(cmd.c_str());
  EXPECT_NE(0, status);
  EXPECT_EQ("permission denied: " + folder + " (TVERR_KEY_OPEN_FAILED, -1006)\n", readFile(err));
}

}  // namespace
}  // namespace tolvane::tooltest
