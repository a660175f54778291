// The shared context: dispatch, the hive path and the damaged-hive test.
#include "context.h"

#include <tolvane/tolvane.h>

#include <cstdlib>

#include "errors.h"
#include "hive_probe.h"
#include "platform/posix/sqlite_hive.h"

namespace tolvane::tool {

std::function<void()> Context::chosen(const CLI::App& app) const {
  std::function<void()> action;
  const CLI::App* level = &app;
  for (;;) {
    auto found = actions_.find(level);
    if (found != actions_.end()) action = found->second;
    const std::vector<CLI::App*> given = level->get_subcommands();
    if (given.empty()) return action;
    level = given.front();
  }
}

void Context::applyHive() const {
  if (!hiveOption.empty()) ::setenv("TOLVANE_HIVE", hiveOption.c_str(), 1);
}

std::string Context::hivePath() const {
  std::string path = platform::defaultHivePath();
  if (path.empty()) {
    throw ToolError("no hive path: set TOLVANE_HIVE, XDG_CONFIG_HOME or HOME, or give --hive");
  }
  return path;
}

void Context::throwIfHiveDamaged(int32_t code) const {
  if (hiveSound_ < 0) {
    std::string path = platform::defaultHivePath();
    hiveSound_ = path.empty() || !fileExists(path) || databaseProblems(path).empty() ? 1 : 0;
  }
  if (hiveSound_ == 0) {
    throw ToolError(
        damagedHiveLine(hivePath()) + " (" + codeName(code) + ", " + std::to_string(code) + ")",
        code);
  }
}

}  // namespace tolvane::tool
