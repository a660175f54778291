// The tolvane command: installs, inspects and repairs the configuration of
// the Quendel sync system (conduits, desktop modules, shared settings),
// compares, watches and undoes changes to it, and moves it between machines.
//
// Exit status: 0 on success (diff and the dry runs: nothing differs); 1 when
// the library or a check reports a failure, output included (one line on
// stderr names what failed and the code; diff and the dry runs: something
// differs); 2 for a command line that cannot be parsed (diff: also when a
// side cannot be read); 128 + the signal for a watch a signal ended.
#include <tolvane/tolvane.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>

#include "admin/access/hive_access.h"
#include "commands.h"
#include "context.h"
#include "errors.h"
#include "help_format.h"
#include "history.h"
#include "json_document.h"
#include "output.h"
#include "stdout_buffer.h"
#include "wait_notice.h"

namespace {

constexpr int kUsage = 2;

// Codes that a storage failure inside a call turns into.
bool fromStorage(int32_t code) {
  return code == TVERR_KEY_OPEN_FAILED || code == TVERR_WRITE_FAILED || code == TVERR_DELETE_FAILED;
}

constexpr const char* kFooter =
    "Exit status: 0 success (diff and the dry runs: no difference); 1 failure, one line on "
    "standard error naming what failed and the library's code (diff and the dry runs: a "
    "difference); 2 a command line that cannot be parsed (diff: a side that cannot be read); "
    "130 watch ended by Ctrl-C.\n"
    "\n"
    "Environment: TOLVANE_HIVE the hive file (--hive overrides it); XDG_CONFIG_HOME and HOME "
    "place the per-user default, $XDG_CONFIG_HOME/tolvane/hkcu.sqlite or "
    "~/.config/tolvane/hkcu.sqlite; TOLVANE_HIVE_SHARING network or local overrides whether the "
    "hive's file system is taken for one shared between machines; TMPDIR where diff and the dry "
    "runs make their temporary hives.\n"
    "\n"
    "Numbers are decimal, or hexadecimal after 0x; never octal.\n"
    "\n"
    "With --json, every listing, show, diff, watch, hive check and dry run prints JSON "
    "(tool.md in the documentation folder), and a failure prints {\"error\": {...}} on "
    "standard error.\n"
    "\n"
    "See tolvane(1).";

// `line` with every argument of the command line longer than a message
// shows (a --name=value option: its value) cut to what cutForMessage keeps.
std::string withLongArgumentsCut(std::string line, int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const size_t equals = a.find('=');
    if (a.rfind("--", 0) == 0 && equals != std::string::npos) a = a.substr(equals + 1);
    const std::string cut = tolvane::tool::cutForMessage(a);
    if (cut == a) continue;
    for (size_t at = line.find(a); at != std::string::npos; at = line.find(a, at + cut.size()))
      line.replace(at, a.size(), cut);
  }
  return line;
}

int g_argc = 0;
const char* const* g_argv = nullptr;

// The failure as one line on stderr: text, or with --json a JSON object.
void report(bool json, const std::string& whole, int32_t code, int status) {
  using namespace tolvane::tool;
  const std::string line = withLongArgumentsCut(whole, g_argc, g_argv);
  if (!json) {
    std::cerr << escaped(line) << '\n';
    return;
  }
  Json error = {{"message", line}, {"status", status}};
  error["code"] = code == 0 ? Json(nullptr) : Json(code);
  error["name"] = code == 0 ? Json(nullptr) : Json(codeName(code));
  printJsonLine(std::cerr, {{"error", error}});
}

// The command families and the top-level words each one adds.
struct Family {
  void (*add)(CLI::App&, tolvane::tool::Context&);
  const char* words[2];
  bool names(const std::string& word) const {
    for (const char* w : words)
      if (w && word == w) return true;
    return false;
  }
};
const Family kFamilies[] = {
    {tolvane::tool::addConduitCommands, {"conduits", nullptr}},
    {tolvane::tool::addModuleCommands, {"modules", nullptr}},
    {tolvane::tool::addSettingsCommands, {"settings", nullptr}},
    {tolvane::tool::addRestoreCommand, {"restore", nullptr}},
    {tolvane::tool::addDiffCommand, {"diff", nullptr}},
    {tolvane::tool::addWatchCommand, {"watch", nullptr}},
    {tolvane::tool::addHistoryCommands, {"history", "undo"}},
    {tolvane::tool::addHiveCommands, {"hive", nullptr}},
    {tolvane::tool::addCheckCommand, {"check", nullptr}},
    {tolvane::tool::addKeyCommands, {"key", nullptr}},
};

