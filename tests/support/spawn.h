// Starting a test's child processes (POSIX): a program of the build run with
// its arguments, a changed environment and chosen standard streams, its
// output captured through pipes; and a piece of the test run in a forked
// copy of the test process. Header-only, so that every test program can use
// it without building it.
#pragma once

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tolvane::test {

// How a child program is started.
struct Launch {
  std::string program;            // a path, not looked up on PATH
  std::vector<std::string> args;  // after argv[0], which is `program`
  // Changes to this process's environment: a variable given an empty value
  // is removed.
  std::map<std::string, std::string> env;
  // Standard input: this process's own when `keepInput`; otherwise `input`
  // (read from an unlinked file, from its start) or, without it, /dev/null.
  bool keepInput = false;
  std::optional<std::string> input;
  // Standard output always goes into a pipe; standard error into one of its
  // own when `captureErr`, otherwise it is this process's.
  bool captureErr = false;
  // When not negative, becomes the child's descriptor 3.
  int fd3 = -1;
};

// `program` with `args` on the hive file `hive` (TOLVANE_HIVE), with this
// process's standard input and error; `fd3` as in Launch.
inline Launch onHive(const std::string& program, const std::vector<std::string>& args,
                     const std::string& hive, int fd3 = -1) {
  Launch l;
  l.program = program;
  l.args = args;
  l.env = {{"TOLVANE_HIVE", hive}};
  l.keepInput = true;
  l.fd3 = fd3;
  return l;
}

// The exit status of a wait status: the code of an ordinary exit, 128 + the
// signal number when a signal ended the process, -1 otherwise.
inline int exitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// Waits for `pid` (again after an interrupting signal); its exit status as
// exitStatus gives it, -1 when it cannot be waited for.
inline int reap(pid_t pid) {
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return got == pid ? exitStatus(status) : -1;
}

// One child program. It is killed (SIGKILL) and reaped when the object goes
// while it still runs; the pipes' read ends are closed with the object.
class Process {
 public:
  // Starts the child; started() is false when it could not be.
  explicit Process(const Launch& launch) { start(launch); }
  ~Process() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    for (int fd : {out_, err_})
      if (fd >= 0) close(fd);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The read ends of the output pipes (close-on-exec, blocking): -1 for a
  // stream not captured or already at its end in readOutput.
  int outFd() const { return out_; }
  int errFd() const { return err_; }

  // Sends `signal` unless the child was already reaped.
  void signal(int signal) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
  }
  // Waits for the child once; later calls give the same status. The exit
  // status as exitStatus gives it; -1 when the child was never started.
  int wait() {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
      status_ = reap(pid_);
      reaped_ = true;
    }
    return status_;
  }

  // Waits up to `timeoutMs` (negative: without limit) for output on the
  // open pipes, then appends one read of each ready pipe to out() or err();
  // a pipe found at its end is closed. False once no pipe is open.
  bool readOutput(int timeoutMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) return false;
    if (poll(fds, 2, timeoutMs) <= 0) return true;
    int* owned[2] = {&out_, &err_};
    std::string* sinks[2] = {&outText_, &errText_};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        *owned[i] = -1;
      }
    }
    return out_ >= 0 || err_ >= 0;
  }
  // What readOutput has read so far.
  std::string& out() { return outText_; }
  std::string& err() { return errText_; }

 private:
  void start(const Launch& launch) {
    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!launch.env.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : launch.env)
      if (!value.empty()) env.push_back(name + "=" + value);
    std::vector<std::string> argv = {launch.program};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argp.push_back(nullptr);
    envp.push_back(nullptr);

    const int in = launch.keepInput ? -1 : openInput(launch.input);
    if (!launch.keepInput && in < 0) return;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    const bool piped =
        pipe2(outPipe, O_CLOEXEC) == 0 && (!launch.captureErr || pipe2(errPipe, O_CLOEXEC) == 0);
    const int fd3 = launch.fd3;
    std::fflush(nullptr);
    const pid_t pid = piped ? fork() : -1;
    if (pid == 0) {
      if (in >= 0) dup2(in, 0);
      dup2(outPipe[1], 1);
      if (errPipe[1] >= 0) dup2(errPipe[1], 2);
      // dup2 onto the same number keeps close-on-exec: clear it then.
      if (fd3 == 3)
        fcntl(3, F_SETFD, 0);
      else if (fd3 >= 0)
        dup2(fd3, 3);
      execve(argp[0], argp.data(), envp.data());
      _exit(127);
    }
    for (int fd : {in, outPipe[1], errPipe[1]})
      if (fd >= 0) close(fd);
    if (pid < 0) {
      for (int fd : {outPipe[0], errPipe[0]})
        if (fd >= 0) close(fd);
      return;
    }
    pid_ = pid;
    out_ = outPipe[0];
    err_ = errPipe[0];
  }

  // A descriptor (close-on-exec) reading `text` from its start, or
  // /dev/null without it; -1 when it cannot be had.
  static int openInput(const std::optional<std::string>& text) {
    if (!text) return open("/dev/null", O_RDONLY | O_CLOEXEC);
    char name[] = "/tmp/tolvane-input-XXXXXX";
    const int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) return -1;
    unlink(name);
    if (write(fd, text->data(), text->size()) != static_cast<ssize_t>(text->size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string outText_, errText_;
};

// A child program run to its end.
struct Finished {
  int status = -1;  // as exitStatus gives it
  std::string out, err;
};

// Starts the child, reads its output until it closes every captured stream
// and waits for it. Throws std::runtime_error when it cannot be started.
inline Finished runToEnd(const Launch& launch) {
  Process p(launch);
  if (!p.started()) throw std::runtime_error("cannot start " + launch.program);
  while (p.readOutput(-1)) {
  }
  Finished f;
  f.status = p.wait();
  f.out = std::move(p.out());
  f.err = std::move(p.err());
  return f;
}

// Runs `body` (returning an int) in a forked copy of this process, which
// ends with _exit(body()); the copy's exit status as exitStatus gives it,
// -1 when it could not be made.
template <class F>
int runInChild(F body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid < 0 ? -1 : reap(pid);
}

}  // namespace tolvane::test
#endif
