// The waiting notice.
#include "wait_notice.h"

#include <chrono>
#include <iostream>

#include "admin/hive_admin.h"

namespace tolvane::tool {

WaitNotice::WaitNotice(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  watcher_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(m_);
    if (cv_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) return;
    lock.unlock();
    if (admin::hiveBusy(path_))
      std::cerr << "waiting: another program is changing the hive " << path_ << " (up to 10 s)"
                << std::endl;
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
