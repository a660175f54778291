// Which tier of the test command runs: the default, budgeted one, or the
// full one (scripts/run-tests --full, TOLVANE_TEST_TIER=full), where the
// tests that can run longer (more rounds, every fault point) do.
#pragma once

#include <cstdlib>
#include <cstring>

namespace tolvane::reliability {

inline bool fullTestTier() {
  const char* tier = std::getenv("TOLVANE_TEST_TIER");
  return tier && std::strcmp(tier, "full") == 0;
}

}  // namespace tolvane::reliability
