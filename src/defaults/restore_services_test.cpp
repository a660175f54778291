// What the restore stores from the process services: the programs beside
// the library's own file, the current directory as the core path, and what
// it writes when a service fails or its answer does not fit.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <string>

#include "defaults/restore_fixture.h"

namespace tolvane::test {
namespace {

using RestoreServices = RestoreTest;

// The text stored in a key below the product key, or "<absent>".
std::string stored(const Dump& d, const char* key, const char* name) {
  auto k = d.find(key);
  if (k == d.end()) return "<absent>";
  auto v = k->second.find(name);
  if (v == k->second.end()) return "<absent>";
  return v->second.bytes.c_str();
}

TEST_P(RestoreServices, AWindowsLibraryFileGivesTheProgramsInItsDirectory) {
  services_.library = "C:\\Apps\\Sync\\lib.dll";
  services_.separator = '\\';
  for (int32_t mode : {1, 0}) {
    SCOPED_TRACE(mode);
    useFreshRegistry();
    ASSERT_EQ(0, TvRestoreWyncrestSettings(mode));
    const Dump d = dumpProductKey();
    EXPECT_EQ("C:\\Apps\\Sync\\Wyncrest.exe", stored(d, "Core", "WyncrestPath"));
    EXPECT_EQ("C:\\Apps\\Sync\\tourguide.exe", stored(d, "Core", "TutorialPath"));
  }
}

TEST_P(RestoreServices, WithoutALibraryPathTheProgramsAreStoredAsBareFileNames) {
  struct Case {
    const char* what;
    std::optional<std::string> library;
    const char* syncManager;
    const char* tutorial;
  };
  const std::string dir = "/" + std::string(251, 'd') + "/";  // with lib.so: 259 characters
  const Case cases[] = {
      {"no library path", std::nullopt, "Wyncrest.exe", "tourguide.exe"},
      {"a path without a separator", "libtolvane.so", "Wyncrest.exe", "tourguide.exe"},
      {"a library at the root", "/libtolvane.so", "/Wyncrest.exe", "/tourguide.exe"},
      {"a path of 259 characters", dir + "lib.so", nullptr, nullptr},
      {"a path of 260 characters", dir + "lib.so1", "Wyncrest.exe", "tourguide.exe"},
  };
  for (const Case& c : cases) {
    for (int32_t mode : {1, 0}) {
      SCOPED_TRACE(std::string(c.what) + (mode ? ", reset" : ", fill-in"));
      services_.library = c.library;
      useFreshRegistry();
      ASSERT_EQ(0, TvRestoreWyncrestSettings(mode));
      const Dump d = dumpProductKey();
      EXPECT_EQ(c.syncManager ? c.syncManager : dir + "Wyncrest.exe",
                stored(d, "Core", "WyncrestPath"));
      EXPECT_EQ(c.tutorial ? c.tutorial : dir + "tourguide.exe", stored(d, "Core", "TutorialPath"));
    }
  }
}

TEST_P(RestoreServices, TheCurrentDirectoryIsTheCorePathWhenItFits) {
  const std::string dir259 = "/" + std::string(258, 'c');
  services_.current = dir259;
  ASSERT_EQ(0, TvRestoreWyncrestSettings(1));
  EXPECT_EQ(dir259, stored(dumpProductKey(), "Core", "Path"));

  // 260 characters do not fit the buffer: as if there were no directory.
  services_.current = dir259 + "c";
  useFreshRegistry();
  ASSERT_EQ(0, TvRestoreWyncrestSettings(1));
  EXPECT_EQ("<absent>", stored(dumpProductKey(), "Core", "Path"));
}

TEST_P(RestoreServices, WithoutACurrentDirectoryTheCorePathIsLeftAsItIs) {
  services_.current = std::nullopt;
  // Nothing stored: none is written, the rest of the defaults are.
  for (int32_t mode : {1, 0}) {
    SCOPED_TRACE(mode);
    useFreshRegistry();
    ASSERT_EQ(0, TvRestoreWyncrestSettings(mode));
    Dump d = dumpProductKey();
    EXPECT_EQ("<absent>", stored(d, "Core", "Path"));
    Dump expected = expectedDefaults();
    expected["Core"].erase("Path");
    EXPECT_EQ(expected, d) << describe(d);
  }
  // A stored one stays, in reset and in fill-in even when it names nothing.
  for (int32_t mode : {1, 0}) {
    SCOPED_TRACE(mode);
    useFreshRegistry();
    putText("Core", "Path", "/data/gone");
    ASSERT_EQ(0, TvRestoreWyncrestSettings(mode));
    EXPECT_EQ("/data/gone", stored(dumpProductKey(), "Core", "Path"));
  }
}

TOLVANE_ON_EVERY_REGISTRY(RestoreServices);

}  // namespace
}  // namespace tolvane::test
