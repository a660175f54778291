// `tolvane diff A B`: the keys and values that differ between two hives,
// registry files or the default configuration; exit 0 when equal, 1 when
// different, 2 when a side cannot be read.
#include <fcntl.h>

#include <iostream>
#include <memory>

#include "commands.h"
#include "errors.h"
#include "file_io.h"
#include "key_path.h"
#include "listed_keys.h"
#include "raw_hive.h"
#include "tree_diff.h"

namespace tolvane::tool {

namespace {

struct DiffArgs {
  std::string from, to;
  std::string key;
};

// One side: "defaults", "current" (the hive in use), "-" (a registry file on
// standard input), a hive file or a registry file.
RawTree side(const std::string& which, const std::string& key) {
  if (which == "defaults") return restoredTree({}, true, key);
  if (which == "current") return readTree(key);
  if (which != "-" && looksLikeHive(which)) return readHiveFile(which, key);
  const std::string name = which == "-" ? "(standard input)" : which;
  if (which == "-" && ::fcntl(0, F_GETFD) < 0)
    throw ToolError("standard input is closed: pipe a registry file in or name one");
  const std::string bytes = readWholeFile(which);
  if (bytes.empty()) throw ToolError(name + " is empty: it is neither a hive nor a registry file");
  return readRegistryFile(bytes, name, key, FileReading{});
}

}  // namespace

void addDiffCommand(CLI::App& app, Context& ctx) {
  auto a = std::make_shared<DiffArgs>();
  CLI::App* diff = app.add_subcommand(
      "diff",
      "Print the keys and values added, removed and changed from A to B, each a hive file, a "
      "registry file (- for standard input), \"current\" (the hive in use) or \"defaults\" (the "
      "configuration restore --reset writes on an empty hive); exits 0 when they are equal, 1 "
      "when they differ, 2 on trouble");
  diff->add_option("A", a->from, "The side to compare from")->required();
  diff->add_option("B", a->to, "The side to compare to")->required();
  diff->add_option("--key", a->key,
                   "Compare only this key and what is below it (default "
                   "Software\\Tarvenco\\Quendel; \"\" for the whole of HKEY_CURRENT_USER)");
  ctx.on(diff, [&ctx, a, diff] {
    ctx.failedStatus = 2;
    const bool keyGiven = diff->count("--key") > 0;
    const std::string key = keyGiven ? relativeKeyPath(a->key) : productKeyPath();
    const RawTree from = side(a->from, key), to = side(a->to, key);
    // A key given that neither side holds is a mistyped one, not an equality.
    if (keyGiven && !key.empty() && from.empty() && to.empty())
      throw ToolError(noSuchKeyLine(key, "either " + a->from + " or " + a->to));
    const std::vector<Change> changes = compareTrees(from, to);
    printChanges(std::cout, changes, ctx.json);
    ctx.status = changes.empty() ? 0 : 1;
  });
}

}  // namespace tolvane::tool
