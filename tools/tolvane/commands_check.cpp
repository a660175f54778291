// `tolvane check`: the configuration as the system sees it. Reports, one
// line each with the key and what to do, every registration or desktop
// module that no call can see or name, every creator under several keys,
// every key named like a registration that is none, and every value beyond
// what the library's reads give back. Changes nothing.
#include <iostream>

#include "commands.h"
#include "config_check.h"
#include "errors.h"
#include "listed_keys.h"
#include "output.h"

namespace tolvane::tool {

namespace {

void checkConfiguration(const Context& ctx) {
  const std::string hive = ctx.hivePath();
  // A hive that does not exist holds no configuration; it is not made here.
  const std::vector<Finding> findings =
      admin::fileExists(hive) ? findProblems(readSnapshot()) : std::vector<Finding>{};
  if (ctx.json) {
    Json problems = Json::array();
    for (const Finding& f : findings) {
      problems.push_back({{"key", f.key},
                          {"path", productKeyPath() + "\\" + f.key},
                          {"problem", f.kind},
                          {"message", f.problem},
                          {"advice", f.advice}});
    }
    printJson(std::cout, {{"hive", hive}, {"problems", problems}});
  } else if (findings.empty()) {
    std::cout << "ok: every registration, desktop module and setting is seen and read whole by "
                 "the library\n";
  } else {
    for (const Finding& f : findings) {
      std::cout << escaped(f.key + ": " + f.problem + "; " + f.advice) << '\n';
    }
  }
  if (!findings.empty()) {
    throw ToolError("check: " + std::to_string(findings.size()) + " problem" +
                    (findings.size() == 1 ? "" : "s") + " in the configuration of " + hive);
  }
}

}  // namespace

void addCheckCommand(CLI::App& app, Context& ctx) {
  CLI::App* cmd = app.add_subcommand(
      "check",
      "Check the configuration as the library sees it: registrations and desktop modules no "
      "call can see or name, creators under several keys, keys named like registrations "
      "that are none, values too long for the library's reads; changes nothing, exits 1 on "
      "any problem (hive check looks at the file itself)");
  ctx.on(cmd, [&ctx] { checkConfiguration(ctx); });
}

}  // namespace tolvane::tool
