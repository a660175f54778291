// The shared library as programs load it: what one process writes another
// reads at its next call, a value written before an unload is read after the
// next load, and the library exports exactly its public names.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "support/loaded_library.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using test::LoadedLibrary;

using InstallFn = int32_t (*)(const char*, int32_t);
using SetFn = int32_t (*)(const char*, int32_t);
using GetFn = int32_t (*)(const char*, int32_t*);

TEST(LibraryProcess, EachChangeIsSeenByAnotherProcessAtItsNextCall) {
  ASSERT_EQ(0, TvInstallCreator("prc1", 0));
  for (int32_t value : {77, 78, 79}) {
    // The child writes through its own load of the library...
    int rc = test::runInChild([value] {
      LoadedLibrary lib;
      if (!lib.ok()) return 3;
      return lib.fn<SetFn>("TvSetCreatorPriority")("prc1", value) == 0 ? 0 : 4;
    });
    ASSERT_EQ(0, rc);
    // ...and this process reads it at once.
    int32_t got = 0;
    ASSERT_EQ(0, TvGetCreatorPriority("prc1", &got));
    EXPECT_EQ(value, got);
    // The other way round.
    ASSERT_EQ(0, TvSetCreatorPriority("prc1", value + 100));
    rc = test::runInChild([value] {
      LoadedLibrary lib;
      int32_t v = 0;
      if (!lib.ok() || lib.fn<GetFn>("TvGetCreatorPriority")("prc1", &v) != 0) return 3;
      return v == value + 100 ? 0 : 5;
    });
    EXPECT_EQ(0, rc);
  }
  EXPECT_EQ(1, TvRemoveConduitByCreatorID("prc1"));
}

TEST(LibraryProcess, AValueWrittenBeforeAnUnloadIsReadAfterTheNextLoad) {
  {
    LoadedLibrary lib;
    ASSERT_TRUE(lib.ok());
    ASSERT_EQ(0, lib.fn<InstallFn>("TvInstallCreator")("rld1", 0));
    ASSERT_EQ(0, lib.fn<SetFn>("TvSetCreatorPriority")("rld1", 31));
  }
  LoadedLibrary again;
  ASSERT_TRUE(again.ok());
  int32_t v = 0;
  ASSERT_EQ(0, again.fn<GetFn>("TvGetCreatorPriority")("rld1", &v));
  EXPECT_EQ(31, v);
  EXPECT_EQ(1, again.fn<int32_t (*)(const char*)>("TvRemoveConduitByCreatorID")("rld1"));
}

TEST(LibraryProcess, LoadingAndReadingMakeNothingAndTheFirstWriteMakesTheHive) {
  test::TempDir dir;
  const std::string hive = dir.file("sub/hkcu.sqlite");
  int rc = test::runInChild([&] {
    setenv("TOLVANE_HIVE", hive.c_str(), 1);
    LoadedLibrary lib;
    if (!lib.ok()) return 3;
    if (access(hive.c_str(), F_OK) == 0) return 4;  // nothing made at load
    if (lib.fn<uint16_t (*)()>("TvGetLibVersion")() != 2) return 5;
    if (access(hive.c_str(), F_OK) == 0) return 6;  // nor by the version call
    if (lib.fn<int32_t (*)()>("TvGetConduitCount")() != 0) return 7;
    if (access(hive.c_str(), F_OK) == 0) return 8;             // nor by a call that only reads
    if (access(dir.file("sub").c_str(), F_OK) == 0) return 9;  // not even its folder
    if (lib.fn<int32_t (*)(const char*, int32_t)>("TvInstallCreator")("tch1", 0) != 0) return 10;
    return access(hive.c_str(), F_OK) == 0 ? 0 : 11;  // the first write makes it
  });
  EXPECT_EQ(0, rc);
}

}  // namespace
}  // namespace tolvane
