// Dry runs of import and restore, computed on copies of the hive's tree.
#include "previews.h"

#include <iostream>

#include "listed_keys.h"
#include "raw_hive.h"
#include "tree_diff.h"

namespace tolvane::tool {

void printImportPreview(const Context& ctx, const std::string& bytes, const std::string& name,
                        const FileReading& reading) {
  const RawTree before = readTree("");
  printChanges(std::cout, compareTrees(before, applyRegistryFile(before, bytes, name, reading)),
               ctx.json);
}

void printRestorePreview(const Context& ctx, bool reset) {
  const RawTree before = readTree(productKeyPath());
  printChanges(std::cout, compareTrees(before, restoredTree(before, reset, productKeyPath())),
               ctx.json);
}

}  // namespace tolvane::tool
