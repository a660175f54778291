// The administration of a user's hive, as the command-line tool does it:
// where the hive is, whether it is sound and private, why a call on it
// failed, moving any part of it to and from registry files, and whole
// copies of it. Linux only.
//
// Built into the tool's static library (src/admin/, with the registry-file
// code in src/admin/regfile/), over the shared library's administration
// entry points (admin/access/hive_access.h): it holds no registry code of
// its own. The tool reaches the hive through this header, that one and the
// public <tolvane/tolvane.h> only.
//
// Each step answers a Status: ok, or what failed and why in plain words,
// with the library's result code when the library refused it. Nothing here
// throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/access/hive_access.h"
#include "platform/wait_limit.h"
#include "regfile/regfile.h"

namespace tolvane::admin {

struct Status {
  // The library's TVERR_ code when the library refused the step (then
  // `subject` names what it was about and `reason` may add what the code
  // means here); 0 for a failure of the step itself (then `reason` is the
  // whole line) and for success.
  int32_t code = 0;
  std::string subject;
  std::string reason;
  bool ok() const { return code == 0 && reason.empty(); }

  static Status failed(std::string line) { return {0, {}, std::move(line)}; }
  static Status refused(int32_t code, std::string subject, std::string meaning = {}) {
    return {code, std::move(subject), std::move(meaning)};
  }
};

// ---- Locate ---------------------------------------------------------------

// The hive file the library uses ($TOLVANE_HIVE, else the per-user default)
// into *path; a failure when no path can be made.
Status locateHive(std::string* path);

// ---- Check ----------------------------------------------------------------

// What a look at the hive file found, without changing or making anything.
struct HiveReport {
  bool exists = false;
  // The library's soundness rules and SQLite's full integrity check, each
  // line starting with the path; one line for a missing file.
  std::vector<std::string> problems;
  // Who may change the hive: the file or a companion (-wal, -shm, -journal,
  // -tvgen) that others may write, a folder that others may write without
  // the sticky bit, each naming the path and its mode; and every name beside
  // the hive (the -history folder too) another account owns, or that is of
  // the wrong kind, naming the owner or the cause. Each line says what to do.
  std::vector<std::string> openToOthers;
  // The file or a companion that others may read (a warning).
  std::vector<std::string> readableByOthers;
  // What killed restores left behind (restoreLeftovers), each with what
  // becomes of it.
  std::vector<std::string> leftovers;
};
HiveReport checkHive(const std::string& path);

// True when something exists at `path` (whatever it holds).
bool fileExists(const std::string& path);

// The line that reports a damaged hive, from the first of its problems.
std::string damagedHiveLine(const std::string& problem);

// How long the library waits for a lock another program holds, as the
// messages put it ("10 s").
inline constexpr const char* kWaitLimitText = platform::kWaitLimitText;

// Why a call on the hive at `path` failed, in plain words, or empty when
// nothing about the hive explains it:
//   "the hive is refused: PATH-wal belongs to user eve, not to this user"
//   "the hive is damaged: PATH: what the check found"
//   "the hive is being changed by another program (waited 10 s): PATH"
//   "permission denied: PATH"
//   "the hive is read-only: PATH"
//   "the disk is full: PATH"
std::string storageCause(const std::string& path);

// Whether another program holds the hive's write lock right now.
bool hiveBusy(const std::string& path);

// ---- Export and import ----------------------------------------------------

// The key at `keyPath` (relative to HKEY_CURRENT_USER) of the hive in use
// as a registry file, in one unit (regfile/regfile.h has the formats).
Status exportKey(const std::string& keyPath, regfile::Format format,
                 const regfile::Options& options, std::string* text);

// Imports a registry file into the hive in use in one atomic step; `name`
// names the file in failures (file:line: message). The lines passed over
// (Options::skipBadLines) go to *skipped (may be null).
Status importFile(const std::string& bytes, const std::string& name,
                  const regfile::Options& options, std::vector<regfile::Problem>* skipped);

// ---- Scratch space ----------------------------------------------------------

// A private temporary folder (mode 0700, in $TMPDIR or the system's place
// for them), removed with everything in it when the object goes.
class ScratchFolder {
 public:
  ScratchFolder() = default;
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Makes the folder, named `prefix` and six random characters.
  Status make(const char* prefix);
  // A path inside it (empty before make() succeeded).
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// ---- Backup and restore ---------------------------------------------------

// Writes a complete, self-contained copy of the hive at `hive` to `file`
// (mode 0600, rollback-journal mode, checked to be a sound Tolvane hive
// before it takes the name): the copy appears whole or not at all. An
// existing `file` is replaced only with `force`. On failure `file` is as it
// was.
Status backupHive(const std::string& hive, const std::string& file, bool force);

// What backups to `file` and restores killed midway left behind (a
// process that no longer runs, this user's files): the next backup to
// `file`, and the next restore, remove them.
std::vector<std::string> backupLeftovers(const std::string& file);
std::vector<std::string> restoreLeftovers();

// Checks that `file` is a sound Tolvane hive and copies it into the hive at
// `hive` in one transaction: programs using the hive see the whole old or
// the whole new content, and the new content from their next call on. A
// hive that does not exist yet is made first. On failure the hive is as it
// was. *note (may be null) says when programs may see the new content
// only within 100 ms rather than at their next call.
Status restoreHive(const std::string& hive, const std::string& file, std::string* note);

}  // namespace tolvane::admin
