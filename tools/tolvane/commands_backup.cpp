// `tolvane hive backup FILE` and `tolvane hive restore FILE`: the whole hive
// to and from one file, safe while other programs use the hive.
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "errors.h"
#include "file_io.h"
#include "file_targets.h"
#include "history.h"

namespace tolvane::tool {

// Adds backup and restore to the `hive` command. A backup goes straight to the named file, or for
// - through a scratch copy whose bytes are then sent to standard output. A restore runs inside
// recordChange and reports afterwards. The actions run after this function has returned, so the
// parsed arguments live in shared pointers that the actions hold.
void addBackupCommands(CLI::App& hive, Context& ctx) {
  struct BackupArgs {
    std::string file;
    bool force = false;
  };
  auto backup = std::make_shared<BackupArgs>();
  CLI::App* backupCmd = hive.add_subcommand(
      "backup",
      "Write a complete copy of the hive to a file (one self-contained SQLite file, mode "
      "0600), safely while programs use the hive");
  backupCmd->add_option("file", backup->file, "File to write, - for standard output")->required();
  backupCmd->add_flag("--force", backup->force, "Replace the file when it exists");
  ctx.on(backupCmd, [&ctx, backup] {
    const std::string hive = ctx.hivePath();
    if (backup->file == "-") {
      // Made and checked as a file of its own, then sent whole.
      admin::ScratchFolder dir;
      require(dir.make("tolvane-backup-"));
      const std::string copy = dir.file("backup.sqlite");
      require(admin::backupHive(hive, copy, false));
      const std::string bytes = readWholeFile(copy);
      // Set only when the copy has been made and read, so a failure before this point leaves the
      // flag as it was.
      ctx.rawOutput = true;
      std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      return;
    }
    // Comes before the copying, and `force` is passed on to backupHive as well.
    refuseToReplace(backup->file, backup->force);
    require(admin::backupHive(hive, backup->file, backup->force));
    std::cout << "backed up " << hive << " to " << backup->file << '\n';
  });

  auto restoreFile = std::make_shared<std::string>();
  CLI::App* restoreCmd = hive.add_subcommand(
      "restore",
      "Replace the hive's whole content with a backup in one atomic step, safely while "
      "programs use the hive; a file that is not a sound Tolvane hive changes nothing");
  restoreCmd->add_option("file", *restoreFile, "Backup to read")->required();
  ctx.on(restoreCmd, [&ctx, restoreFile] {
    const std::string hive = ctx.hivePath();
    std::string note;
    // The path is empty, where the conduit commands give the product's key, because a restore
    // replaces the whole hive.
    recordChange(
        ctx, "", [&] { require(admin::restoreHive(hive, *restoreFile, &note)); }, true);
    std::cout << "restored " << hive << " from " << *restoreFile << '\n';
    // Sent to standard error, so standard output carries the same single line with or without a
    // note.
    if (!note.empty()) std::cerr << "note: " << note << '\n';
  });
}

}  // namespace tolvane::tool
