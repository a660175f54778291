// fork/exec of the tool with both output streams captured through pipes.
#include "tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tolvane::tooltest {

std::string RunResult::errLine() const {
  std::string line = err;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

namespace {

// The environment and argument vector of a run, kept alive with their
// strings.
struct Exec {
  std::vector<std::string> envStrings, argStrings;
  std::vector<char*> envp, argv;
};

void prepare(Exec* x, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!env.count(name)) x->envStrings.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (!value.empty()) x->envStrings.push_back(name + "=" + value);
  }
  x->argStrings.push_back(TOLVANE_TOOL);
  x->argStrings.insert(x->argStrings.end(), args.begin(), args.end());
  for (auto& s : x->envStrings) x->envp.push_back(s.data());
  x->envp.push_back(nullptr);
  for (auto& a : x->argStrings) x->argv.push_back(a.data());
  x->argv.push_back(nullptr);
}

}  // namespace

RunResult runTool(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string* input) {
  // The input in an unlinked temporary file, read from its start.
  int inputFd = -1;
  if (input) {
    char name[] = "/tmp/tolvane-input-XXXXXX";
    inputFd = mkstemp(name);
    if (inputFd < 0) throw std::runtime_error("mkstemp failed");
    unlink(name);
    if (write(inputFd, input->data(), input->size()) != static_cast<ssize_t>(input->size()) ||
        lseek(inputFd, 0, SEEK_SET) != 0)
      throw std::runtime_error("cannot write the input file");
  }
  Exec x;
  prepare(&x, args, env);
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = inputFd >= 0 ? inputFd : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    execve(x.argv[0], x.argv.data(), x.envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (inputFd >= 0) close(inputFd);
  RunResult r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace tolvane::tooltest

namespace tolvane::tooltest {

RunningTool::RunningTool(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
  Exec x;
  prepare(&x, args, env);
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    execve(x.argv[0], x.argv.data(), x.envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
}

RunningTool::~RunningTool() {
  if (pid_ > 0) stop(SIGKILL);
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void RunningTool::readSome(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return;
  std::string* sinks[2] = {&out_, &err_};
  int* fdsOwned[2] = {&outFd_, &errFd_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    const ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      sinks[i]->append(buf, static_cast<size_t>(n));
    } else {
      close(fds[i].fd);
      *fdsOwned[i] = -1;
    }
  }
}

bool RunningTool::waitFor(const std::string& text, int timeoutMs, bool fromErr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string& sink = fromErr ? err_ : out_;
  for (;;) {
    // Only whole lines count.
    const size_t at = sink.find(text);
    if (at != std::string::npos && sink.find('\n', at) != std::string::npos) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    readSome(static_cast<int>(left.count()));
  }
}

int RunningTool::stop(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  for (int i = 0; i < 10; ++i) readSome(10);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tolvane::tooltest
