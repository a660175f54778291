// The undo history: every command that changes the registry saves, in a
// folder beside the hive ("<hive>-history", see history_folder.h), one entry
// per change: for every key it touched, the key's values before and after
// it (or that the key was absent). A command that changed nothing saves no
// entry; the newest kHistoryKept are kept. `tolvane undo` puts back the
// newest entry's "before" state of the keys that still hold its "after".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "raw_hive.h"

namespace tolvane::tool {

inline constexpr size_t kHistoryKept = 20;

// One key as a command found and left it; nothing when it was absent.
struct KeyState {
  std::string path;  // relative to HKEY_CURRENT_USER
  std::optional<std::vector<RawValue>> before, after;
};

struct HistoryEntry {
  std::string file;     // full path
  std::string name;     // its name in the folder
  std::string time;     // UTC, "2026-12-24T08:10:00Z"
  std::string command;  // the command line it was saved for, "conduits remove abcd"
  std::vector<KeyState> keys;
};

// The history folder of the hive in use.
std::string historyFolder(const Context& ctx);

// Runs `change`, which changes keys at or below `scope` ("" for the whole
// registry), and saves what it changed as an entry for ctx.commandLine. The
// folder is checked first: when it is not safe to use, a ToolError and
// `change` does not run. Nothing is saved with --no-backup.
//
// The reads of `scope` before and after and `change` itself run as one unit
// of the hive (runAsOneUnit: `change` may be run twice, and may not print):
// another program sees all of the command or none, nothing it writes meanwhile
// is taken into the entry (so undo never reverts it), and when `change`
// throws nothing of it is kept and its error goes on.
//
// `replacesHive` (a restore of the hive file) runs `change` outside any
// unit, as it must: the scope is read before and after in units of their
// own, a scope that cannot be read before (a damaged hive being mended) is
// no failure and saves nothing, and when `change` throws, what it changed
// until then is still saved.
void recordChange(const Context& ctx, const std::string& scope, const std::function<void()>& change,
                  bool replacesHive = false);

// Throws, as recordChange does before its change, when the history folder
// of an existing hive is not safe to use (nothing with --no-backup).
void requireHistoryFolder(const Context& ctx);

// The states of the keys that differ between two trees, by path.
std::vector<KeyState> changedKeys(const RawTree& before, const RawTree& after);

// Saves an entry for `command` holding `keys` (none: nothing is saved), then
// drops the oldest entries beyond kHistoryKept. The entry's name in the
// folder, for dropEntry; empty when nothing was saved.
std::string saveEntry(const Context& ctx, const std::string& command,
                      const std::vector<KeyState>& keys);

// The entries, oldest first. A ToolError when the folder is not safe to use
// or an entry cannot be read.
std::vector<HistoryEntry> historyEntries(const Context& ctx);

// Drops an entry from the history (by its name in the folder).
void dropEntry(const Context& ctx, const std::string& name);

// The command line as history names it: the words after the program's name
// without the global options, each word holding a blank or a quote in
// single quotes.
std::string describeCommand(int argc, char** argv);

}  // namespace tolvane::tool
