// `tolvane hive`: where the hive file is, whether it is sound and private,
// and moving any part of it to and from registry files. Runs on the
// library's internal registry code (linked into the tool), not on exports.
#include <fcntl.h>
#include <strings.h>
#include <tolvane/tolvane.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "commands.h"
#include "errors.h"
#include "hive_probe.h"
#include "platform/platform_defaults.h"
#include "regfile/regfile.h"

namespace tolvane::tool {

namespace {

// A key path as the user may write it: relative to the current user's root,
// or starting with HKEY_CURRENT_USER or HKCU; surrounding backslashes and
// brackets are dropped.
std::string relativeKeyPath(std::string path) {
  if (path.size() >= 2 && path.front() == '[' && path.back() == ']') {
    path = path.substr(1, path.size() - 2);
  }
  for (const char* root : {"HKEY_CURRENT_USER", "HKCU"}) {
    const size_t n = std::strlen(root);
    if (path.size() >= n && strncasecmp(path.c_str(), root, n) == 0 &&
        (path.size() == n || path[n] == '\\')) {
      path.erase(0, n);
      break;
    }
  }
  while (!path.empty() && path.front() == '\\') path.erase(0, 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// Closes the hive the registry code opened, so that the file is left
// checkpointed and unlocked before the tool reports.
struct HiveSession {
  ~HiveSession() { platform::releaseDefaultRegistry(); }
};

void checkHive(const Context& ctx) {
  const std::string path = ctx.hivePath();
  std::cout << "hive " << path << '\n';
  std::vector<std::string> db = databaseProblems(path);
  std::vector<std::string> perms = permissionProblems(path);
  if (db.empty()) std::cout << "ok: the database is a sound Tolvane hive\n";
  if (perms.empty()) std::cout << "ok: only its owner can read or change it\n";
  for (const auto& p : db) std::cout << "problem: " << p << '\n';
  for (const auto& p : perms) std::cout << "problem: " << p << '\n';
  if (!db.empty() && fileExists(path)) throw ToolError(damagedHiveLine(path));
  if (!db.empty() || !perms.empty()) {
    const size_t n = db.size() + perms.size();
    throw ToolError("hive check: " + std::to_string(n) + " problem" + (n == 1 ? "" : "s") +
                    " with " + path);
  }
}

void exportHive(const Context& ctx, const std::string& keyArg, const std::string& file,
                int format) {
  const std::string key = relativeKeyPath(keyArg);
  ctx.hivePath();  // fails plainly when there is no hive to read
  std::string text;
  int32_t rc;
  {
    HiveSession session;
    rc = regfile::exportTree(
        key, format == 5 ? regfile::Format::kRegedit5 : regfile::Format::kRegedit4, &text);
  }
  const std::string subject = "HKEY_CURRENT_USER" + (key.empty() ? "" : "\\" + key);
  if (rc == regfile::kUnrepresentableKey) {
    throw ToolError(subject +
                    ": a key name below it holds a line break, which a registry file "
                    "cannot carry");
  }
  check(rc, subject, rc == TVERR_KEY_OPEN_FAILED ? "key does not exist or cannot be read" : "");
  if (file == "-") {
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    return;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw ToolError("cannot write " + file + ": " + std::strerror(errno));
  std::cout << "exported " << subject << " to " << file << '\n';
}

// The whole file; a ToolError naming it and the system's reason when it
// cannot be read.
std::string readWholeFile(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ToolError("cannot read " + file + ": " + std::strerror(errno));
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw ToolError("cannot read " + file + ": " + std::strerror(err));
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

void importHive(const Context& ctx, const std::string& file) {
  const std::string bytes = readWholeFile(file);
  ctx.hivePath();
  regfile::Problem problem;
  int32_t rc;
  {
    HiveSession session;
    rc = regfile::importText(bytes, &problem);
  }
  if (rc == regfile::kMalformedFile) {
    throw ToolError(file + ":" + std::to_string(problem.line) + ": " + problem.message +
                    " (malformed registry file; nothing was imported)");
  }
  check(rc, "import " + file);
  std::cout << "imported " << file << '\n';
}

}  // namespace

void addHiveCommands(CLI::App& app, Context& ctx) {
  CLI::App* hive = app.add_subcommand("hive", "The hive file itself");
  hive->require_subcommand(1);

  CLI::App* path = hive->add_subcommand(
      "path",
      "Print the hive file's path (--hive, else $TOLVANE_HIVE, else "
      "$XDG_CONFIG_HOME/tolvane/hkcu.sqlite, else ~/.config/tolvane/hkcu.sqlite)");
  ctx.on(path, [&ctx] { std::cout << ctx.hivePath() << '\n'; });

  CLI::App* checkCmd = hive->add_subcommand(
      "check",
      "Check the database (read-only integrity check) and that only its owner can "
      "read or change the file and its folder; exits non-zero on any problem");
  ctx.on(checkCmd, [&ctx] { checkHive(ctx); });

  struct ExportArgs {
    std::string key, file;
    int format = 4;
  };
  auto ex = std::make_shared<ExportArgs>();
  CLI::App* exportCmd =
      hive->add_subcommand("export", "Write a key and everything below it to a registry file");
  exportCmd
      ->add_option("keypath", ex->key,
                   "Key relative to HKEY_CURRENT_USER, e.g. Software\\Tarvenco\\Quendel")
      ->required();
  exportCmd->add_option("file", ex->file, "File to write, - for standard output")->required();
  exportCmd
      ->add_option("--format", ex->format,
                   "4: REGEDIT4, 8-bit (default); 5: Windows Registry Editor Version 5.00, "
                   "UTF-16LE")
      ->check(CLI::IsMember({4, 5}));
  ctx.on(exportCmd, [&ctx, ex] { exportHive(ctx, ex->key, ex->file, ex->format); });

  auto importFile = std::make_shared<std::string>();
  CLI::App* importCmd = hive->add_subcommand(
      "import",
      "Apply a registry file (either format) in one atomic step; a malformed file "
      "changes nothing");
  importCmd->add_option("file", *importFile, "Registry file to read")->required();
  ctx.on(importCmd, [&ctx, importFile] { importHive(ctx, *importFile); });

  addBackupCommands(*hive, ctx);
}

}  // namespace tolvane::tool
