// A line on standard error when a command has waited a second for the hive
// because another program is changing it (the library waits up to 10 s).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tolvane::tool {

class WaitNotice {
 public:
  // Starts watching; `path` is the hive (may be empty: then nothing).
  explicit WaitNotice(std::string path);
  // Stops watching; returns at once.
  ~WaitNotice();
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;

 private:
  std::string path_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace tolvane::tool
