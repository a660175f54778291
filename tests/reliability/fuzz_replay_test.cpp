// The fuzz targets in the unit-test program: every seed of fuzz/corpus/ and
// every input a fuzzer ever found a fault with (fuzz/regressions/, one file
// per finding) runs through the same target code, so that each stays
// checked in every build, and under the sanitizers in the sanitizer build.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "reliability/hive_check.h"

namespace tolvane::reliability {
namespace {

void failTest(const std::string& what) {
  ADD_FAILURE() << what;
}

struct Target {
  const char* name;
  int (*run)(const uint8_t*, size_t);
};

class FuzzReplay : public testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EverySeedAndEveryFindingKeepsEveryPromise) {
  const auto previous = fuzz::setFailureHandler(&failTest);
  int inputs = 0;
  for (const char* folder : {"corpus", "regressions"}) {
    const std::filesystem::path dir =
        std::filesystem::path(TOLVANE_FUZZ_DIR) / folder / GetParam().name;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      SCOPED_TRACE(entry.path().string());
      const std::string bytes = fileBytes(entry.path().string());
      GetParam().run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++inputs;
    }
  }
  fuzz::setFailureHandler(previous);
  EXPECT_GT(inputs, 0) << "no seeds for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, FuzzReplay,
                         testing::Values(Target{"install_conduit", &fuzz::installConduit},
                                         Target{"export_sequence", &fuzz::exportSequence},
                                         Target{"registry_file", &fuzz::registryFile}),
                         [](const testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tolvane::reliability

#endif  // !_WIN32
