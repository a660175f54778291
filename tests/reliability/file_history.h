// What a program did to a few files through SQLite's file layer, in order,
// and the states a power loss at any point of it could leave them in.
//
// The disk model. What a file held at its last sync survives. Each change
// of its data after that is, on its own, lost or kept; a write may also be torn (some
// of its 512-byte sectors written, the others not) or zero-filled (the
// blocks it added to the file allocated but not written, so they read as
// zeros; what it overwrote keeps its old bytes). A file's creations and
// removals last in the order they were made (some first ones of them, as on
// a journaling file system), and what was written to an incarnation of the
// file that did not last is gone; they all last once the folder was synced
// (SQLite's unix layer syncs the folder at the first sync of a journal or
// log it made, and when it deletes with the folder-sync flag), and a file's
// own sync makes it exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tolvane::reliability {

class FileHistory {
 public:
  enum Kind { kCreate, kWrite, kTruncate, kSync, kRemove, kFolderSync };
  struct Op {
    Kind kind;
    int file;        // -1 for kFolderSync
    int64_t offset;  // a write's offset; a truncation's new size
    std::string data;
  };

  // The number of a file name, given at its first use.
  int file(const std::string& name);
  // The number of a file name used before, -1 for a name never used.
  int find(const std::string& name) const;
  const std::string& name(int file) const { return names_[static_cast<size_t>(file)]; }
  size_t files() const { return names_.size(); }

  // A file that existed with `content` before the first operation.
  void existedBefore(int file, std::string content);
  void add(Op op) { ops_.push_back(std::move(op)); }
  const std::vector<Op>& ops() const { return ops_; }
  // The content each file existed with before the first operation.
  const std::map<int, std::string>& before() const { return before_; }

 private:
  std::vector<std::string> names_;
  std::map<int, std::string> before_;
  std::vector<Op> ops_;
};

// How the changes that were not yet synced fared in the states drawn.
struct Fates {
  int64_t lost = 0, kept = 0, torn = 0, zeroed = 0;
};

// The states after a power loss, point by point, in increasing order.
class CrashStates {
 public:
  // The history must outlive this object.
  explicit CrashStates(const FileHistory& history);

  // Moves to the point after the first `cut` operations (never back).
  void advanceTo(size_t cut);
  size_t at() const { return at_; }
  // Changes at the current point that a power loss may lose.
  size_t unsynced() const;

  // One state at the current point, each unsynced change's fate drawn from
  // `rng`: every file that exists, by name, with its content.
  std::map<std::string, std::string> draw(std::mt19937& rng, Fates* fates) const;

  // A harsher disk: a zero-filled write zeroes the blocks it overwrote as
  // well as those it allocated.
  void zeroOverwrites(bool on) { zeroOverwrites_ = on; }

 private:
  struct FileState {
    bool exists = false;
    std::string content;
    std::vector<size_t> pending;  // operations since the last sync, in order
  };
  static bool isNaming(const FileHistory::Op& op);
  void apply(const FileHistory::Op& op, FileState* state) const;
  void drawWrite(const FileHistory::Op& op, std::mt19937& rng, Fates* fates,
                 FileState* state) const;
  void syncFolder();

  const FileHistory& history_;
  std::vector<FileState> files_;
  size_t at_ = 0;
  bool zeroOverwrites_ = false;
};

}  // namespace tolvane::reliability
