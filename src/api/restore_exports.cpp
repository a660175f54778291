// The default-restore export: the whole restore as one atomic unit.
#include <tolvane/tolvane.h>

#include "api/export_call.h"
#include "defaults/restore.h"

extern "C" {

// The exports the restore calls join the unit this call opens: other
// processes see the configuration before the restore or after it, never in
// between, and a storage failure anywhere leaves it as it was and is
// returned as the failing registry function's code.
TVEXPORT int32_t TVAPI TvRestoreWyncrestSettings(int32_t mode) {
  return tolvane::api::exportCall([&](tolvane::manager::ConfigManager& m) {
    return tolvane::defaults::restoreDefaults(m, mode != 0);
  });
}

}  // extern "C"
