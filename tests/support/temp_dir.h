// Temporary folders for tests, removed with their contents at the end.
#pragma once

#include <string>

namespace tolvane::test {

class TempDir {
 public:
  TempDir();
  // A folder inside `base` (which must exist) instead of the system's
  // temporary folder.
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Points TOLVANE_HIVE (and HOME, XDG_CONFIG_HOME) into a private folder for
// the whole test run.
void isolateHiveForTests();

}  // namespace tolvane::test
