// One hive, one sharing mode: a program forced into the network mode meets
// a hive another program uses in the local mode (its log open) and is
// refused at once, with both modes named, instead of waiting out the limit.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "admin/hive_admin.h"
#include "reliability/child_process.h"
#include "security/second_account.h"
#include "support/temp_dir.h"

namespace tolvane::security {
namespace {

TEST(SharingMode, ANetworkModeCallOnAHiveInLocalUseIsRefusedAtOnceNamingBothModes) {
  if (const char* m = std::getenv("TOLVANE_HIVE_SHARING"); m && *m)
    GTEST_SKIP() << "the test sets the modes itself";
  test::TempDir dir;
  const std::string hive = dir.file("h.sqlite");
  // A local-mode program that keeps the hive (and its log) open.
  reliability::StartSignal commands;
  reliability::ChildProcess local({"serve"}, hive, &commands);
  const std::string first = "install sm01\n";
  ASSERT_EQ(static_cast<ssize_t>(first.size()),
            write(commands.writeEnd(), first.data(), first.size()));
  ASSERT_TRUE(local.readFor(std::chrono::seconds(15)));
  ASSERT_EQ("R 0", local.takeLines().at(0));

  ASSERT_EQ(0, setenv("TOLVANE_HIVE_SHARING", "network", 1));
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = callOnHive(hive, "get sm01");
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string cause = admin::storageCause(hive);
  unsetenv("TOLVANE_HIVE_SHARING");
  EXPECT_EQ("V " + std::to_string(TVERR_KEY_OPEN_FAILED) + " 0", answer);
  EXPECT_LT(took, std::chrono::seconds(3)) << "refused at once, not after the wait limit";
  EXPECT_NE(std::string::npos, cause.find("in use in the local sharing mode")) << cause;
  EXPECT_NE(std::string::npos, cause.find("TOLVANE_HIVE_SHARING=network")) << cause;

  const std::string quit = "quit\n";
  ASSERT_EQ(static_cast<ssize_t>(quit.size()),
            write(commands.writeEnd(), quit.data(), quit.size()));
  local.wait();
  // Once nobody uses it in the local mode, the network mode may have it.
  ASSERT_EQ(0, setenv("TOLVANE_HIVE_SHARING", "network", 1));
  EXPECT_EQ("V 0 2", callOnHive(hive, "get sm01"));
  unsetenv("TOLVANE_HIVE_SHARING");
}

}  // namespace
}  // namespace tolvane::security
