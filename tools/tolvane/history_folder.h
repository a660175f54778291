// The history folder beside the hive, opened so that nothing in it can send
// a read or write elsewhere: the folder must be absent (it is then made,
// 0700) or a real folder (not a symbolic link) owned by the effective user
// and not writable by group or others; entries are opened relative to it
// with O_NOFOLLOW, written through temporary files and renamed into place.
// Temporary files are named ".tmp-<pid>-..." so that a later run removes
// the ones whose writer is gone.
#pragma once

#include <string>
#include <vector>

namespace tolvane::tool {

class HistoryFolder {
 public:
  // Opens the folder at `path`. With `create`, a missing folder is made;
  // without, a missing folder opens as an empty one (isOpen() false). A
  // ToolError naming the folder and the cause when it is not safe to use.
  HistoryFolder(std::string path, bool create);
  ~HistoryFolder();
  HistoryFolder(const HistoryFolder&) = delete;
  HistoryFolder& operator=(const HistoryFolder&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // The names of the regular files (not links) ending in `suffix`, sorted;
  // names starting with '.' are left out.
  std::vector<std::string> files(const std::string& suffix) const;

  // The whole file `name`, at most `limit` bytes; a ToolError when it is not
  // a regular file, is larger or cannot be read.
  std::string read(const std::string& name, size_t limit) const;

  // Writes `bytes` as the new file `name` (0600): through a temporary file,
  // flushed, renamed into place; never replaces an existing file. A
  // ToolError when it cannot be written (nothing is left behind).
  void write(const std::string& name, const std::string& bytes) const;

  // Removes the file `name` (a link is removed, never followed); false when
  // it is not there.
  bool remove(const std::string& name) const;

  // Removes the temporary files whose writing process no longer runs.
  void removeLeftovers() const;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace tolvane::tool
