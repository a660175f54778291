// Temporary folders for tests.
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tolvane::test {

namespace {
std::string makeTemp(const std::filesystem::path& base) {
  std::string pattern = (base / "tolvane-test-XXXXXX").string();
#ifdef _WIN32
  for (int i = 0; i < 1000; ++i) {
    std::string p = (base / ("tolvane-test-" + std::to_string(std::rand()))).string();
    // create_directory returns false when the name is already taken, so the loop goes on to
    // another number and never adopts an existing folder.
    if (std::filesystem::create_directory(p)) return p;
  }
  throw std::runtime_error("no temporary folder");
#else
  if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
  return pattern;
#endif
}
}  // namespace

TempDir::TempDir() : path_(makeTemp(std::filesystem::temp_directory_path())) {}

TempDir::TempDir(const std::string& base) : path_(makeTemp(base)) {}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error code passed in, a failed removal leaves files behind instead of throwing out of
  // the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const {
  return (std::filesystem::path(path_) / name).string();
}

void isolateHiveForTests() {
  // Static, so the folder lasts until the program exits; an ordinary local would be deleted on
  // return, while the variables still pointed into it.
  static TempDir dir;
  std::string hive = dir.file("hkcu.sqlite");
#ifdef _WIN32
  _putenv_s("TOLVANE_HIVE", hive.c_str());
#else
  setenv("TOLVANE_HIVE", hive.c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
#endif
}

}  // namespace tolvane::test
