// A file layer under SQLite for the tests: wraps the VFS that was the
// default when it was made, becomes the default itself for its lifetime,
// and passes every call through. A subclass overrides the calls it wants to
// see, fail or skip (writes, truncations, syncs, opens and deletions) and
// calls the base version to let one through.
//
// Only connections opened while the shim is registered use it. One shim at
// a time; the calls come from whichever thread SQLite runs on, so a
// subclass guards its own state if connections are used from several.
#pragma once

#include <sqlite3.h>

namespace tolvane::reliability {

class VfsShim {
 public:
  // A file SQLite opened through the shim. `name` is SQLite's full path
  // (valid until the file is closed), null for SQLite's own temporary files.
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    VfsShim* shim;
    const char* name;
    int flags;     // SQLITE_OPEN_* as SQLite asked
    bool created;  // the file did not exist before this open
    bool synced;   // a sync of it went through (or was skipped) before
  };

  explicit VfsShim(const char* name);
  virtual ~VfsShim();
  VfsShim(const VfsShim&) = delete;
  VfsShim& operator=(const VfsShim&) = delete;

 protected:
  virtual void opened(File& file) { (void)file; }
  virtual int write(File& f, const void* data, int n, sqlite3_int64 offset) {
    return f.real->pMethods->xWrite(f.real, data, n, offset);
  }
  virtual int truncate(File& f, sqlite3_int64 size) {
    return f.real->pMethods->xTruncate(f.real, size);
  }
  virtual int sync(File& f, int flags) { return f.real->pMethods->xSync(f.real, flags); }
  virtual int remove(const char* name, int syncFolder) {
    return base_->xDelete(base_, name, syncFolder);
  }

 private:
  friend struct VfsShimMethods;
  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out);
  static int del(sqlite3_vfs* vfs, const char* name, int syncFolder);

  sqlite3_vfs* base_;
  sqlite3_vfs vfs_{};
};

}  // namespace tolvane::reliability
