// tolvane hive backup and hive restore while other programs use the hive: a
// backup taken while another program writes is a sound copy of one moment,
// and a program that has the hive open sees a restore at its next call and
// writes on top of the restored content, in both of the hive's modes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <tolvane/tolvane.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/loaded_library.h"
#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Args = std::vector<std::string>;

std::string textOf(int32_t i) {
  return "written " + std::to_string(i) + std::string(200, '.');
}

// The hive's mode for this test: SQLite's log on a local disk, or the
// rollback journal of a shared file system (forced), for the tool and for
// the library loaded here alike.
class LiveBackupTest : public ToolTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    setenv("TOLVANE_HIVE_SHARING", GetParam(), 1);
    setenv("TOLVANE_HIVE", hive().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TOLVANE_HIVE_SHARING");
    unsetenv("TOLVANE_HIVE");
    ToolTest::TearDown();
  }
  RunResult tolvane(const Args& args) const {
    return tool(args, {{"TOLVANE_HIVE_SHARING", GetParam()}});
  }
  std::string ok(const Args& args) const {
    const RunResult r = tolvane(args);
    EXPECT_EQ(0, r.status) << args.at(0) << " " << args.at(1) << ": " << r.err;
    return r.out;
  }
  // A value of abcd as the tool reads it from `hivePath`.
  std::string valueIn(const std::string& hivePath, const char* name, const char* kind) const {
    const RunResult r = tool({"--hive", hivePath, "conduits", "get", "abcd", name, kind},
                             {{"TOLVANE_HIVE_SHARING", GetParam()}});
    EXPECT_EQ(0, r.status) << r.err;
    return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
  }
};

// Another program writing abcd's priority i and then its text "T" i, for
// i = 1, 2, ... until it is killed. It reports its first write on `ready`.
pid_t startWriter(int ready) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  test::LoadedLibrary lib;
  auto setPriority = lib.fn<decltype(&TvSetCreatorPriority)>("TvSetCreatorPriority");
  auto setText = lib.fn<decltype(&TvSetCreatorValueString)>("TvSetCreatorValueString");
  if (!setPriority || !setText) _exit(2);
  for (int32_t i = 1; i < 1000000; ++i) {
    if (setPriority("abcd", i) != 0 || setText("abcd", "T", textOf(i).c_str()) != 0) _exit(3);
    if (i == 1 && write(ready, "1", 1) != 1) _exit(4);
  }
  _exit(0);
}

