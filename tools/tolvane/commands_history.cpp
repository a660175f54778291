// `tolvane history` and `tolvane undo`: the product key as it was before the
// last commands that removed or replaced much, and putting it back.
#include <unistd.h>

#include <iostream>

#include "commands.h"
#include "errors.h"
#include "file_io.h"
#include "history.h"
#include "listed_keys.h"
#include "output.h"
#include "raw_hive.h"

namespace tolvane::tool {

namespace {

void listHistory(const Context& ctx) {
  const std::vector<HistoryEntry> entries = historyEntries(ctx);
  if (ctx.json) {
    Json doc = Json::array();
    for (const HistoryEntry& e : entries) {
      doc.push_back({{"time", e.time}, {"command", e.command}, {"file", e.file}});
    }
    printJson(std::cout, doc);
    return;
  }
  Table table{{"TIME", "BEFORE", "FILE"}, {}};
  for (const HistoryEntry& e : entries) table.rows.push_back({e.time, e.command, e.file});
  printTable(std::cout, table);
}

void undo(const Context& ctx) {
  const std::vector<HistoryEntry> entries = historyEntries(ctx);
  if (entries.empty()) {
    throw ToolError("undo: nothing to undo; the history " + historyFolder(ctx) + " is empty");
  }
  const HistoryEntry& last = entries.back();
  importRegistryFile(readWholeFile(last.file), last.file);
  ::unlink(last.file.c_str());
  std::cout << "restored " << productKeyPath() << " as it was before \"" << escaped(last.command)
            << "\" (" << last.time << ")\n";
}

}  // namespace

void addHistoryCommands(CLI::App& app, Context& ctx) {
  CLI::App* history = app.add_subcommand(
      "history",
      "List the saved states of the configuration, oldest first: the product key as it was "
      "before each restore --reset, conduits remove, modules remove and hive import (the last " +
          std::to_string(kHistoryKept) + " are kept)");
  ctx.on(history, [&ctx] { listHistory(ctx); });

  CLI::App* undoCmd = app.add_subcommand(
      "undo",
      "Put the product key back as it was before the last saved command, in one atomic step, "
      "and drop that state from the history");
  ctx.on(undoCmd, [&ctx] { undo(ctx); });
}

}  // namespace tolvane::tool
