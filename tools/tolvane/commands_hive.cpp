// `tolvane hive`: where the hive file is, whether it is sound and private,
// and moving any part of it to and from registry files (admin/hive_admin.h).
#include <tolvane/tolvane.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "commands.h"
#include "config_check.h"
#include "errors.h"
#include "file_io.h"
#include "file_targets.h"
#include "history.h"
#include "key_path.h"
#include "listed_keys.h"
#include "numbers.h"
#include "output.h"
#include "previews.h"
#include "tree_diff.h"

namespace tolvane::tool {

namespace {

// Prints the whole report first and throws afterwards, so the reader gets every finding even when
// the command fails. Database and permission problems make it fail; files readable by others and
// leftovers are only warnings.
void checkHive(const Context& ctx) {
  const std::string path = ctx.hivePath();
  const admin::HiveReport report = admin::checkHive(path);
  const std::vector<std::string>& db = report.problems;
  const std::vector<std::string>& perms = report.openToOthers;
  const std::vector<std::string>& readable = report.readableByOthers;
  const std::vector<std::string>& leftovers = report.leftovers;
  if (ctx.json) {
    Json problems = Json::array(), warnings = Json::array();
    for (const auto& p : db) problems.push_back({{"problem", "database"}, {"message", p}});
    for (const auto& p : perms) problems.push_back({{"problem", "permissions"}, {"message", p}});
    for (const auto& w : readable) warnings.push_back({{"problem", "readable"}, {"message", w}});
    for (const auto& w : leftovers) warnings.push_back({{"problem", "leftover"}, {"message", w}});
    printJson(std::cout, {{"hive", path},
                          {"exists", report.exists},
                          {"problems", problems},
                          {"warnings", warnings}});
  } else {
    std::cout << "hive " << path << '\n';
    if (db.empty()) std::cout << "ok: the database is a sound Tolvane hive\n";
    if (perms.empty()) std::cout << "ok: only its owner can change it\n";
    for (const auto& p : db) std::cout << "problem: " << p << '\n';
    for (const auto& p : perms) std::cout << "problem: " << p << '\n';
    for (const auto& w : readable) std::cout << "warning: " << w << '\n';
    for (const auto& w : leftovers) std::cout << "warning: " << w << '\n';
    if (!report.exists) {
      std::cout << "the library answers reads as an empty registry and makes the hive at the "
                   "first write\n";
    } else if (!db.empty()) {
      std::cout << "the library refuses this file and changes nothing in it\n";
    }
  }
  // A damaged database goes ahead of the count below and is reported with its first problem alone,
  // since the full list has been printed already.
  if (report.exists && !db.empty()) throw ToolError(admin::damagedHiveLine(db.front()));
  if (!db.empty() || !perms.empty()) {
    const size_t n = db.size() + perms.size();
    throw ToolError("hive check: " + std::to_string(n) + " problem" + (n == 1 ? "" : "s") +
                    " with " + path);
  }
}

// What the import and export commands take besides their paths.
struct FileArgs {
  // One struct serves both commands, each binding its own part: import leaves key, format, lf and
  // force at their defaults, export leaves skipBadLines, dryRun and strict.
  std::string key, file;
  int format = 4;
  unsigned codePage = regfile::kDefaultCodePage;
  bool skipBadLines = false;
  bool lf = false;
  bool dryRun = false;
  bool strict = false;
  bool force = false;
};

// The configuration check's findings that `before` (the findings before an
// import) did not hold: what the import brought about.
std::vector<Finding> newFindings(const std::vector<Finding>& before) {
  // Reads the configuration afresh, so it has to run after the import and inside the same unit. If
  // two problems stood before and three stand now, just the third is returned.
  std::vector<Finding> out;
  for (const Finding& f : findProblems(readSnapshot())) {
    bool known = false;
    for (const Finding& b : before) {
      // The advice is not compared: a finding that differs in its advice alone counts as known.
      known = known || (b.key == f.key && b.kind == f.kind && b.problem == f.problem);
    }
    if (!known) out.push_back(f);
  }
  return out;
}

void printFindings(const std::vector<Finding>& findings) {
  for (const Finding& f : findings) {
    std::cout << escaped(f.key + ": " + f.problem + "; " + f.advice) << '\n';
  }
}

std::string problemCount(size_t n) {
  return std::to_string(n) + " problem" + (n == 1 ? "" : "s");
}

// The text is built whole in memory before the target is touched, so a failed export leaves an
// existing file as it was.
void exportHive(const Context& ctx, const FileArgs& args) {
  const std::string& file = args.file;
  if (args.lf && file != "-") {
    throw ToolError(
        "--lf is for standard output only: files keep CRLF line ends, as Windows "
        "writes them");
  }
  const std::string key = relativeKeyPath(args.key);
  ctx.hivePath();  // fails plainly when there is no hive to read
  regfile::Options options;
  options.codePage = args.codePage;
  // Two code pages are at work: codePage is that of the registry file, this one that of the texts
  // in the hive.
  options.registryCodePage = regfile::kHiveCodePage;
  options.lfLineEnds = args.lf;
  std::string text;
  require(admin::exportKey(
      key, args.format == 5 ? regfile::Format::kRegedit5 : regfile::Format::kRegedit4, options,
      &text));
  // An empty key stands for the root and adds no backslash; Software\Tarvenco gives
  // HKEY_CURRENT_USER\Software\Tarvenco.
  const std::string subject = "HKEY_CURRENT_USER" + (key.empty() ? "" : "\\" + key);
  if (file == "-") {
    // On standard output the registry text is the output, so no "exported" line may follow it. The
    // length is passed to write because version 5 text is UTF-16LE and can hold zero bytes.
    ctx.rawOutput = true;
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    return;
  }
  // Has to come before the write, which would replace the file. Mode 0600 then gives access to the
  // owner alone.
  refuseToReplace(file, args.force);
  writeFileAtomically(file, text, 0600);
  std::cout << "exported " << subject << " to " << file << '\n';
}

// The input is read once, in full, before the hive is used, since standard input cannot be read a
// second time. The same bytes then serve either the preview or the import.
void importHive(Context& ctx, const FileArgs& args) {
  const std::string& file = args.file;
  const std::string name = file == "-" ? "(standard input)" : file;
  const std::string bytes = readWholeFile(file);
  ctx.hivePath();
  if (args.dryRun) {
    printImportPreview(ctx, bytes, name, {args.codePage, args.skipBadLines});
    return;
  }
  regfile::Options options;
  options.codePage = args.codePage;
  options.registryCodePage = regfile::kHiveCodePage;
  options.skipBadLines = args.skipBadLines;
  // Both lists live outside the unit because they are printed after it has ended, whether it was
  // kept or rolled back.
  std::vector<regfile::Problem> skipped;
  std::vector<Finding> findings;
  // The check before and after and the import itself are one unit: what
  // another program writes meanwhile is neither blamed on the file nor, for
  // --strict, ever sees a refused import.
  struct StrictRefusal {};
  // The local type lets the catch below take the strict refusal alone; any other failure passes
  // through to the caller with its own message.
  try {
    recordChange(ctx, "", [&] {
      // Clearing keeps the body repeatable: a second run would not list the same lines twice, and
      // findings is assigned whole.
      skipped.clear();
      // Must be taken before importFile, or the problems the file brings would pass as old ones.
      const std::vector<Finding> earlier = findProblems(readSnapshot());
      require(admin::importFile(bytes, name, options, &skipped));
      findings = newFindings(earlier);
      // Rolls the unit back: nothing is kept, nothing is saved.
      if (args.strict && !findings.empty()) throw StrictRefusal{};
    });
  } catch (const StrictRefusal&) {
    // The findings were assigned before the throw, so they outlast the rollback and can still be
    // shown.
    printFindings(findings);
    throw ToolError("hive import: " + name + " would leave " + problemCount(findings.size()) +
                    " in the configuration (above); --strict refused it and nothing was "
                    "changed");
  }
  // Reported on standard error once the unit has gone through, as name and line, for example
  // "(standard input):12: passed over: ...".
  for (const regfile::Problem& p : skipped)
    std::cerr << name << ":" << p.line << ": passed over: " << p.message << '\n';
  std::cout << "imported " << name;
  if (!skipped.empty())
    std::cout << ", passing over " << skipped.size() << " bad line"
              << (skipped.size() == 1 ? "" : "s");
  std::cout << '\n';
  printFindings(findings);
  // Without --strict the import is already kept here. The error only makes the command fail, so
  // that a script notices the new problems.
  if (!findings.empty()) {
    throw ToolError("hive import: the configuration now has " + problemCount(findings.size()) +
                    " (above; tolvane undo puts the import back, --strict refuses such a file)");
  }
}

// --codepage for both commands.
void addCodePageOption(CLI::App* cmd, unsigned* codePage) {
  // The pointer is written to at parse time, so it must point into arguments that live until then;
  // both callers keep theirs in a shared_ptr held by the callback. The range fits the 32 bits of a
  // code page number and does not tell whether the page is known.
  cmd->add_option("--codepage", *codePage,
                  "Windows code page of REGEDIT4 files (default 1252; e.g. 1250, 1251, 932, "
                  "65001); the hive's texts are UTF-8 and converted to and from it")
      ->transform(numberIn(0, UINT32_MAX))
      ->type_name("N");
}

}  // namespace

void addHiveCommands(CLI::App& app, Context& ctx) {
  CLI::App* hive = app.add_subcommand("hive", "The hive file itself");
  // Exactly one subcommand is needed, so a bare "hive" is an error. This covers the backup and
  // convert commands added at the end as well.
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

  // Export and import each get their own arguments, so a default or option of one cannot reach the
  // other.
  auto ex = std::make_shared<FileArgs>();
  CLI::App* exportCmd =
      hive->add_subcommand("export", "Write a key and everything below it to a registry file");
  exportCmd
      ->add_option("keypath", ex->key,
                   "Key relative to HKEY_CURRENT_USER, e.g. Software\\Tarvenco\\Quendel")
      ->required();
  // Positionals are filled in the order they are added: the key first, then the file.
  exportCmd->add_option("file", ex->file, "File to write, - for standard output")->required();
  // The range check leaves just 4 and 5, which is why exportHive can treat everything but 5 as
  // REGEDIT4.
  exportCmd
      ->add_option("--format", ex->format,
                   "4: REGEDIT4, 8-bit (default); 5: Windows Registry Editor Version 5.00, "
                   "UTF-16LE")
      ->transform(numberIn(4, 5))
      ->type_name("4|5");
  addCodePageOption(exportCmd, &ex->codePage);
  exportCmd->add_flag("--lf", ex->lf, "LF line ends instead of CRLF (standard output only)");
  exportCmd->add_flag("--force", ex->force, "Replace the file when it exists");
  ctx.on(exportCmd, [&ctx, ex] { exportHive(ctx, *ex); });

  auto im = std::make_shared<FileArgs>();
  CLI::App* importCmd = hive->add_subcommand(
      "import",
      "Apply a registry file (either format) in one atomic step; by default a file with "
      "any bad line changes nothing");
  importCmd->add_option("file", im->file, "Registry file to read, - for standard input")
      ->required();
  addCodePageOption(importCmd, &im->codePage);
  importCmd->add_flag("--skip-bad-lines", im->skipBadLines,
                      "Pass over the lines Windows would pass over (each is reported) and "
                      "import the rest, still in one atomic step");
  importCmd->add_flag("--dry-run", im->dryRun,
                      "Print the changes the import would make (as diff prints them) and "
                      "change nothing");
  importCmd->add_flag("--strict", im->strict,
                      "Refuse the file, changing nothing, when the configuration check finds a "
                      "problem in what it would leave");
  ctx.on(importCmd, [&ctx, im] { importHive(ctx, *im); });

  addBackupCommands(*hive, ctx);
  addConvertCommand(*hive, ctx);
}

}  // namespace tolvane::tool
