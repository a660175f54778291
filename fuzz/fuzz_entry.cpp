// libFuzzer's entry point for one target, chosen at build time with
// TOLVANE_FUZZ_TARGET (installConduit, exportSequence or registryFile).
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tolvane::fuzz::TOLVANE_FUZZ_TARGET(data, size);
}
