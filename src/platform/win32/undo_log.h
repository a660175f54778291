// The undo log of one unit on the Windows registry, which has no
// transactions of its own: before the unit first touches a key, the log
// records the key's state (that it did not exist, its values, or, before a
// deletion, its exact name and values); a failed unit puts every recorded
// state back, newest first, so that the registry is as it was before the
// unit began.
//
// The log is also written out as bytes (encode) for the journal
// (journal.h), so that the next process can put back what a process killed
// in the middle of a unit changed (decode, then undo).
//
// What the log cannot give back: a key put back after a
// deletion gets a new last-write time and default security; a step the
// registry itself refuses while undoing stays as it is (undo reports it).
// Other programs that write the product's keys without the library's lock
// can be overwritten by an undo. States are read and written through the
// 8-bit functions: a value that another program stored with characters the
// code page cannot hold comes back as the code page renders it, when the
// undo has to write it again (only values from the first one that changed
// on, in the registry's order).
//
// Paths are relative to HKEY_CURRENT_USER. Not thread-safe: one unit at a
// time, under the unit lock.
#pragma once

#include <windows.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace tolvane::platform::win32 {

// A value as the registry stores it: its exact name, type and bytes.
struct StoredValue {
  std::string name;
  DWORD type = 0;
  std::string data;
  bool operator==(const StoredValue&) const = default;
};

// Every value of an open key (opened with KEY_QUERY_VALUE), in the
// registry's order. ERROR_SUCCESS or the registry's error.
long readValues(HKEY key, std::vector<StoredValue>* out);

class UndoLog {
 public:
  // Each before* records what the change it precedes will overwrite. Not
  // ERROR_SUCCESS: nothing could be recorded, and the change must not be
  // made. *mark (where given) is the log's length before the entries, for
  // dropSince when the change then fails.

  // Before the key at `path` is created: the keys along it that do not exist.
  long beforeCreate(const std::string& path, size_t* mark);
  // Before a value of the key at `path` is set or deleted (once per key and
  // unit: the first state is the one to go back to). `open`, when not null,
  // is that key open: its values are read through it where it allows.
  long beforeValueChange(const std::string& path, HKEY open = nullptr);
  // Before the key at `path` is deleted.
  long beforeDelete(const std::string& path, size_t* mark);
  // Forgets the entries recorded since `mark`: their change did not happen.
  void dropSince(size_t mark);

  // Puts every recorded state back, newest first, and empties the log.
  // False when the registry refused any step (the others are still done).
  bool undo();
  // Empties the log (the unit is committed).
  void clear();
  size_t size() const { return entries_.size(); }

  // The entries as bytes, for the journal. Throws std::bad_alloc.
  std::string encode() const;
  // Replaces the entries with those of `bytes` (from encode, possibly of
  // another process). False, with the log empty, when `bytes` is not a
  // whole journal: every length is checked against what is left.
  bool decode(const std::string& bytes);

 private:
  struct Entry {
    enum Kind { kCreated, kValues, kDeleted } kind = kCreated;
    std::string path;                 // kDeleted: the parent's path
    std::string name;                 // kDeleted: the key's exact name
    std::vector<StoredValue> values;  // kValues, kDeleted
  };
  bool undoOne(const Entry& e);

  std::vector<Entry> entries_;
  std::set<std::string> valuesRecorded_;  // folded paths with a kValues entry
};

}  // namespace tolvane::platform::win32
