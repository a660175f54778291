// The undo history: before a command that removes or replaces much, the
// product key as it stood is saved as a registry file in a folder beside the
// hive ("<hive>-history", 0700; files 0600), the newest kHistoryKept kept.
// `tolvane undo` imports the newest one and drops it from the history.
#pragma once

#include <string>
#include <vector>

#include "context.h"

namespace tolvane::tool {

inline constexpr size_t kHistoryKept = 20;

struct HistoryEntry {
  std::string file;     // full path
  std::string time;     // UTC, "2026-12-24T08:10:00Z"
  std::string command;  // the command it was saved before, "conduits remove abcd"
};

// The history folder of the hive in use.
std::string historyFolder(const Context& ctx);

// Saves the product key before `command` runs, unless --no-backup was given
// or the hive file does not exist yet; then drops the oldest entries beyond
// kHistoryKept. A ToolError (and the command does not run) when it cannot be
// saved.
void saveBeforeChange(const Context& ctx, const std::string& command);

// The entries, oldest first.
std::vector<HistoryEntry> historyEntries(const Context& ctx);

}  // namespace tolvane::tool
