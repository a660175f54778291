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

namespace tolvane::tool {

namespace {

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

void addKey(RawTree* tree, const std::string& path,
            const std::optional<std::vector<RawValue>>& values) {
  if (values) tree->push_back({path, *values});
}

// What undoing an entry involves: the keys it touched and, below each key
// it would remove, every key there now; for each, the state the entry left
// (expected), the state now and the state to put back (target).
struct UndoPlan {
  RawTree expected, current, target;
  std::vector<admin::Change> changes;
  std::vector<KeyState> touched;  // current -> target, for the entry --force saves
};

UndoPlan planUndo(const HistoryEntry& entry) {
  UndoPlan plan;
  std::map<std::string, bool> seen;  // folded paths
  for (const KeyState& k : entry.keys) seen[foldedName(k.path)] = true;
  for (const KeyState& k : entry.keys) {
    const RawTree now = readTree(k.path);
    const bool present = !now.empty() && foldedName(now.front().path) == foldedName(k.path);
    addKey(&plan.expected, k.path, k.after);
    if (present) plan.current.push_back(now.front());
    addKey(&plan.target, k.path, k.before);
    if (k.before) continue;
    // A key removed takes everything below it along: what is there now and
    // not in the entry was added since.
    for (size_t i = 1; i < now.size(); ++i) {
      if (seen.count(foldedName(now[i].path))) continue;
      seen[foldedName(now[i].path)] = true;
      plan.current.push_back(now[i]);
    }
  }
  plan.touched = changedKeys(plan.current, plan.target);
  // Removals first, then the keys to put back, parents first.
  std::vector<const RawKey*> keep;
  for (const RawKey& k : plan.target) keep.push_back(&k);
  std::sort(keep.begin(), keep.end(),
            [](const RawKey* a, const RawKey* b) { return a->path.size() < b->path.size(); });
  for (const KeyState& k : entry.keys) {
    if (!k.before) plan.changes.push_back({admin::Change::Kind::kDeleteTree, 0, k.path, {}, 0, {}});
  }
  std::map<std::string, const RawKey*> currentByPath;
  for (const RawKey& k : plan.current) currentByPath[foldedName(k.path)] = &k;
  for (const RawKey* k : keep) {
    plan.changes.push_back({admin::Change::Kind::kCreateKey, 0, k->path, {}, 0, {}});
    const auto now = currentByPath.find(foldedName(k->path));
    if (now != currentByPath.end()) {
      for (const RawValue& v : now->second->values)
        plan.changes.push_back({admin::Change::Kind::kDeleteValue, 0, k->path, v.name, 0, {}});
    }
    for (const RawValue& v : k->values)
      plan.changes.push_back({admin::Change::Kind::kSetValue, 0, k->path, v.name, v.type, v.data});
  }
  return plan;
}

struct UndoArgs {
  bool force = false, dryRun = false;
};

std::string what(const HistoryEntry& e) {
  return "\"" + escaped(e.command) + "\" (" + e.time + ")";
}

void undo(Context& ctx, const UndoArgs& args) {
  const std::vector<HistoryEntry> entries = historyEntries(ctx);
  if (entries.empty()) {
    throw ToolError("undo: nothing to undo; the history " + historyFolder(ctx) + " is empty");
  }
  const HistoryEntry& last = entries.back();
  const UndoPlan plan = planUndo(last);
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
  const std::vector<Change> changes = compareTrees(plan.current, plan.target);
  if (args.dryRun) {
    printChanges(std::cout, changes, ctx.json);
    if (!changes.empty()) ctx.status = 1;
    return;
  }
  // The present state goes into the history first, so that a forced undo
  // can itself be undone.
  if (!since.empty() && !ctx.noBackup) saveEntry(ctx, ctx.commandLine, plan.touched);
  int line = 0;
  check(admin::applyChanges(plan.changes, &line), "undo " + what(last));
  dropEntry(ctx, last);
  if (ctx.json) {
    Json keys = Json::array();
    for (const KeyState& k : last.keys) keys.push_back(k.path);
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
