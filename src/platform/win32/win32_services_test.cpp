// The Windows global memory and process services: blocks behave as the
// GlobalAlloc family's movable blocks, handles that are not live blocks are
// refused without a crash, and the process services report what Windows
// reports, cut-short texts as failures.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/platform_services.h"
#include "support/temp_dir.h"

namespace tolvane::platform {
namespace {

TEST(Win32GlobalMemory, BlocksAreMovableZeroFilledAndKeepTheirBytesAcrossLocks) {
  GlobalMemory& mem = defaultGlobalMemory();
  MemHandle h = mem.alloc(300);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(300u, mem.size(h));
  auto* p = static_cast<unsigned char*>(mem.lock(h));
  ASSERT_NE(nullptr, p);
  EXPECT_NE(static_cast<void*>(p), h) << "a movable handle is not the block's address";
  for (int i = 0; i < 300; ++i) ASSERT_EQ(0, p[i]) << "byte " << i;
  std::memcpy(p, "block", 6);
  // Two locks: the first unlock leaves it locked, the second does not.
  EXPECT_NE(nullptr, mem.lock(h));
  EXPECT_TRUE(mem.unlock(h));
  EXPECT_FALSE(mem.unlock(h));
  auto* again = static_cast<char*>(mem.lock(h));
  ASSERT_NE(nullptr, again);
  EXPECT_STREQ("block", again);
  mem.unlock(h);
  EXPECT_TRUE(mem.free(h));
  // Once freed the handle is dead.
  EXPECT_EQ(nullptr, mem.lock(h));
  EXPECT_EQ(0u, mem.size(h));
  EXPECT_FALSE(mem.free(h));
}

TEST(Win32GlobalMemory, BlocksFromTheCallersOwnGlobalAllocAreAccepted) {
  GlobalMemory& mem = defaultGlobalMemory();
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 16);
  ASSERT_NE(nullptr, fixed);
  EXPECT_EQ(static_cast<void*>(fixed), mem.lock(fixed));
  EXPECT_EQ(16u, mem.size(fixed));
  EXPECT_TRUE(mem.free(fixed));

  HGLOBAL ghnd = GlobalAlloc(GHND, 52);
  ASSERT_NE(nullptr, ghnd);
  void* p = GlobalLock(ghnd);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(p, mem.lock(ghnd));
  mem.unlock(ghnd);
  GlobalUnlock(ghnd);
  EXPECT_TRUE(mem.free(ghnd));
}

TEST(Win32GlobalMemory, AnEmptyMovableBlockLocksToNullButIsFreed) {
  GlobalMemory& mem = defaultGlobalMemory();
  MemHandle h = mem.alloc(0);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(nullptr, mem.lock(h));
  EXPECT_EQ(0u, mem.size(h));
  EXPECT_TRUE(mem.free(h));
  EXPECT_FALSE(mem.free(h));
}

TEST(Win32GlobalMemory, HandlesThatAreNoLiveBlockAreRefusedWithoutACrash) {
  GlobalMemory& mem = defaultGlobalMemory();
  MemHandle freed = mem.alloc(8);
  ASSERT_TRUE(mem.free(freed));
  // An address inside a live block is not a block of its own, though
  // GlobalLock alone would hand it back.
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 64);
  ASSERT_NE(nullptr, fixed);
  static char notHeap[16];
  struct Case {
    const char* what;
    MemHandle handle;
  } cases[] = {
      {"null", nullptr},
      {"freed movable handle", freed},
      {"movable-looking number", reinterpret_cast<MemHandle>(uintptr_t{0x12345672})},
      {"unmapped address", reinterpret_cast<MemHandle>(uintptr_t{0xDEADBEE0})},
      {"small number", reinterpret_cast<MemHandle>(uintptr_t{0x10})},
      {"address inside a block", static_cast<char*>(fixed) + 8},
      {"static data", notHeap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nullptr, mem.lock(c.handle));
    EXPECT_FALSE(mem.unlock(c.handle));
    EXPECT_EQ(0u, mem.size(c.handle));
    EXPECT_FALSE(mem.free(c.handle));
  }
  // The block that the inner address belongs to is still whole.
  EXPECT_EQ(64u, mem.size(fixed));
  EXPECT_TRUE(mem.free(fixed));
}

// Restores the current directory at the end of a test.
class Win32Process : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(0u, GetCurrentDirectoryA(sizeof saved_, saved_)); }
  void TearDown() override { SetCurrentDirectoryA(saved_); }
  ProcessServices& process() { return defaultProcessServices(); }
  test::TempDir dir_;

 private:
  char saved_[MAX_PATH];
};

TEST_F(Win32Process, CurrentDirectoryIsReportedOnlyWhenItFitsWithItsNul) {
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.path().c_str()));
  char expected[MAX_PATH];
  const DWORD len = GetCurrentDirectoryA(sizeof expected, expected);
  ASSERT_GT(len, 3u);
  char buffer[MAX_PATH];
  EXPECT_EQ(len, process().currentDirectory(buffer, sizeof buffer));
  EXPECT_STREQ(expected, buffer);
  EXPECT_EQ(len, process().currentDirectory(buffer, len + 1));
  EXPECT_STREQ(expected, buffer);
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(0u, process().currentDirectory(buffer, len));
  EXPECT_STREQ("", buffer);
  EXPECT_EQ(0u, process().currentDirectory(buffer, 0));
}

TEST_F(Win32Process, PathExistsForFilesAndFoldersOnly) {
  const std::string file = dir_.file("present.txt");
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  EXPECT_TRUE(process().pathExists(dir_.path().c_str()));
  EXPECT_TRUE(process().pathExists(file.c_str()));
  EXPECT_FALSE(process().pathExists(dir_.file("absent.txt").c_str()));
  EXPECT_FALSE(process().pathExists(dir_.file("absent\\present.txt").c_str()));
  EXPECT_FALSE(process().pathExists(""));
  EXPECT_FALSE(process().pathExists(nullptr));
}

TEST_F(Win32Process, LibraryPathNamesTheModuleThatHoldsTheLibrarysCode) {
  // In the test program the library's code is linked into the program, so
  // its module is the program's own (not kernel32's, not a stale handle).
  char program[MAX_PATH];
  const DWORD programLen = GetModuleFileNameA(GetModuleHandleA(nullptr), program, sizeof program);
  ASSERT_GT(programLen, 0u);
  ASSERT_LT(programLen, sizeof program);
  char buffer[MAX_PATH];
  const uint32_t len = process().libraryPath(buffer, sizeof buffer);
  EXPECT_EQ(programLen, len);
  EXPECT_STREQ(program, buffer);
  EXPECT_EQ(':', buffer[1]) << "a full path with its drive: " << buffer;
  EXPECT_TRUE(process().pathExists(buffer));
  // A buffer that only holds the path without its NUL is too small.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(0u, process().libraryPath(buffer, programLen));
  EXPECT_STREQ("", buffer);
  EXPECT_EQ(programLen, process().libraryPath(buffer, programLen + 1));
  EXPECT_STREQ(program, buffer);
}

}  // namespace
}  // namespace tolvane::platform
