// The tolvane command: installs, inspects and repairs the configuration of
// the Quendel sync system (conduits, desktop modules, shared settings) and
// moves it between machines.
//
// Exit status: 0 on success; 1 when the library or a check reports a
// failure (one line on stderr names what failed and the code); 2 for a
// command line that cannot be parsed.
#include <tolvane/tolvane.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "commands.h"
#include "context.h"
#include "errors.h"
#include "output.h"
#include "platform/posix/hive_file.h"
#include "wait_notice.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Codes that a storage failure inside a call turns into.
bool fromStorage(int32_t code) {
  return code == TVERR_KEY_OPEN_FAILED || code == TVERR_WRITE_FAILED || code == TVERR_DELETE_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolvane::tool;
  CLI::App app{
      "Install, inspect and repair the Quendel sync configuration: conduit registrations, "
      "desktop modules and shared settings under Software\\Tarvenco\\Quendel of the current "
      "user's hive.",
      "tolvane"};
  app.fallthrough();
  app.require_subcommand(1);
  app.set_version_flag("--version", [] {
    return "tolvane " TOLVANE_TOOL_VERSION " (library version " +
           std::to_string(TvGetLibVersion()) + ")";
  });

  Context ctx;
  app.add_option("--hive", ctx.hiveOption,
                 "Hive file to use (overrides $TOLVANE_HIVE and the per-user default)");
  app.add_flag("--json", ctx.json, "Machine-readable output of the list and show commands");
  addConduitCommands(app, ctx);
  addModuleCommands(app, ctx);
  addSettingsCommands(app, ctx);
  addRestoreCommand(app, ctx);
  addHiveCommands(app, ctx);
  addCheckCommand(app, ctx);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kUsage;
  }

  // Before the first library call: the library reads TOLVANE_HIVE then.
  ctx.applyHive();
  const auto action = ctx.chosen(app);
  if (!action) {
    std::cerr << app.help();
    return kUsage;
  }
  try {
    {
      const WaitNotice notice(tolvane::platform::defaultHivePath());
      action();
    }
    std::cout.flush();
    return std::cout ? 0 : kFailed;
  } catch (const ToolError& e) {
    std::cout.flush();
    if (fromStorage(e.code())) {
      try {
        ctx.throwIfHiveDamaged(e.code());
      } catch (const ToolError& damaged) {
        std::cerr << escaped(damaged.what()) << '\n';
        return kFailed;
      }
    }
    std::cerr << escaped(e.what()) << '\n';
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "tolvane: " << escaped(e.what()) << '\n';
  }
  return kFailed;
}
