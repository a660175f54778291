// `tolvane restore`: the default configuration of a fresh installation,
// filled in where missing or, with --reset, written anew.
#include <tolvane/tolvane.h>

#include <iostream>
#include <memory>

#include "commands.h"
#include "errors.h"

namespace tolvane::tool {

void addRestoreCommand(CLI::App& app, Context& ctx) {
  auto reset = std::make_shared<bool>(false);
  CLI::App* restore = app.add_subcommand(
      "restore",
      "Install the default conduits, desktop modules and settings where they are "
      "missing (registrations and settings already there are kept)");
  restore->add_flag("--reset", *reset,
                    "Remove the default registrations and write every default anew; other "
                    "registrations and settings stay");
  ctx.on(restore, [reset] {
    // The restore itself reports nothing; the counts afterwards tell
    // whether the hive could be used at all.
    check(TvRestoreWyncrestSettings(*reset ? 1 : 0), "restore");
    const int32_t conduits = check(TvGetConduitCount(), "conduit count");
    const int32_t modules = check(UiGetCount(), "desktop-module count");
    std::cout << (*reset ? "reset" : "filled in") << " the default configuration: " << conduits
              << " conduit registrations, " << modules << " desktop modules\n";
  });
}

}  // namespace tolvane::tool
