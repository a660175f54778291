// fork/exec of the tool with both output streams captured through pipes.
#include "tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tolvane::tooltest {

std::string RunResult::errLine() const {
  std::string line = err;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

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
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!env.count(name)) envStrings.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (!value.empty()) envStrings.push_back(name + "=" + value);
  }
  std::vector<char*> envp, argv;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = TOLVANE_TOOL;
  argv.push_back(program.data());
  std::vector<std::string> argCopies = args;
  for (auto& a : argCopies) argv.push_back(a.data());
  argv.push_back(nullptr);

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
    execve(program.c_str(), argv.data(), envp.data());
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
