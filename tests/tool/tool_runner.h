// Runs the built tolvane program as a separate process, as a user would,
// and captures what it prints and how it exits.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::test {
class Process;
}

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

// runTool through /bin/sh with `redirect` applied to the tool (for example
// ">/dev/full" or "<&-"); standard error is captured, standard output only
// when the redirect leaves it alone.
RunResult runToolRedirected(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env,
                            const std::string& redirect);

// The tool running in the background (a watcher), its output read as it
// comes.
class RunningTool {
 public:
  RunningTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  ~RunningTool();  // kills the process when it still runs
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // Reads until standard output (`fromErr`: standard error) holds a line
  // containing `text` or `timeoutMs` pass; true when it came.
  bool waitFor(const std::string& text, int timeoutMs, bool fromErr = false);
  // Sends the signal and waits for the exit; the exit status as RunResult's.
  int stop(int signal);

  const std::string& out() const;
  const std::string& err() const;

 private:
  std::unique_ptr<test::Process> process_;
};

}  // namespace tolvane::tooltest
