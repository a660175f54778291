// The Linux process services: the current directory, whether a path exists,
// and the path of the library's own file (the shared library's, not the
// program's that loaded it), each within the caller's buffer.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/platform_services.h"
#include "support/temp_dir.h"

namespace tolvane::platform {
namespace {

std::string real(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  std::string s = r ? r : "<" + path + " unresolved>";
  std::free(r);
  return s;
}

std::string dirOf(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == std::string::npos ? "" : path.substr(0, cut);
}

// Changes the current directory for one test.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    if (getcwd(saved_, sizeof saved_) && chdir(dir.c_str()) == 0) ok_ = true;
  }
  ~InDirectory() {
    if (ok_ && chdir(saved_) != 0) std::perror("chdir");
  }
  bool ok() const { return ok_; }

 private:
  char saved_[PATH_MAX] = "";
  bool ok_ = false;
};

TEST(PosixServices, CurrentDirectoryFitsTheBufferOrGivesTheEmptyText) {
  ProcessServices& s = defaultProcessServices();
  test::TempDir t;
  const std::string dir = real(t.path());
  InDirectory in(dir);
  ASSERT_TRUE(in.ok());

  char buffer[PATH_MAX];
  EXPECT_EQ(dir.size(), s.currentDirectory(buffer, sizeof buffer));
  EXPECT_EQ(dir, buffer);

  // Exactly the length and its NUL fits; one byte less does not.
  const uint32_t fit = static_cast<uint32_t>(dir.size() + 1);
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(dir.size(), s.currentDirectory(buffer, fit));
  EXPECT_EQ(dir, buffer);
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(0u, s.currentDirectory(buffer, fit - 1));
  EXPECT_EQ('\0', buffer[0]);
  EXPECT_EQ('z', buffer[fit - 1]);  // nothing written past the capacity

  buffer[0] = 'z';
  EXPECT_EQ(0u, s.currentDirectory(buffer, 0));
  EXPECT_EQ('z', buffer[0]);
  EXPECT_EQ(0u, s.currentDirectory(nullptr, 100));
}

TEST(PosixServices, PathExistsForFilesAndDirectoriesOnly) {
  ProcessServices& s = defaultProcessServices();
  test::TempDir t;
  const std::string file = t.file("present.txt");
  std::ofstream(file) << "x";
  EXPECT_TRUE(s.pathExists(t.path().c_str()));
  EXPECT_TRUE(s.pathExists(file.c_str()));
  EXPECT_FALSE(s.pathExists(t.file("absent").c_str()));
  EXPECT_FALSE(s.pathExists((file + "/below").c_str()));
  EXPECT_FALSE(s.pathExists(""));
  EXPECT_FALSE(s.pathExists(nullptr));
  EXPECT_EQ('/', s.pathSeparator());
}

TEST(PosixServices, LibraryPathNamesTheFileTheCodeWasLoadedFrom) {
  ProcessServices& s = defaultProcessServices();
  // Linked into this test program, the library's code lives in the program.
  char buffer[PATH_MAX];
  const uint32_t n = s.libraryPath(buffer, sizeof buffer);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::strlen(buffer), n);
  EXPECT_EQ('/', buffer[0]);
  EXPECT_EQ(real("/proc/self/exe"), real(buffer));

  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(0u, s.libraryPath(buffer, n));  // no room for the NUL
  EXPECT_EQ('\0', buffer[0]);
  EXPECT_EQ('z', buffer[n]);
}

// Reads the first line a shell command prints.
std::string firstLine(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "<popen failed>";
  char line[4096] = "";
  if (!std::fgets(line, sizeof line, p)) line[0] = '\0';
  pclose(p);
  std::string s = line;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(PosixServices, TheSharedLibraryFindsItsOwnDirectoryNotTheProgramsOne) {
  // The helper program loads the shared library; the restore stores the sync
  // manager program beside the library's file.
  const std::string libraryDir = real(dirOf(TOLVANE_LIBRARY_FILE));
  ASSERT_NE(libraryDir, real(dirOf(TOLVANE_TEST_HELPER)));  // or the test shows nothing
  test::TempDir t;
  const std::string env = "TOLVANE_HIVE='" + t.file("hkcu.sqlite") + "' ";
  const std::string helper = std::string("'") + TOLVANE_TEST_HELPER + "'";
  ASSERT_EQ("0", firstLine(env + helper + " restore 1"));
  const std::string line = firstLine(env + helper + " get-exec-path");
  ASSERT_EQ(0u, line.rfind("0 /", 0)) << line;
  const std::string program = line.substr(2);
  EXPECT_EQ(libraryDir, real(dirOf(program))) << program;
  EXPECT_EQ("/Wyncrest.exe", program.substr(program.rfind('/')));
}

}  // namespace
}  // namespace tolvane::platform