// The first word of the command line that is not a global option or the
// value of one; empty when there is none.
std::string commandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--hive") {
      ++i;
      continue;
    }
    if (!a.empty() && a[0] == '-') continue;
    return a;
  }
  return std::string();
}

bool jsonAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolvane::tool;
  g_argc = argc;
  g_argv = argv;
  StdoutBuffer out;
  const StdoutRedirect redirect(out);
  const auto outputFailed = [&](int status) {
    std::cout.flush();
    if (out.error() == 0) return false;
    report(jsonAsked(argc, argv), outputFailureLine(out.error()), 0, status);
    return true;
  };
  CLI::App app{
      "Install, inspect and repair the Quendel sync configuration: conduit registrations, "
      "desktop modules and shared settings under Software\\Tarvenco\\Quendel of the current "
      "user's hive.",
      "tolvane"};
  app.formatter(wrappingFormatter(helpWidth()));
  app.fallthrough();
  app.require_subcommand(1);
  app.set_version_flag("--version", [] {
    return "tolvane " TOLVANE_TOOL_VERSION " (library version " +
           std::to_string(TvGetLibVersion()) + ")";
  });

  Context ctx;
  app.add_option("--hive", ctx.hiveOption,
                 "Hive file to use (overrides $TOLVANE_HIVE and the per-user default)");
  app.add_flag("--json", ctx.json,
               "Machine-readable output of the listings, shows, diff, watch and dry runs; "
               "failures as JSON on standard error");
  app.add_flag("--no-backup", ctx.noBackup,
               "Do not save the configuration to the history before restore --reset, "
               "conduits remove, modules remove and hive import");
  // Only the family of the command given is built (the rest costs startup
  // time and is never looked at); all of them for the top-level help, for
  // no command and for a word that names none.
  const std::string given = commandWord(argc, argv);
  const bool known = std::any_of(std::begin(kFamilies), std::end(kFamilies),
                                 [&](const Family& f) { return f.names(given); });
  for (const Family& f : kFamilies) {
    if (!known || f.names(given)) f.add(app, ctx);
  }
  // Set after the commands were added, each of which would otherwise copy
  // it: the footer is the top-level help's only.
  app.footer(kFooter);

  bool usage = false;
  const std::string blankHive = Context::blankHiveProblem(argc, argv, &usage);
  if (!blankHive.empty()) {
    report(jsonAsked(argc, argv), blankHive, 0, usage ? kUsage : 1);
    return usage ? kUsage : 1;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help, --version
      const int status = app.exit(e);
      return outputFailed(1) ? 1 : status;
    }
    report(jsonAsked(argc, argv), parseErrorLine(app, e, argc, argv), 0, kUsage);
    return kUsage;
  }

  // Before the first library call: the library reads TOLVANE_HIVE then.
  ctx.applyHive();
  ctx.commandLine = describeCommand(argc, argv);
  const auto action = ctx.chosen(app);
  if (!action) {
    std::cerr << app.help();
    return kUsage;
  }
  // With --json, one document on standard output whatever the command.
  JsonDocumentBuffer document(&out);
  std::streambuf* plain = ctx.json ? std::cout.rdbuf(&document) : nullptr;
  const auto endDocument = [&](bool failed) {
    if (!plain) return;
    std::cout.flush();
    document.finish(ctx.rawOutput, failed);
    std::cout.rdbuf(plain);
    plain = nullptr;
  };
  try {
    {
      // A watcher waits on purpose; it needs no word about it.
      const WaitNotice notice(given == "watch" ? std::string() : tolvane::admin::hiveLocation());
      action();
    }
    endDocument(false);
    return outputFailed(ctx.failedStatus) ? ctx.failedStatus : ctx.status;
  } catch (const ToolError& e) {
    endDocument(true);
    outputFailed(ctx.failedStatus);
    if (fromStorage(e.code())) {
      try {
        ctx.throwIfHiveDamaged(e.code());
      } catch (const ToolError& damaged) {
        report(ctx.json, damaged.what(), damaged.code(), ctx.failedStatus);
        return ctx.failedStatus;
      }
    }
    report(ctx.json, e.what(), e.code(), ctx.failedStatus);
  } catch (const std::exception& e) {
    endDocument(true);
    outputFailed(ctx.failedStatus);
    report(ctx.json, std::string("tolvane: ") + e.what(), 0, ctx.failedStatus);
  }
  return ctx.failedStatus;
}
