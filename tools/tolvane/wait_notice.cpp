// The waiting notice.
#include "wait_notice.h"

#include <chrono>
#include <iostream>

#include "admin/hive_admin.h"

namespace tolvane::tool {

WaitNotice::WaitNotice(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  watcher_ = std::thread([this] {
    // From the first second on, looked at every quarter of a second: the
    // other program may take the hive only after the command began waiting.
    std::unique_lock<std::mutex> lock(m_);
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!cv_.wait_until(lock, next, [this] { return done_; })) {
      lock.unlock();
      const bool busy = admin::hiveBusy(path_);
      if (busy)
        std::cerr << "waiting: another program is changing the hive " << path_ << " (up to "
                  << admin::kWaitLimitText << ")" << std::endl;
      lock.lock();
      if (busy) return;
      next += std::chrono::milliseconds(250);
    }
  });
}

WaitNotice::~WaitNotice() {
  {
    std::lock_guard<std::mutex> lock(m_);
    done_ = true;
  }
  cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

}  // namespace tolvane::tool