TEST_P(LiveBackupTest, ABackupTakenWhileAnotherProgramWritesIsASoundCopyOfOneMoment) {
  ok({"conduits", "install", "abcd", "--type", "0"});
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  const pid_t writer = startWriter(pipeFds[1]);
  ASSERT_GT(writer, 0);
  close(pipeFds[1]);
  char c = 0;
  const bool started = read(pipeFds[0], &c, 1) == 1;
  close(pipeFds[0]);
  std::vector<std::string> copies;
  for (int i = 0; started && i < 6; ++i) {
    copies.push_back(path("copy" + std::to_string(i) + ".sqlite"));
    ok({"hive", "backup", copies.back()});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(writer, SIGKILL);
  int status = 0;
  waitpid(writer, &status, 0);
  ASSERT_TRUE(started) << "the writer did not start";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

  long first = 0, last = 0;
  for (const std::string& copy : copies) {
    const RunResult check = tool({"--hive", copy, "hive", "check"});
    EXPECT_NE(std::string::npos, check.out.find("ok: the database is a sound Tolvane hive"))
        << copy << ": " << check.out << check.err;
    // The writer writes the priority, then the text: a copy of one moment
    // holds the text of that priority or of the one before.
    const long priority = std::stol(valueIn(copy, "Priority", "--dword"));
    const std::string text = valueIn(copy, "T", "--text");
    EXPECT_TRUE(text == textOf(static_cast<int32_t>(priority)) ||
                text == textOf(static_cast<int32_t>(priority - 1)))
        << copy << ": priority " << priority << " with " << text;
    EXPECT_GE(priority, last) << "a later copy holds an older state";
    if (first == 0) first = priority;
    last = priority;
  }
  EXPECT_GT(last, first) << "the writer wrote nothing while the copies were taken";
  EXPECT_EQ(std::string::npos, ok({"hive", "check"}).find("problem: " + hive()));
}

// Another program with the library loaded and the hive open, which makes
// one call for each request: 'g' reads abcd's priority, 'w' writes its text
// "After", 's' sets its priority to 9; each answers one int32_t (the
// priority, or the call's result). It never forks, so nothing but the calls
// themselves makes it look at the hive.
class Program {
 public:
  Program() {
    int requests[2], answers[2];
    if (pipe(requests) != 0 || pipe(answers) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(requests[1]);
      close(answers[0]);
      serve(requests[0], answers[1]);
    }
    close(requests[0]);
    close(answers[1]);
    to_ = requests[1];
    from_ = answers[0];
  }
  ~Program() {
    close(to_);  // the program ends at the end of its requests
    close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // The answer to one request; INT32_MIN when the program did not answer.
  int32_t ask(char request) {
    int32_t answer = INT32_MIN;
    if (write(to_, &request, 1) != 1 || read(from_, &answer, sizeof answer) != sizeof answer)
      return INT32_MIN;
    return answer;
  }

 private:
  [[noreturn]] static void serve(int requests, int answers) {
    test::LoadedLibrary lib;
    auto getPriority = lib.fn<decltype(&TvGetCreatorPriority)>("TvGetCreatorPriority");
    auto setPriority = lib.fn<decltype(&TvSetCreatorPriority)>("TvSetCreatorPriority");
    auto setText = lib.fn<decltype(&TvSetCreatorValueString)>("TvSetCreatorValueString");
    char request;
    while (getPriority && setPriority && setText && read(requests, &request, 1) == 1) {
      int32_t answer = 0;
      if (request == 'g') {
        const int32_t rc = getPriority("abcd", &answer);
        if (rc != 0) answer = rc;
      } else if (request == 's') {
        answer = setPriority("abcd", 9);
      } else {
        answer = setText("abcd", "After", "restore");
      }
      if (write(answers, &answer, sizeof answer) != sizeof answer) break;
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

TEST_P(LiveBackupTest, AProgramWithTheHiveOpenSeesTheRestoreAtItsNextCall) {
  ok({"restore"});
  ok({"conduits", "install", "abcd", "--type", "0", "--title", "Backed up"});
  ok({"conduits", "set", "abcd", "Priority", "--dword", "7"});
  const std::string copy = path("copy.sqlite");
  ok({"hive", "backup", copy});
  const std::string backedUp = ok({"hive", "export", "Software", "-"});

  // The program reads, then writes after the backup.
  Program program;
  EXPECT_EQ(7, program.ask('g'));
  ASSERT_EQ(0, program.ask('s'));
  EXPECT_EQ(9, program.ask('g'));

  ok({"hive", "restore", copy});
  EXPECT_EQ(7, program.ask('g')) << "the program's next call after the restore read its old image";
  EXPECT_EQ(backedUp, ok({"hive", "export", "Software", "-"}));

  // Its next write goes on top of the restored content.
  ASSERT_EQ(0, program.ask('w'));
  EXPECT_EQ("7", valueIn(hive(), "Priority", "--dword"));
  EXPECT_EQ("restore", valueIn(hive(), "After", "--text"));
  EXPECT_EQ("Backed up", valueIn(hive(), "Name", "--text"));
}

INSTANTIATE_TEST_SUITE_P(HiveModes, LiveBackupTest, ::testing::Values("local", "network"),
                         [](const auto& info) {
                           return std::string(info.param) == "local" ? "LocalLog"
                                                                     : "SharedFileSystem";
                         });

}  // namespace
}  // namespace tolvane::tooltest
