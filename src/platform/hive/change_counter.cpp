// The shared change counter and the writers' queue in its page.
#include "platform/hive/change_counter.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>

#include "platform/hive/clock.h"
#include "platform/hive/hive_file.h"
#include "platform/hive/side_files.h"

namespace tolvane::platform {

namespace {

constexpr size_t kPageSize = 4096;
// How long a waiter sleeps before it looks again whether the writer of the
// ticket being served is still there.
constexpr long kProbeMs = 20;

uint64_t clockNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

long futexWait(uint32_t* addr, uint32_t expected, long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000};
  return syscall(SYS_futex, addr, FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void futexWakeAll(uint32_t* addr) {
  syscall(SYS_futex, addr, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

// The page's layout. The counter stays at offset 0; the magic and the
// layout version lie apart from it and from the queue, which lives on a
// cache line of its own.
struct ChangeCounter::Page {
  uint64_t counter;
  uint64_t ownerDev;  // the hive file the page (and the log beside it) serve
  uint64_t ownerIno;
  uint32_t magic;    // kMagic once a writer of this layout took the page on
  uint32_t layout;   // kLayout
  uint32_t repairs;  // how often a writer found the queue damaged and reset it
  uint8_t pad1[28];
  uint32_t nextTicket;
  uint32_t serving;
  uint32_t waiters;
};

namespace {
constexpr uint32_t kMagic = 0x4E475654;  // "TVGN"
constexpr uint32_t kLayout = 1;
// More tickets between `serving` and a waiter's own than there can be
// writers (each holds a mark byte of its own) mean a damaged queue.
constexpr uint32_t kMaxQueue = 0x10000;
}  // namespace

bool fileIdOf(const std::string& path, FileId* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  return true;
}

int ChangeCounter::open(const std::string& file) {
  const std::string folder = folderOf(file);
  const int dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return errno;
  // The folder is held to the hive's rules here too, as the hive's own
  // open does before it opens the page.
  std::string problem = checkHiveFolder(dirFd, folder);
  if (!problem.empty()) {
    ::close(dirFd);
    close();
    problem_ = std::move(problem);
    return EACCES;
  }
  const size_t slash = file.find_last_of('/');
  const int rc = open(dirFd, folder, slash == std::string::npos ? file : file.substr(slash + 1));
  ::close(dirFd);
  return rc;
}

int ChangeCounter::open(int dirFd, const std::string& folder, const std::string& name) {
  static_assert(sizeof(Page) <= kPageSize);
  static_assert(offsetof(Page, nextTicket) == 64);
  close();
  problem_.clear();
  int fd = openPrivateAt(dirFd, folder, name, /*create=*/true, &problem_);
  if (fd < 0) return problem_.empty() ? errno : EACCES;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  // Blocks of its own on disk: a store into a sparse page on a full file
  // system would kill the process. A page cut short grows again here.
  int rc = posix_fallocate(fd, 0, kPageSize);
  if (rc != 0) {
    ::close(fd);
    return rc;
  }
  rc = adopt(fd, st, folder == "/" ? "/" + name : folder + "/" + name, /*writable=*/true);
  if (rc != 0) return rc;
  // A page no writer of any layout used yet (or one of this layout from
  // before the magic) is taken on; a page of another layout is left alone.
  std::atomic_ref<uint32_t> magic(page_->magic);
  uint32_t none = 0;
  if (magic.compare_exchange_strong(none, kMagic))
    std::atomic_ref<uint32_t>(page_->layout).store(kLayout);
  if (magic.load() != kMagic || std::atomic_ref<uint32_t>(page_->layout).load() != kLayout) {
    problem_ = file_ + " is a page of another layout (another version of the library)";
    close();
    return EPROTO;
  }
  // A new page (or one cut short and grown again) reads 0: start it above
  // any value an earlier page can have reached, as every commit takes more
  // than the few nanoseconds it raises the counter by.
  uint64_t zero = 0;
  std::atomic_ref<uint64_t>(page_->counter)
      .compare_exchange_strong(zero, clockNanos() & ~1ull, std::memory_order_acq_rel);
  return 0;
}

int ChangeCounter::openForReading(const std::string& file) {
  close();
  problem_.clear();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kPageSize)) {
    ::close(fd);
    return EINVAL;
  }
  problem_ = checkOwnedFile(st, file);
  if (!problem_.empty()) {
    ::close(fd);
    return EACCES;
  }
  fd_ = fd;
  id_ = FileId{st.st_dev, st.st_ino};
  file_ = file;
  writable_ = false;
  if (word(offsetof(Page, magic)) != (static_cast<uint64_t>(kLayout) << 32 | kMagic)) {
    problem_ = file + " is a page of another layout (another version of the library)";
    close();
    return EPROTO;
  }
  return 0;
}

int ChangeCounter::adopt(int fd, const struct stat& st, const std::string& file, bool writable) {
  void* p =
      mmap(nullptr, kPageSize, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  page_ = static_cast<Page*>(p);
  fd_ = fd;
  id_ = FileId{st.st_dev, st.st_ino};
  file_ = file;
  writable_ = writable;
  return 0;
}

void ChangeCounter::close() {
  if (holding_) unlockWriters();
  if (page_) munmap(page_, kPageSize);
  if (fd_ >= 0) ::close(fd_);
  page_ = nullptr;
  fd_ = -1;
}

uint64_t ChangeCounter::word(size_t offset) const {
  if (page_)
    return std::atomic_ref<uint64_t>(
               *reinterpret_cast<uint64_t*>(reinterpret_cast<char*>(page_) + offset))
        .load(std::memory_order_acquire);
  if (fd_ < 0) return kNone;
  uint64_t v = 0;
  return pread(fd_, &v, sizeof v, static_cast<off_t>(offset)) == static_cast<ssize_t>(sizeof v)
             ? v
             : kNone;
}

uint64_t ChangeCounter::read() const {
  if (page_) return std::atomic_ref<uint64_t>(page_->counter).load(std::memory_order_acquire);
  return word(offsetof(Page, counter));
}

FileId ChangeCounter::owner() const {
  if (!isOpen()) return FileId{};
  return FileId{static_cast<dev_t>(word(offsetof(Page, ownerDev))),
                static_cast<ino_t>(word(offsetof(Page, ownerIno)))};
}

uint32_t ChangeCounter::repairs() const {
  if (!page_) return 0;
  return std::atomic_ref<uint32_t>(page_->repairs).load();
}

uint32_t ChangeCounter::pageRepairs() const {
  if (page_) return repairs();
  const uint64_t w = word(offsetof(Page, repairs));
  return w == kNone ? 0 : static_cast<uint32_t>(w);
}

void ChangeCounter::setOwner(const FileId& id) {
  if (!page_ || !writable_) return;
  std::atomic_ref<uint64_t>(page_->ownerDev).store(static_cast<uint64_t>(id.dev));
  std::atomic_ref<uint64_t>(page_->ownerIno).store(static_cast<uint64_t>(id.ino));
}

void ChangeCounter::forget() {
  // Closing this process's descriptor leaves the lock of the description
  // to the parent, which still refers to it.
  if (page_) munmap(page_, kPageSize);
  if (fd_ >= 0) ::close(fd_);
  page_ = nullptr;
  fd_ = -1;
  holding_ = false;
}

bool ChangeCounter::stillCurrent() const {
  FileId now;
  struct stat st;
  return isOpen() && fileIdOf(file_, &now) && now == id_ && fstat(fd_, &st) == 0 &&
         st.st_size >= static_cast<off_t>(kPageSize);
}

uint64_t ChangeCounter::raise() {
  if (!page_ || !writable_) return kNone;
  std::atomic_ref<uint64_t> c(page_->counter);
  uint64_t cur = c.load(std::memory_order_acquire);
  uint64_t next;
  do {
    next = (cur | 1) + 2;
  } while (!c.compare_exchange_weak(cur, next, std::memory_order_acq_rel));
  return next;
}

void ChangeCounter::settle(uint64_t odd) {
  if (!page_ || !writable_ || odd == kNone) return;
  uint64_t expected = odd;
  std::atomic_ref<uint64_t>(page_->counter)
      .compare_exchange_strong(expected, odd + 1, std::memory_order_acq_rel);
}

// A ticket's mark: a write lock, owned by the open file description, on a
// byte of the counter file of its own (past the page), taken before the
// ticket is drawn and let go only after the queue has moved past it. A
// ticket being served whose byte nobody locks belongs to a writer that died
// or gave up: the queue moves on at once.
namespace {
bool setMark(int fd, uint32_t ticket, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kPageSize + (ticket & 0xFFFF));
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}
bool markHeld(int fd, uint32_t ticket) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kPageSize + (ticket & 0xFFFF));
  fl.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
}
}  // namespace

int ChangeCounter::lockWriters(int timeoutMs) {
  if (!page_) return EBADF;
  if (!writable_) return EROFS;
  if (holding_) return 0;
  std::atomic_ref<uint32_t> next(page_->nextTicket);
  std::atomic_ref<uint32_t> serving(page_->serving);
  std::atomic_ref<uint32_t> waiters(page_->waiters);
  const int64_t deadline = monotonicMs() + timeoutMs;
  // Draw a ticket whose mark is already set.
  uint32_t mine;
  for (;;) {
    mine = next.load();
    if (setMark(fd_, mine, F_WRLCK)) {
      uint32_t expected = mine;
      if (next.compare_exchange_strong(expected, mine + 1)) break;
      setMark(fd_, mine, F_UNLCK);
    } else if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      return errno;
    }
    if (monotonicMs() >= deadline) return ETIMEDOUT;
    sched_yield();
  }
  bool counted = false;
  int result = 0;
  for (;;) {
    const uint32_t now = serving.load();
    if (now == mine) break;
    const int64_t left = deadline - monotonicMs();
    if (left <= 0) {
      result = ETIMEDOUT;
      break;
    }
    if (static_cast<uint32_t>(mine - now) > kMaxQueue) {
      // Past this waiter's own ticket, or further behind than there can be
      // writers: the page was damaged. The queue restarts at this turn.
      uint32_t expected = now;
      if (serving.compare_exchange_strong(expected, mine)) {
        std::atomic_ref<uint32_t>(page_->repairs).fetch_add(1);
        futexWakeAll(&page_->serving);
      }
      continue;
    }
    if (!markHeld(fd_, now)) {
      // Its writer is gone.
      uint32_t expected = now;
      if (serving.compare_exchange_strong(expected, now + 1)) futexWakeAll(&page_->serving);
      continue;
    }
    if (!counted) {
      waiters.fetch_add(1);
      counted = true;
      continue;  // look at serving once more before sleeping
    }
    futexWait(&page_->serving, now, left < kProbeMs ? left : kProbeMs);
  }
  if (counted) waiters.fetch_sub(1);
  if (result != 0) {
    setMark(fd_, mine, F_UNLCK);  // the ticket is passed over
    return result;
  }
  ticket_ = mine;
  holding_ = true;
  return 0;
}

void ChangeCounter::unlockWriters() {
  if (!holding_ || !page_) return;
  holding_ = false;
  // The queue moves on before the mark goes, so nobody takes this ticket
  // for abandoned while it is still being served.
  uint32_t expected = ticket_;
  std::atomic_ref<uint32_t> serving(page_->serving);
  if (serving.compare_exchange_strong(expected, ticket_ + 1) &&
      std::atomic_ref<uint32_t>(page_->waiters).load() > 0)
    futexWakeAll(&page_->serving);
  setMark(fd_, ticket_, F_UNLCK);
}

}  // namespace tolvane::platform
