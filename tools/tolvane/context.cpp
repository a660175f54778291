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
  std::string path;
  require(admin::locateHive(&path));
  return path;
}

void Context::throwIfHiveDamaged(int32_t code) const {
  if (!causeKnown_) {
    causeKnown_ = true;
    const std::string path = admin::hiveLocation();
    if (!path.empty()) cause_ = admin::storageCause(path);
  }
  if (!cause_.empty())
    throw ToolError(cause_ + " (" + codeName(code) + ", " + std::to_string(code) + ")", code);
}

}  // namespace tolvane::tool
