// The journal of the unit under way on the Windows registry: the unit's undo
// records (undo_log.h), written into one binary value of a volatile key
// outside the product's keys before each change the unit makes, and deleted
// with its key when the unit ends. A process killed in the middle of a unit leaves the
// journal behind; the next unit of any of the user's processes that finds
// it (after taking over an abandoned lock, and at the first unit of each
// process) puts the recorded states back before it runs.
//
// One RegSetValueEx writes the whole journal, so a journal is either the
// old one or the new one, never half of either. The key is volatile: it is
// gone after the user's session ends, together with a journal left in it.
// Not thread-safe: used under the unit lock only.
#pragma once

#include <windows.h>

#include <string>

namespace tolvane::platform::win32 {

// Where the journal lives below HKEY_CURRENT_USER (beside the vendors' keys,
// outside every key of the product), and its value. The key exists only
// while a unit that changed something is under way, or was killed.
inline constexpr char kJournalKeyPath[] = "Software\\Tolvane Journal";
inline constexpr char kJournalValue[] = "Undo";

// The largest journal written or read, in bytes; a unit whose undo records
// need more is refused.
constexpr size_t kJournalMaxBytes = 8u << 20;

class Journal {
 public:
  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Replaces the journal with `bytes`. ERROR_SUCCESS, or the registry's
  // error (then the journal is as it was). The key is made at the first
  // write after an erase, and made anew once when it was deleted meanwhile.
  long write(const std::string& bytes);
  // Deletes the journal and its key; ERROR_SUCCESS also when there is none.
  long erase();
  // The journal left in the registry: ERROR_SUCCESS with *bytes,
  // ERROR_FILE_NOT_FOUND when there is none, or the registry's error.
  long read(std::string* bytes);
  // True when read found the key (with or without a journal in it).
  bool keyOpen() const { return key_ != nullptr; }

 private:
  long open(bool create);
  void close();

  HKEY key_ = nullptr;
};

}  // namespace tolvane::platform::win32
