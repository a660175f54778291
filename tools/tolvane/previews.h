// The dry runs: the changes a command would make, printed as diff prints
// them, with nothing written to the hive.
#pragma once

#include <string>

#include "context.h"
#include "raw_hive.h"

namespace tolvane::tool {

// Each prints, as diff does, and sets ctx.status as diff would: 1 when the
// command would change something, 0 when it would change nothing.

// What importing the registry file would change in the hive in use.
void printImportPreview(Context& ctx, const std::string& bytes, const std::string& name,
                        const FileReading& reading);

// What `restore` (`reset`: --reset) would change in the product key.
void printRestorePreview(Context& ctx, bool reset);

}  // namespace tolvane::tool
