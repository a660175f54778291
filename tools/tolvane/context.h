// What every command shares: the global options, the hive they apply to,
// and the command chosen on the command line.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <string>

namespace tolvane::tool {

class Context {
 public:
  // Global options.
  std::string hiveOption;  // --hive PATH
  bool json = false;       // --json
  bool noBackup = false;   // --no-backup
  // The command line as the history names it (history.h: describeCommand).
  std::string commandLine;

  // Set by a command that sends data of its own to standard output (an
  // export or a backup to "-"): --json leaves that output as it is.
  mutable bool rawOutput = false;

  // The exit status of a command that ran to its end (diff: 1 when the two
  // sides differ), and of one that failed (diff: 2, as diff's own).
  int status = 0;
  int failedStatus = 1;

  // Registers what `command` does when it is the one given.
  void on(CLI::App* command, std::function<void()> action) {
    actions_[command] = std::move(action);
  }

  // The action of the deepest command given under `app`; null when none.
  std::function<void()> chosen(const CLI::App& app) const;

  // The line that refuses a blank hive path on the command line (--hive ""
  // or --hive=, exit status 2: `usage` set) or in TOLVANE_HIVE when --hive
  // does not override it (exit status 1); empty when the path is not blank.
  static std::string blankHiveProblem(int argc, const char* const* argv, bool* usage);

  // Makes --hive the hive of every library call: sets TOLVANE_HIVE, which
  // the library reads at its first call. Call once, before any.
  void applyHive() const;

  // The hive file the library uses: $TOLVANE_HIVE, else the per-user
  // default. Throws a ToolError when no path can be made.
  std::string hivePath() const;

  // Throws the failure with its cause in plain words (admin/hive_admin.h) and
  // the library's `code`, when the hive explains a storage failure (it is
  // damaged, busy, read-only, full, or not this user's to read); returns
  // otherwise. The hive is looked at once per run, on the first failure
  // that could come from the storage.
  void throwIfHiveDamaged(int32_t code) const;

 private:
  std::map<const CLI::App*, std::function<void()>> actions_;
  mutable bool causeKnown_ = false;
  mutable std::string cause_;
};

}  // namespace tolvane::tool
