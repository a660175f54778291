// Starting, reading, killing and reaping the stress child.
#include "reliability/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::reliability {

StartSignal::StartSignal() {
  // O_CLOEXEC keeps stray copies of the write end out of programs started later; with one still
  // open, release() would not give readers their end of file.
  if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

StartSignal::~StartSignal() {
  release();
  if (fds_[0] >= 0) close(fds_[0]);
}

void StartSignal::release() {
  if (fds_[1] >= 0) close(fds_[1]);
  // The -1 lets the destructor call release() again without closing a descriptor number that may
  // since have been reused.
  fds_[1] = -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::string& hive,
                           const StartSignal* start)
    : process_(test::onHive(TOLVANE_STRESS_CHILD, args, hive, start ? start->readEnd() : -1)) {
  const int out = process_.outFd();
  // readAvailable() reads until nothing is left, so on a blocking pipe its last read would hang
  // while the child is quiet.
  if (out >= 0) fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
}

bool ChildProcess::readAvailable() {
  const int out = process_.outFd();
  if (out < 0) return false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out, buffer, sizeof buffer);
    if (n > 0) {
      pending_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // An empty but open pipe counts as success; other errors are reported like a closed pipe.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

bool ChildProcess::readFor(std::chrono::milliseconds limit) {
  if (outputFd() < 0) return false;
  pollfd p{outputFd(), POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  return readAvailable();
}

bool ChildProcess::readToEnd(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (readAvailable()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Less than a millisecond left truncates to 0 and ends the wait. A negative count must not
    // reach poll, which would take it as no time limit.
    if (left.count() <= 0) return false;
    pollfd p{outputFd(), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
  return true;
}

std::vector<std::string> ChildProcess::takeLines() {
  std::vector<std::string> lines;
  size_t start = 0;
  // From "A 7\nA 8\nA" this takes "A 7" and "A 8" and keeps the last "A" until its newline
  // arrives.
  for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(pending_.substr(start, nl - start));
  pending_.erase(0, start);
  return lines;
}

bool collectAll(const std::vector<ChildProcess*>& children, std::chrono::milliseconds limit,
                const std::function<void(size_t, const std::string&)>& line) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::vector<bool> open(children.size(), true);
  for (;;) {
    std::vector<pollfd> polls;
    // Closed children are left out of polls, so positions shift: with only children 0 and 2 open,
    // polls[1] belongs to which[1], child 2.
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
      // Lines are taken even when the read has just reported the end, since that same read may
      // have brought the child's last output.
      for (const std::string& l : children[i]->takeLines()) line(i, l);
    }
  }
}

}  // namespace tolvane::reliability
