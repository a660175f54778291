// Starting a test's child program on a hive of its own.
#if !defined(_WIN32)
#include "support/spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace tolvane::test {

pid_t spawnOnHive(const std::string& program, const std::vector<std::string>& args,
                  const std::string& hive, int* out, int fd3) {
  *out = -1;
  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> env = {"TOLVANE_HIVE=" + hive};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TOLVANE_HIVE=", 13) != 0) env.emplace_back(*e);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp, envp;
  for (std::string& a : argv) argp.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argp.push_back(nullptr);
  envp.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    // dup2 onto the same number keeps close-on-exec: clear it then.
    if (fd3 == 3)
      fcntl(3, F_SETFD, 0);
    else if (fd3 >= 0)
      dup2(fd3, 3);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  *out = fds[0];
  return pid;
}

}  // namespace tolvane::test
#endif
