// `tolvane restore`: the default configuration of a fresh installation,
// filled in where missing or, with --reset, written anew; a report of what
// it changed, or with --dry-run of what it would change.
#include <tolvane/tolvane.h>

#include <iostream>
#include <memory>

#include "commands.h"
#include "errors.h"
#include "history.h"
#include "listed_keys.h"
#include "output.h"
#include "previews.h"
#include "restore_report.h"

namespace tolvane::tool {

namespace {

void printReport(const Context& ctx, const RestoreReport& report, bool reset) {
  if (!ctx.json) {
    std::cout << report.line(reset) << '\n';
    return;
  }
  const auto counts = [](const FamilyCounts& c) {
    return Json{{"installed", c.installed},
                {"rewritten", c.rewritten},
                {"kept", c.kept},
                {"removed", c.removed}};
  };
  printJson(std::cout, {{"changed", report.changed},
                        {"conduits", counts(report.conduits)},
                        {"modules", counts(report.modules)},
                        {"settingsWritten", report.settingsWritten},
                        {"message", report.line(reset)}});
}

}  // namespace

void addRestoreCommand(CLI::App& app, Context& ctx) {
  struct Args {
    bool reset = false, dryRun = false;
  };
  auto a = std::make_shared<Args>();
  CLI::App* restore = app.add_subcommand(
      "restore",
      "Install the default conduits, desktop modules and settings where they are "
      "missing (registrations and settings already there are kept), and say what changed");
  restore->add_flag("--reset", a->reset,
                    "Remove the default registrations and write every default anew; other "
                    "registrations and settings stay");
  restore->add_flag("--dry-run", a->dryRun,
                    "Print the changes the restore would make (as diff prints them) and change "
                    "nothing");
  ctx.on(restore, [&ctx, a] {
    if (a->dryRun) {
      printRestorePreview(ctx, a->reset);
      return;
    }
    // A restore that changes nothing saves nothing to the history.
    RestoreReport report;
    recordChange(ctx, productKeyPath(), [&] { report = runRestore(a->reset); });
    printReport(ctx, report, a->reset);
  });
}

}  // namespace tolvane::tool
