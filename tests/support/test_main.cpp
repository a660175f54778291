// The unit tests' main: every test runs on a private hive in a temporary
// folder, never on the user's own.
#include <gtest/gtest.h>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  tolvane::test::isolateHiveForTests();
  return RUN_ALL_TESTS();
}
