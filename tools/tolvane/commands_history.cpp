// `tolvane history` and `tolvane undo`: what the last commands changed, and
// putting the newest change back where nothing has changed it since.
#include <iostream>
#include <map>
#include <memory>

#include "commands.h"
#include "errors.h"
#include "history.h"
#include "output.h"
#include "raw_hive.h"
#include "tree_diff.h"
#include "undo_plan.h"

namespace tolvane::tool {

namespace {

// Shows the entries in the order historyEntries gives them, the same order in which undo takes the
// last one as the newest. The JSON form lists the path of each key, while the table gives just
// their number.
void listHistory(const Context& ctx) {
  const std::vector<HistoryEntry> entries = historyEntries(ctx);
  if (ctx.json) {
    Json doc = Json::array();
    for (const HistoryEntry& e : entries) {
      Json keys = Json::array();
      for (const KeyState& k : e.keys) keys.push_back(k.path);
      doc.push_back({{"time", e.time}, {"command", e.command}, {"file", e.file}, {"keys", keys}});
    }
    printJson(std::cout, doc);
    return;
  }
  Table table{{"TIME", "KEYS", "COMMAND"}, {}};
  for (const HistoryEntry& e : entries) {
    table.rows.push_back({e.time, std::to_string(e.keys.size()), e.command});
  }
  printTable(std::cout, table);
}

struct UndoArgs {
  bool force = false, dryRun = false;
};

// The label shared by the messages and by the name handed to applyUndo. The command goes through
// escaped, the time is put in as it stands.
std::string what(const HistoryEntry& e) {
  return "\"" + escaped(e.command) + "\" (" + e.time + ")";
}

// Works on the trees of one plan: expected against current shows what later writes would be lost,
// and current against target shows what the undo will do. The refusal comes before the dry run, so
// --dry-run is refused too unless --force is given.
void undo(Context& ctx, const UndoArgs& args) {
  const std::vector<HistoryEntry> entries = historyEntries(ctx);
  // Must stay ahead of entries.back(), which is undefined on an empty vector.
  if (entries.empty()) {
    throw ToolError("undo: nothing to undo; the history " + historyFolder(ctx) + " is empty");
  }
  const HistoryEntry& last = entries.back();
  const UndoPlan plan = planUndo(last.keys);
  const std::vector<Change> since = compareTrees(plan.expected, plan.current);
  if (!since.empty() && !args.force) {
    if (!ctx.json) {
      std::cerr << "changed since " << what(last) << ":\n";
      for (const Change& c : since) std::cerr << "  " << changeLine(c) << '\n';
    }
    throw ToolError("undo: " + std::to_string(since.size()) + " change" +
                    (since.size() == 1 ? "" : "s") + " made since " + what(last) +
                    " would be lost; nothing was changed (undo --force puts the saved state "
                    "back anyway, saving the present one first)");
  }
  // Compared from the present state, not the expected one, so a forced dry run also shows later
  // changes being overwritten.
  const std::vector<Change> changes = compareTrees(plan.current, plan.target);
  if (args.dryRun) {
    printChanges(std::cout, changes, ctx.json);
    if (!changes.empty()) ctx.status = 1;
    return;
  }
  // The present state goes into the history first, so that a forced undo
  // can itself be undone.
  std::string saved;
  // An undo with nothing to lose saves no entry. A forced undo of B in the history A, B saves C
  // and then drops B, leaving A, C. With backups off, saved stays empty and the clean-up below is
  // skipped.
  if (!since.empty() && !ctx.noBackup) saved = saveEntry(ctx, ctx.commandLine, plan.touched);
  bool applied = false;
  try {
    applied = applyUndo(plan, "undo " + what(last));
  } catch (...) {
    if (!saved.empty()) dropEntry(ctx, saved);  // nothing was changed
    throw;
  }
  // False means the keys moved between planning and applying, so the entry saved above describes
  // no change and goes again.
  if (!applied) {
    if (!saved.empty()) dropEntry(ctx, saved);
    throw ToolError("undo: another program changed the keys of " + what(last) +
                    " while the undo ran; nothing was changed (run undo again to see what "
                    "changed)");
  }
  // Dropped by name, and only after success: a failed undo keeps its saved state, and an entry
  // just added by saveEntry is not hit.
  dropEntry(ctx, last.name);
  if (ctx.json) {
    Json keys = Json::array();
    for (const KeyState& k : last.keys) keys.push_back(k.path);
    // "forced" tells whether later changes were overwritten, so --force with nothing changed since
    // still gives false.
    printJson(std::cout, {{"undone", last.command},
                          {"time", last.time},
                          {"keys", keys},
                          {"forced", !since.empty()}});
    return;
  }
  const size_t n = last.keys.size();
  std::cout << "restored "
            << (n == 1 ? escaped(last.keys.front().path) + " as it was"
                       : std::to_string(n) + " keys as they were")
            << " before " << what(last) << '\n';
}

}  // namespace

void addHistoryCommands(CLI::App& app, Context& ctx) {
  CLI::App* history = app.add_subcommand(
      "history",
      "List what the last commands changed, oldest first: each change saved with every key it "
      "touched as it was before and after (the last " +
          std::to_string(kHistoryKept) + " are kept)");
  ctx.on(history, [&ctx] { listHistory(ctx); });

  // Shared with the callback, which runs after this function has returned.
  auto a = std::make_shared<UndoArgs>();
  CLI::App* undoCmd = app.add_subcommand(
      "undo",
      "Put the keys the last saved change touched back as they were, in one atomic step, and "
      "drop it from the history; refused, naming them, when a key changed since");
  undoCmd->add_flag("--force", a->force,
                    "Put them back even when they changed since (the present state is saved to "
                    "the history first)");
  undoCmd->add_flag("--dry-run", a->dryRun,
                    "Print the changes the undo would make (as diff prints them) and change "
                    "nothing; exit 1 when there are any");
  ctx.on(undoCmd, [&ctx, a] { undo(ctx, *a); });
}

}  // namespace tolvane::tool
