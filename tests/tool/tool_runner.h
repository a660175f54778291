// Runs the built tolvane program as a separate process, as a user would,
// and captures what it prints and how it exits.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tolvane::tooltest {

struct RunResult {
  int status = -1;  // exit status; 128 + signal number when killed
  std::string out;  // standard output
  std::string err;  // standard error

  // The standard error without its final newline.
  std::string errLine() const;
};

// Runs the tool with `args`, the current environment changed by `env` (an
// empty value removes the variable), and stdin from /dev/null, or reading
// `input` when it is given.
RunResult runTool(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {},
                  const std::string* input = nullptr);

}  // namespace tolvane::tooltest
