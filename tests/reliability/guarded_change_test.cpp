// The administration units that span several steps. A guarded change
// (admin::applyChangesIfUnchanged) looks at its keys again in the unit that
// writes: a writer that lands after the caller read them, in this process or
// another, makes it change nothing, and what it wrote stays; when nothing
// changed meanwhile the changes are made. One unit (admin::inOneUnit) takes
// exported calls and entry points into it: another process sees none of it
// before it ends, and a unit that fails keeps nothing of any step.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tolvane/tolvane.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "admin/access/hive_access.h"
#include "platform/hive/sqlite_hive.h"
#include "reliability/hive_check.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {
namespace {

const std::string kKey = "Software\\Guarded";

admin::Change setDword(const std::string& path, const std::string& name, uint8_t v) {
  return {admin::Change::Kind::kSetValue, 0, path, name, admin::kTypeDword, {v, 0, 0, 0}};
}

admin::Change makeKey(const std::string& path) {
  return {admin::Change::Kind::kCreateKey, 0, path, {}, 0, {}};
}

// Runs `write` in a child process of its own, as another program would.
void inAnotherProcess(const std::function<void()>& write) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    write();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

admin::RawTree tree(const std::string& path) {
  admin::RawTree t;
  EXPECT_EQ(0, admin::readTree(path, &t));
  return t;
}

admin::RawTree keyAlone(const std::string& path) {
  admin::RawTree t = tree(path);
  if (t.size() > 1) t.resize(1);
  return t;
}

TEST(GuardedChange, AWriterLandingAfterTheLookMakesItChangeNothing) {
  struct Case {
    const char* what;
    bool withSubkeys;
    std::function<void()> meanwhile;  // null: nobody writes
    bool applied;
  };
  const Case cases[] = {
      {"nobody wrote", false, nullptr, true},
      {"nobody wrote (whole tree)", true, nullptr, true},
      {"a value changed", false,
       [] {
         ASSERT_EQ(0, admin::applyChanges({makeKey(kKey), setDword(kKey, "A", 7)}, nullptr));
       },
       false},
      {"a value added", false,
       [] {
         ASSERT_EQ(0, admin::applyChanges({makeKey(kKey), setDword(kKey, "New", 1)}, nullptr));
       },
       false},
      {"a subkey added below a guarded tree", true,
       [] { ASSERT_EQ(0, admin::applyChanges({makeKey(kKey + "\\Sub")}, nullptr)); }, false},
      {"the key deleted", false,
       [] {
         ASSERT_EQ(0, admin::applyChanges({{admin::Change::Kind::kDeleteTree, 0, kKey, {}, 0, {}}},
                                          nullptr));
       },
       false},
  };
  for (const bool otherProcess : {false, true}) {
    for (const Case& c : cases) {
      if (otherProcess && !c.meanwhile) continue;
      SCOPED_TRACE(std::string(c.what) + (otherProcess ? ", by another process" : ""));
      test::TempDir dir;
      auto hive = platform::makeSqliteHive(dir.file("hive.sqlite"));
      UseRegistry use(hive.get());
      ASSERT_EQ(0, admin::applyChanges({makeKey(kKey), setDword(kKey, "A", 1)}, nullptr));

      const admin::RawTree seen = c.withSubkeys ? tree(kKey) : keyAlone(kKey);
      if (c.meanwhile && otherProcess) {
        hive.reset();  // the child opens the hive itself, as another program would
        inAnotherProcess([&] {
          auto own = platform::makeSqliteHive(dir.file("hive.sqlite"));
          UseRegistry child(own.get());
          c.meanwhile();
        });
        hive = platform::makeSqliteHive(dir.file("hive.sqlite"));
        platform::substituteRegistry(hive.get());
      } else if (c.meanwhile) {
        c.meanwhile();
      }
      const admin::RawTree before = tree(kKey);

      bool applied = !c.applied;
      ASSERT_EQ(0, admin::applyChangesIfUnchanged({{kKey, c.withSubkeys}}, seen,
                                                  {makeKey(kKey), setDword(kKey, "A", 9)}, &applied,
                                                  nullptr));
      EXPECT_EQ(c.applied, applied);
      const admin::RawTree after = tree(kKey);
      if (c.applied) {
        ASSERT_FALSE(after.empty());
        EXPECT_EQ((admin::RawValue{"A", admin::kTypeDword, {9, 0, 0, 0}}), after.front().values[0]);
      } else {
        EXPECT_EQ(before, after);  // what the other writer left stays as it left it
      }
    }
  }
}

TEST(GuardedChange, NeedsWhereToSayWhatHappened) {
  test::TempDir dir;
  auto hive = platform::makeSqliteHive(dir.file("hive.sqlite"));
  UseRegistry use(hive.get());
  EXPECT_EQ(TVERR_NULL_ARGUMENT,
            admin::applyChangesIfUnchanged({}, {}, {makeKey(kKey)}, nullptr, nullptr));
  EXPECT_TRUE(tree(kKey).empty());
}

// The sync manager path as another process reads it, through the library.
// Started with posix_spawn, which runs no fork handlers: the library's own
// would wait for the unit this thread holds.
std::string pathSeenElsewhere(const std::string& hive) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string env = "TOLVANE_HIVE=" + hive;
  char* const argv[] = {const_cast<char*>(TOLVANE_TEST_HELPER), const_cast<char*>("get-exec-path"),
                        nullptr};
  char* const envp[] = {const_cast<char*>(env.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, TOLVANE_TEST_HELPER, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  close(out[0]);
  int status = -1;
  if (spawned == 0) waitpid(pid, &status, 0);
  EXPECT_TRUE(spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  return text;
}

TEST(OneUnit, AnotherProcessSeesNoneOfItBeforeItEndsAndAFailureKeepsNothing) {
  for (const int32_t result : {0, TVERR_WRITE_FAILED}) {
    SCOPED_TRACE(result);
    test::TempDir dir;
    const std::string file = dir.file("hive.sqlite");
    auto hive = platform::makeSqliteHive(file);
    UseRegistry use(hive.get());
    ASSERT_EQ(0, TvSetWyncrestExecPath("before"));
    std::string seenInside;
    const int32_t rc = admin::inOneUnit([&]() -> int32_t {
      if (TvSetWyncrestExecPath("inside") != 0) return TVERR_KEY_OPEN_FAILED;
      if (admin::applyChanges({makeKey(kKey), setDword(kKey, "A", 1)}, nullptr) != 0)
        return TVERR_KEY_OPEN_FAILED;
      seenInside = pathSeenElsewhere(file);
      return result;
    });
    EXPECT_EQ(result, rc);
    EXPECT_EQ("0 before\n", seenInside);
    char path[64] = "";
    int32_t size = sizeof path;
    ASSERT_EQ(0, TvGetWyncrestExecPath(path, &size));
    const std::string kept = result == 0 ? "inside" : "before";
    EXPECT_EQ(kept, path);
    EXPECT_EQ("0 " + kept + "\n", pathSeenElsewhere(file));
    EXPECT_EQ(result == 0, !tree(kKey).empty());
  }
}

}  // namespace
}  // namespace tolvane::reliability

#endif
