// The pass-through file layer: every method of a file goes to the real
// file, through the shim's overridable calls where it has one.
#include "reliability/vfs_shim.h"

#include <sys/stat.h>

namespace tolvane::reliability {

namespace {

// The cast holds because `base` is the first member of File and `szOsFile` makes SQLite allocate
// room for a whole File.
VfsShim::File* shimFile(sqlite3_file* f) {
  return reinterpret_cast<VfsShim::File*>(f);
}
sqlite3_file* real(sqlite3_file* f) {
  return shimFile(f)->real;
}

}  // namespace

// The methods the shim gives every file it opens; the real file's own
// methods do the work, so `iVersion` is the real one's.
struct VfsShimMethods {
  static int close(sqlite3_file* x) { return real(x)->pMethods->xClose(real(x)); }
  static int read(sqlite3_file* x, void* b, int n, sqlite3_int64 o) {
    return real(x)->pMethods->xRead(real(x), b, n, o);
  }
  static int write(sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
    return shimFile(x)->shim->write(*shimFile(x), b, n, o);
  }
  static int truncate(sqlite3_file* x, sqlite3_int64 s) {
    return shimFile(x)->shim->truncate(*shimFile(x), s);
  }
  // `synced` changes only after the virtual call returns, so an override still sees whether an
  // earlier sync went through. A failed sync leaves the flag as it was.
  static int sync(sqlite3_file* x, int flags) {
    const int rc = shimFile(x)->shim->sync(*shimFile(x), flags);
    if (rc == SQLITE_OK) shimFile(x)->synced = true;
    return rc;
  }
  static int fileSize(sqlite3_file* x, sqlite3_int64* s) {
    return real(x)->pMethods->xFileSize(real(x), s);
  }
  static int lock(sqlite3_file* x, int l) { return real(x)->pMethods->xLock(real(x), l); }
  static int unlock(sqlite3_file* x, int l) { return real(x)->pMethods->xUnlock(real(x), l); }
  static int checkReserved(sqlite3_file* x, int* r) {
    return real(x)->pMethods->xCheckReservedLock(real(x), r);
  }
  static int fileControl(sqlite3_file* x, int op, void* a) {
    return real(x)->pMethods->xFileControl(real(x), op, a);
  }
  static int sectorSize(sqlite3_file* x) { return real(x)->pMethods->xSectorSize(real(x)); }
  static int characteristics(sqlite3_file* x) {
    return real(x)->pMethods->xDeviceCharacteristics(real(x));
  }
  static int shmMap(sqlite3_file* x, int i, int sz, int e, void volatile** p) {
    return real(x)->pMethods->xShmMap(real(x), i, sz, e, p);
  }
  static int shmLock(sqlite3_file* x, int o, int n, int fl) {
    return real(x)->pMethods->xShmLock(real(x), o, n, fl);
  }
  static void shmBarrier(sqlite3_file* x) { real(x)->pMethods->xShmBarrier(real(x)); }
  static int shmUnmap(sqlite3_file* x, int del) {
    return real(x)->pMethods->xShmUnmap(real(x), del);
  }
  static int fetch(sqlite3_file* x, sqlite3_int64 o, int n, void** p) {
    return real(x)->pMethods->xFetch(real(x), o, n, p);
  }
  static int unfetch(sqlite3_file* x, sqlite3_int64 o, void* p) {
    return real(x)->pMethods->xUnfetch(real(x), o, p);
  }

  // Each table carries all the pointers; SQLite goes by `iVersion` and makes no shared-memory
  // calls below 2 and no fetch calls below 3, where the real file may lack them.
  static sqlite3_io_methods table(int version) {
    return {version,         close,  read,    write,         truncate,    sync,
            fileSize,        lock,   unlock,  checkReserved, fileControl, sectorSize,
            characteristics, shmMap, shmLock, shmBarrier,    shmUnmap,    fetch,
            unfetch};
  }
  // Static tables, because an open file keeps the pointer. Versions outside 1 to 3 are clamped: 0
  // gives the first table, 4 the third.
  static const sqlite3_io_methods* forVersion(int version) {
    static const sqlite3_io_methods tables[] = {table(1), table(2), table(3)};
    return &tables[version <= 1 ? 0 : version == 2 ? 1 : 2];
  }
};

VfsShim::VfsShim(const char* name) : base_(sqlite3_vfs_find(nullptr)) {
  // The copy keeps the base's other methods. SQLite holds on to `vfs_` and the name by pointer, so
  // both must outlive the registration.
  vfs_ = *base_;
  vfs_.zName = name;
  // SQLite makes one allocation per file: the shim's File first, the real file's own structure
  // right behind it.
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
  vfs_.pAppData = this;
  vfs_.xOpen = &VfsShim::open;
  vfs_.xDelete = &VfsShim::del;
  sqlite3_vfs_register(&vfs_, 1);
}

// Files opened through the shim must be closed by now, since each holds a pointer to it.
VfsShim::~VfsShim() {
  sqlite3_vfs_register(base_, 1);
  sqlite3_vfs_unregister(&vfs_);
}

int VfsShim::open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out) {
  auto* shim = static_cast<VfsShim*>(vfs->pAppData);
  File* f = shimFile(file);
  // SQLite closes a file with non-null `pMethods` even when the open failed, so this stays null
  // until the real file is open.
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->shim = shim;
  f->name = name;
  f->flags = flags;
  f->synced = false;
  struct stat st;
  // This must come before the real open, which may create the file.
  f->created = name && ::stat(name, &st) != 0;
  // The base gets its own VFS object, because `pAppData` in the copy now belongs to the shim.
  const int rc = shim->base_->xOpen(shim->base_, name, f->real, flags, out);
  if (rc != SQLITE_OK || !f->real->pMethods) return rc;
  f->base.pMethods = VfsShimMethods::forVersion(f->real->pMethods->iVersion);
  shim->opened(*f);
  return rc;
}

int VfsShim::del(sqlite3_vfs* vfs, const char* name, int syncFolder) {
  return static_cast<VfsShim*>(vfs->pAppData)->remove(name, syncFolder);
}

}  // namespace tolvane::reliability
