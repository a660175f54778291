// Starting, reading, killing and reaping the stress child.
#include "reliability/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/spawn.h"

namespace tolvane::reliability {

StartSignal::StartSignal() {
  if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

StartSignal::~StartSignal() {
  release();
  if (fds_[0] >= 0) close(fds_[0]);
}

void StartSignal::release() {
  if (fds_[1] >= 0) close(fds_[1]);
  fds_[1] = -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::string& hive,
                           const StartSignal* start) {
  pid_ = test::spawnOnHive(TOLVANE_STRESS_CHILD, args, hive, &out_, start ? start->readEnd() : -1);
  if (pid_ < 0) return;
  fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (out_ >= 0) close(out_);
}

bool ChildProcess::readAvailable() {
  if (out_ < 0) return false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

bool ChildProcess::readFor(std::chrono::milliseconds limit) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  return readAvailable();
}

bool ChildProcess::readToEnd(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (readAvailable()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
  return true;
}

std::vector<std::string> ChildProcess::takeLines() {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(pending_.substr(start, nl - start));
  pending_.erase(0, start);
  return lines;
}

void ChildProcess::kill() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status)
                                : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
  }
  return status_;
}

bool collectAll(const std::vector<ChildProcess*>& children, std::chrono::milliseconds limit,
                const std::function<void(size_t, const std::string&)>& line) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::vector<bool> open(children.size(), true);
  for (;;) {
    std::vector<pollfd> polls;
    std::vector<size_t> which;
    for (size_t i = 0; i < children.size(); ++i) {
      if (!open[i]) continue;
      polls.push_back({children[i]->outputFd(), POLLIN, 0});
      which.push_back(i);
    }
    if (polls.empty()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    poll(polls.data(), polls.size(), static_cast<int>(left.count()));
    for (size_t j = 0; j < polls.size(); ++j) {
      if (!polls[j].revents) continue;
      const size_t i = which[j];
      open[i] = children[i]->readAvailable();
      for (const std::string& l : children[i]->takeLines()) line(i, l);
    }
  }
}

}  // namespace tolvane::reliability
