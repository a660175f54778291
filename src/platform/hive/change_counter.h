// The hive's shared change counter: one page in a file beside the hive
// ("<hive>-tvgen"), mapped by every process that uses the hive, and the
// writers' queue kept in the same page.
//
// The counter: every writer raises it to an odd value before its commit and
// to the next even value after it, so a reader that loaded its image at the
// even value it still sees knows that no writer of the library committed in
// between. A new or regrown page starts at a value no earlier page of that
// hive can have had (the clock's nanoseconds), so a reader never mistakes a
// new page for the one it last saw.
//
// The writers' queue: a ticket lock (first come, first served). Each ticket
// is marked by an open-file-description lock on a byte of the file of its
// own, taken before the ticket is drawn and let go after the queue moved
// past it, so a waiter that finds the ticket being served unmarked knows
// its writer died or gave up, and moves the queue on at once. The queue only
// orders writers; SQLite's own lock keeps them apart.
//
// Not thread-safe by itself: the hive uses it from one unit at a time.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tolvane::platform {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

class ChangeCounter {
 public:
  static constexpr uint64_t kNone = ~0ull;

  ChangeCounter() = default;
  ~ChangeCounter() { close(); }
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;

  // Opens (making when missing) the counter file `name` in the folder open
  // at `dirFd` (`folder` its path) and maps its page, which is allocated on
  // disk first, so that a full file system fails here and not at a later
  // store into the page. The file is opened without following a link, made
  // with O_EXCL and mode 0600, and must pass the ownership rules
  // (side_files.h) before it is mapped. A page of another layout is never
  // used. Returns 0 or an errno value (EACCES with problem() naming the
  // cause when a rule fails, EPROTO for another layout).
  int open(int dirFd, const std::string& folder, const std::string& name);
  // The same for a path: its folder is opened for it and must pass the
  // hive's folder rules (EACCES with problem() naming the cause).
  int open(const std::string& file);
  // Opens an existing page for reading only (a hive this process may not
  // write), read through pread and never mapped, so that a page cut short
  // by its writer is no fault here: raise() and lockWriters() then refuse.
  int openForReading(const std::string& file);
  void close();
  bool isOpen() const { return page_ != nullptr || (fd_ >= 0 && !writable_); }
  // Why the last open failed, when a rule or the layout refused the file.
  const std::string& problem() const { return problem_; }

  // The counter as it is now; kNone when no page is mapped.
  uint64_t read() const;
  // True while the file at the counter's name is the one that is open and
  // still holds a whole page (a page cut short is reopened, and regrown).
  bool stillCurrent() const;
  // How often a writer found the queue damaged and reset it (kept in the
  // page); 0 when none is open.
  uint32_t repairs() const;
  // The same for a page opened either way (read with pread when unmapped).
  uint32_t pageRepairs() const;
  // The hive file the page was last opened for (zeros when never).
  FileId owner() const;
  void setOwner(const FileId& id);
  // In a forked child: drops the inherited page and descriptor without
  // touching the queue or the lock, which the parent still owns.
  void forget();

  // Raise the counter to a new odd value (the writer holds SQLite's write
  // lock); settle() takes it to the next even value after the commit or
  // rollback, unless another writer raised it meanwhile.
  uint64_t raise();
  void settle(uint64_t odd);

  // The writers' queue. lockWriters waits at most timeoutMs, whatever the
  // page holds, and answers 0, or ETIMEDOUT, or another errno value;
  // unlockWriters is called once after each successful lockWriters. A queue
  // whose `serving` lies outside what the tickets drawn allow (past the
  // waiter's own ticket, or further behind than there can be writers) is
  // damaged: the waiter resets it to its own turn and counts a repair.
  int lockWriters(int timeoutMs);
  void unlockWriters();
  bool holdsWriters() const { return holding_; }

 private:
  struct Page;
  // Maps the page of the open `fd` (its status `st`) and takes the
  // descriptor over; closes it on failure. Returns 0 or an errno value.
  int adopt(int fd, const struct stat& st, const std::string& file, bool writable);
  // A word of the page: from the mapping, or read with pread when the page
  // is not mapped (kNone when it cannot be read whole).
  uint64_t word(size_t offset) const;
  Page* page_ = nullptr;
  int fd_ = -1;
  std::string problem_;
  FileId id_;
  std::string file_;
  uint32_t ticket_ = 0;
  bool holding_ = false;
  bool writable_ = false;
};

// The identity of the file at `path` (following links); false when there
// is none.
bool fileIdOf(const std::string& path, FileId* id);

}  // namespace tolvane::platform
