// The tool's command families; each adds its subcommands to the program and
// registers their actions with the context.
#pragma once

#include <CLI/CLI.hpp>

#include "context.h"

namespace tolvane::tool {

void addConduitCommands(CLI::App& app, Context& ctx);
void addModuleCommands(CLI::App& app, Context& ctx);
void addSettingsCommands(CLI::App& app, Context& ctx);
void addRestoreCommand(CLI::App& app, Context& ctx);
void addHiveCommands(CLI::App& app, Context& ctx);
// The hive's backup and restore, under the `hive` command.
void addBackupCommands(CLI::App& hive, Context& ctx);
// `hive convert`, under the `hive` command.
void addConvertCommand(CLI::App& hive, Context& ctx);
void addCheckCommand(CLI::App& app, Context& ctx);
void addDiffCommand(CLI::App& app, Context& ctx);
void addWatchCommand(CLI::App& app, Context& ctx);
void addHistoryCommands(CLI::App& app, Context& ctx);
void addKeyCommands(CLI::App& app, Context& ctx);

}  // namespace tolvane::tool
