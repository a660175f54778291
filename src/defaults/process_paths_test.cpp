// The restore's paths from the process services: the program beside the
// library's file, and fetching through services that fail or misbehave.
#include "defaults/process_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "defaults/restore_test_support.h"

namespace tolvane::defaults {
namespace {

TEST(BesideLibrary, CutsTheLibraryPathBeforeItsLastSeparator) {
  struct Case {
    const char* file;
    char separator;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\Apps\\Sync\\lib.dll", '\\', "C:\\Apps\\Sync\\Wyncrest.exe"},
      {"/opt/tarvenco/lib/libtolvane.so.1", '/', "/opt/tarvenco/lib/Wyncrest.exe"},
      {"C:\\Apps/Sync\\lib.dll", '\\', "C:\\Apps/Sync\\Wyncrest.exe"},  // only '\' counts
      {"C:\\Apps\\Sync/lib.dll", '\\', "C:\\Apps\\Wyncrest.exe"},
      {"C:\\Apps\\Sync\\", '\\', "C:\\Apps\\Sync\\Wyncrest.exe"},
      {"\\lib.dll", '\\', "\\Wyncrest.exe"},
      {"lib.dll", '\\', "Wyncrest.exe"},
      {"", '/', "Wyncrest.exe"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, besideLibrary(c.file, c.separator, "Wyncrest.exe")) << c.file;
}

// Services that report a length the buffer does not back up.
class LyingServices : public test::FakeProcessServices {
 public:
  uint32_t reported = 0;
  uint32_t currentDirectory(char* buffer, uint32_t capacity) override {
    std::memset(buffer, 'z', capacity);  // no NUL anywhere
    return reported;
  }
};

TEST(FetchPaths, TakeOnlyAWholeTextThatFitsTheBuffer) {
  test::FakeProcessServices s;
  s.current = std::string(259, 'c');
  EXPECT_EQ(std::string(259, 'c'), fetchCurrentDirectory(s));
  s.current = std::string(260, 'c');
  EXPECT_EQ("", fetchCurrentDirectory(s));
  s.current = std::nullopt;
  EXPECT_EQ("", fetchCurrentDirectory(s));
  s.library = std::nullopt;
  EXPECT_EQ("", fetchLibraryFile(s));
  s.library = "/a/lib.so";
  EXPECT_EQ("/a/lib.so", fetchLibraryFile(s));

  LyingServices lying;
  for (uint32_t reported : {5u, 259u, 260u, 4000u}) {
    lying.reported = reported;
    EXPECT_EQ("", fetchCurrentDirectory(lying)) << reported;
  }
}

}  // namespace
}  // namespace tolvane::defaults
