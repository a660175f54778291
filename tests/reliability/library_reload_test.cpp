// A program that loads and unloads the library again and again: each load
// reads what the last one wrote, and every family of exports (registry
// calls, the conduit blocks of global memory, the restore) is used on each
// load. Under the sanitizer build LeakSanitizer checks at exit that no load
// left anything behind on the heap.
#if !defined(_WIN32)

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <string>

#include "reliability/hive_check.h"
#include "support/loaded_library.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {
namespace {

using Loaded = test::LoadedLibrary;

TEST(LibraryReload, EachLoadSeesTheLastOnesWritesAndLeavesNothingBehind) {
  test::TempDir dir;
  setenv("TOLVANE_HIVE", dir.file("hkcu.sqlite").c_str(), 1);
  for (int32_t load = 0; load < 5; ++load) {
    Loaded lib;
    ASSERT_TRUE(lib.ok()) << dlerror();
    auto install = lib.fn<int32_t (*)(const char*, int32_t)>("TvInstallCreator");
    auto setPriority = lib.fn<int32_t (*)(const char*, int32_t)>("TvSetCreatorPriority");
    auto getPriority = lib.fn<int32_t (*)(const char*, int32_t*)>("TvGetCreatorPriority");
    auto getBlock = lib.fn<int32_t (*)(const char*, TvMemHandle*)>("TvGetConduitByCreator");
    auto restore = lib.fn<int32_t (*)(int32_t)>("TvRestoreWyncrestSettings");
    auto alloc = lib.fn<TvMemHandle (*)(unsigned, size_t)>("GlobalAlloc");
    auto release = lib.fn<TvMemHandle (*)(TvMemHandle)>("GlobalFree");
    ASSERT_TRUE(install && setPriority && getPriority && getBlock && restore && alloc && release);

    if (load == 0) {
      ASSERT_EQ(0, install("reld", 0));
    }
    int32_t priority = -1;
    ASSERT_EQ(0, getPriority("reld", &priority));
    EXPECT_EQ(load == 0 ? 2 : load - 1, priority) << "load " << load;
    ASSERT_EQ(0, setPriority("reld", load));
    TvMemHandle block = nullptr;
    ASSERT_EQ(0, getBlock("reld", &block));
    EXPECT_EQ(nullptr, release(block));
    TvMemHandle scratch = alloc(GMEM_MOVEABLE, 100);
    ASSERT_NE(nullptr, scratch);
    EXPECT_EQ(nullptr, release(scratch));
    EXPECT_EQ(0, restore(load % 2));
  }
}

}  // namespace
}  // namespace tolvane::reliability

#endif  // !_WIN32
