// The stress child (tests/reliability/stress_child.cpp) started as a
// program of its own on a chosen hive, its standard output read line by line
// through a pipe, and optionally a "go" pipe on its descriptor 3 that
// releases every child at once when the test closes its write end.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/spawn.h"

namespace tolvane::reliability {

// A pipe whose write end the test closes to start every child at once.
class StartSignal {
 public:
  StartSignal();
  ~StartSignal();
  int readEnd() const { return fds_[0]; }
  // Also a command line for a child in serve mode, before release().
  int writeEnd() const { return fds_[1]; }
  void release();

 private:
  int fds_[2] = {-1, -1};
};

class ChildProcess {
 public:
  // Starts the child with `args` and TOLVANE_HIVE set to `hive`; `start` (may
  // be null) becomes its descriptor 3.
  ChildProcess(const std::vector<std::string>& args, const std::string& hive,
               const StartSignal* start = nullptr);
  // Destroying it kills and reaps a child still running.

  bool started() const { return process_.started(); }
  int outputFd() const { return process_.outFd(); }
  // Reads what the pipe holds now without waiting; false once it is closed.
  bool readAvailable();
  // Waits up to `limit` for output; false at the end of output or time.
  bool readFor(std::chrono::milliseconds limit);
  // Reads until the child closes its output (or the time is up).
  bool readToEnd(std::chrono::milliseconds limit);
  // Complete lines received so far and not yet taken.
  std::vector<std::string> takeLines();
  void kill() { process_.signal(SIGKILL); }
  // Waits for the child; its exit status, or 128 + signal.
  int wait() { return process_.wait(); }

 private:
  test::Process process_;
  std::string pending_;
};

// Reads the output of every child until all have closed it or the time is
// up; each complete line goes to `line(child index, text)`. False on time.
bool collectAll(const std::vector<ChildProcess*>& children, std::chrono::milliseconds limit,
                const std::function<void(size_t, const std::string&)>& line);

}  // namespace tolvane::reliability
