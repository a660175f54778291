// The tool started through the tests' spawn helper, both output streams
// captured.
#include "tool_runner.h"

#include <chrono>
#include <csignal>
#include <stdexcept>

#include "support/spawn.h"

namespace tolvane::tooltest {

// Starts the tool in three ways from one launch description. toolLaunch sets the program,
// arguments, environment and the capture of standard error; runTool and runToolRedirected hand it
// to finished, which waits for the end and moves the outcome into a RunResult. RunningTool keeps
// the process instead, and waitFor and stop read more of its output as they go.
std::string RunResult::errLine() const {
  std::string line = err;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

namespace {

test::Launch toolLaunch(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env) {
  test::Launch l;
  l.program = TOLVANE_TOOL;
  l.args = args;
  l.env = env;
  l.captureErr = true;
  return l;
}

RunResult finished(const test::Launch& l) {
  test::Finished f = test::runToEnd(l);
  RunResult r;
  r.status = f.status;
  r.out = std::move(f.out);
  r.err = std::move(f.err);
  return r;
}

}  // namespace

RunResult runTool(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string* input) {
  test::Launch l = toolLaunch(args, env);
  if (input) l.input = *input;
  return finished(l);
}

RunResult runToolRedirected(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env,
                            const std::string& redirect) {
  // After -c, sh takes the operand behind the script as $0 and the rest as $@, so the arguments
  // reach the tool unsplit and only `redirect` is read as shell text. exec puts the tool in the
  // shell's place, so the exit status is the tool's own.
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" " + redirect, TOLVANE_TOOL};
  shell.insert(shell.end(), args.begin(), args.end());
  test::Launch l = toolLaunch(shell, env);
  l.program = "/bin/sh";
  return finished(l);
}

RunningTool::RunningTool(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env)
    : process_(std::make_unique<test::Process>(toolLaunch(args, env))) {
  if (!process_->started()) throw std::runtime_error("cannot start the tool");
}

RunningTool::~RunningTool() = default;

const std::string& RunningTool::out() const {
  return process_->out();
}

const std::string& RunningTool::err() const {
  return process_->err();
}

bool RunningTool::waitFor(const std::string& text, int timeoutMs, bool fromErr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string& sink = fromErr ? process_->err() : process_->out();
  // Only whole lines count.
  const auto came = [&] {
    const size_t at = sink.find(text);
    return at != std::string::npos && sink.find('\n', at) != std::string::npos;
  };
  while (!came()) {
    // Taken anew each round from one deadline, so output without the text cannot prolong the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The last read may still have completed the line, hence one more look.
    if (!process_->readOutput(static_cast<int>(left.count()))) return came();
  }
  return true;
}

int RunningTool::stop(int signal) {
  process_->signal(signal);
  const int status = process_->wait();
  // Output written just before the exit can still be unread, so a few short reads collect it.
  for (int i = 0; i < 10; ++i) process_->readOutput(10);
  return status;
}

}  // namespace tolvane::tooltest
