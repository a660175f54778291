// The default configuration restore behind TvRestoreWyncrestSettings.
#pragma once

#include <cstdint>

#include "manager/config_manager.h"

namespace tolvane::defaults {

// Writes the default configuration (default_tables.h) through the manager's
// operations (those the exports run); it opens no registry key itself. reset: the default
// registrations are removed and installed anew and every default setting is written. Otherwise
// (fill-in) nothing is removed, a default registration is installed only when its creator is not
// registered yet, and a setting is written only where the stored one is missing, unreadable within
// its buffer, or empty (numbers: missing or equal to the table's `missing`).
//
// Results of single steps are not examined, except that an install that
// fails skips its row's values. Returns 0. The caller runs it inside one
// atomic unit (REQUIRES: inside registry::runAtomic), so a storage failure
// anywhere, or a removal of reset that cannot delete a key (which fails the
// unit), rolls the whole restore back and the unit reports it.
//
// Process services: when the current directory cannot be fetched, the core
// path is not written (a stored one stays as it is, in either mode). When
// the library's own path cannot be fetched, the sync manager and tutorial
// programs are written as their bare file names.
int32_t restoreDefaults(manager::ConfigManager& manager, bool reset);

}  // namespace tolvane::defaults
