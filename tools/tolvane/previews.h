// The dry runs: the changes a command would make, printed as diff prints
// them, with nothing written to the hive.
#pragma once

#include <string>

#include "context.h"
#include "raw_hive.h"

namespace tolvane::tool {

// What importing the registry file would change in the hive in use.
void printImportPreview(const Context& ctx, const std::string& bytes, const std::string& name,
                        const FileReading& reading);

// What `restore` (`reset`: --reset) would change in the product key.
void printRestorePreview(const Context& ctx, bool reset);

}  // namespace tolvane::tool
