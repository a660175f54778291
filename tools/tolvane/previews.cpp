// Dry runs of import and restore, computed on copies of the hive's tree.
#include "previews.h"

#include <iostream>

#include "listed_keys.h"
#include "raw_hive.h"
#include "tree_diff.h"

namespace tolvane::tool {

namespace {

void printPreview(Context& ctx, const std::vector<Change>& changes) {
  printChanges(std::cout, changes, ctx.json);
  ctx.status = changes.empty() ? 0 : 1;
}

}  // namespace

void printImportPreview(Context& ctx, const std::string& bytes, const std::string& name,
                        const FileReading& reading) {
  const RawTree before = readTree("");
  printPreview(ctx, compareTrees(before, applyRegistryFile(before, bytes, name, reading)));
}

void printRestorePreview(Context& ctx, bool reset) {
  const RawTree before = readTree(productKeyPath());
  printPreview(ctx, compareTrees(before, restoredTree(before, reset, productKeyPath())));
}

}  // namespace tolvane::tool
