// The restore, run through the library's export, and what it changed: the
// registrations and desktop modules it installed, rewrote or kept, and the
// settings it wrote, found by comparing the product key before and after.
#pragma once

#include <string>

namespace tolvane::tool {

struct FamilyCounts {
  int installed = 0;  // creators that were not listed before
  int rewritten = 0;  // listed before, with values that differ now
  int kept = 0;       // listed before and after, their values the same
  int removed = 0;    // listed before, not after
};

struct RestoreReport {
  bool changed = false;  // anything at all under the product key
  FamilyCounts conduits, modules;
  int settingsWritten = 0;  // values added or changed outside registrations and modules

  // "installed 2, kept 5 conduit registrations; installed 4 desktop modules;
  // wrote 3 settings", or, when nothing changed, "nothing to fill in" (for a
  // reset: "nothing to reset: ...").
  std::string line(bool reset) const;
};

// Runs TvRestoreWyncrestSettings (`reset`: 1) and reports what it changed.
RestoreReport runRestore(bool reset);

}  // namespace tolvane::tool
