// Fuzz target: registry files of any bytes, parsed and imported into a
// fresh in-memory registry. A file that does not parse is refused as
// malformed and changes nothing; one that parses imports; and whatever it
// made exports to a text (in both formats) that parses and imports into
// another fresh registry as exactly the same tree. Passing over bad lines,
// only a bad header refuses a file, and a file without bad lines passes
// over none.
#include <tolvane/tolvane.h>

#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "regfile/regfile.h"

namespace tolvane::fuzz {

namespace {

// Export, import elsewhere, export again: the same text.
void checkRoundTrip(regfile::Format format) {
  std::string text;
  const int32_t exported = regfile::exportTree("", format, &text);
  if (exported == regfile::kUnrepresentableKey) return;
  TOLVANE_FUZZ_CHECK(exported == 0, "export gave " + std::to_string(exported));
  TOLVANE_FUZZ_CHECK(regfile::parse(text, nullptr, nullptr), "an exported text does not parse");
  FreshRegistry other;
  regfile::Problem problem;
  const int32_t imported = regfile::importText(text, &problem);
  TOLVANE_FUZZ_CHECK(imported == 0, "re-import gave " + std::to_string(imported) + " at line " +
                                        std::to_string(problem.line) + ": " + problem.message);
  std::string again;
  TOLVANE_FUZZ_CHECK(regfile::exportTree("", format, &again) == 0, "second export");
  TOLVANE_FUZZ_CHECK(again == text, "export, import, export changed the text");
}

}  // namespace

int registryFile(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<regfile::Operation> ops;
  regfile::Problem parseProblem;
  const bool parsed = regfile::parse(bytes, &ops, &parseProblem);

  regfile::Options skip;
  skip.skipBadLines = true;
  std::vector<regfile::Problem> skipped;
  regfile::Problem skipProblem;
  const bool skipParsed = regfile::parse(bytes, skip, nullptr, &skipProblem, &skipped);
  TOLVANE_FUZZ_CHECK(skipParsed || skipProblem.line == 1,
                     "passing over bad lines refused line " + std::to_string(skipProblem.line));
  TOLVANE_FUZZ_CHECK(!parsed || (skipParsed && skipped.empty()),
                     "a file without bad lines had lines passed over");
  for (const regfile::Problem& p : skipped)
    TOLVANE_FUZZ_CHECK(p.line >= 2 && !p.message.empty(), "a passed-over line without its place");

  FreshRegistry registry;
  regfile::Problem importProblem;
  const int32_t rc = regfile::importText(bytes, &importProblem);
  TOLVANE_FUZZ_CHECK(registry.get().openHandles() == 0, "a key was left open");
  if (!parsed) {
    TOLVANE_FUZZ_CHECK(rc == regfile::kMalformedFile,
                       "an unparsable file imported with " + std::to_string(rc));
    TOLVANE_FUZZ_CHECK(importProblem.line == parseProblem.line, "the two problems differ");
    TOLVANE_FUZZ_CHECK(registry.get().tree().root()->children.empty() &&
                           registry.get().tree().root()->values.empty(),
                       "a malformed file changed the registry");
    return 0;
  }
  TOLVANE_FUZZ_CHECK(rc == 0, "a parsed file failed to import: " + std::to_string(rc));
  checkRoundTrip(regfile::Format::kRegedit4);
  checkRoundTrip(regfile::Format::kRegedit5);
  return 0;
}

}  // namespace tolvane::fuzz
