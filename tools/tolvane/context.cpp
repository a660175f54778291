// The shared context: dispatch, the hive path and the damaged-hive test.
#include "context.h"

#include <tolvane/tolvane.h>

#include <cstdlib>

#include "admin/hive_admin.h"
#include "errors.h"

namespace tolvane::tool {

std::function<void()> Context::chosen(const CLI::App& app) const {
  std::function<void()> action;
  const CLI::App* level = &app;
  for (;;) {
    auto found = actions_.find(level);
    // A deeper action replaces one found higher up; a level without one leaves the earlier choice
    // standing.
    if (found != actions_.end()) action = found->second;
    const std::vector<CLI::App*> given = level->get_subcommands();
    if (given.empty()) return action;
    level = given.front();
  }
}

namespace {

// An empty text is blank too, since the search finds nothing in it.
bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

}  // namespace

std::string Context::blankHiveProblem(int argc, const char* const* argv, bool* usage) {
  *usage = true;
  bool given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // What follows "--" is not an option, even if it reads "--hive".
    if (a == "--") break;
    std::string value;
    if (a == "--hive") {
      if (i + 1 >= argc) break;  // the parser reports the missing value
      // Stepping over the value keeps it from being read as an option itself.
      value = argv[++i];
    } else if (a.rfind("--hive=", 0) == 0) {
      value = a.substr(7);
    } else {
      continue;
    }
    if (blank(value))
      return "tolvane: --hive: the hive path is empty; name a hive file (see tolvane --help)";
    given = true;
  }
  const char* env = std::getenv("TOLVANE_HIVE");
  // The variable counts only when no --hive was given, as applyHive would overwrite it.
  if (!given && env && blank(env)) {
    *usage = false;
    return "tolvane: TOLVANE_HIVE is set but empty; unset it or name a hive file in it";
  }
  return {};
}

void Context::applyHive() const {
  if (!hiveOption.empty()) ::setenv("TOLVANE_HIVE", hiveOption.c_str(), 1);
}

std::string Context::hivePath() const {
  std::string path;
  require(admin::locateHive(&path));
  return path;
}

void Context::throwIfHiveDamaged(int32_t code) const {
  // The answer is kept even when it is empty, so later failures return without another look at the
  // hive.
  if (!causeKnown_) {
    causeKnown_ = true;
    std::string path;
    const admin::Status located = admin::locateHive(&path);
    // When no path can be made, the reason for that becomes the cause.
    cause_ = located.ok() ? admin::storageCause(path) : located.reason;
  }
  if (!cause_.empty())
    throw ToolError(cause_ + " (" + codeName(code) + ", " + std::to_string(code) + ")", code);
}

}  // namespace tolvane::tool
