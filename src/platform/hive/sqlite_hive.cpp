// The persistent hive's unit protocol: a MemoryRegistry image written
// through to the hive file's SQLite connection (hive_connection.h) inside
// each unit's transaction.
//
// Sharing between processes: a unit that only reads never touches SQLite
// while the shared change counter (change_counter.h) shows no commit since
// the image was loaded, for at most 100 ms; after that, or when it moved,
// the unit checks the file is still the hive (device and inode against the
// path's; a hive replaced or removed under the process is opened anew) and
// SQLite's data_version tells whether to reload. A unit that writes queues
// behind other writers (first come, first served), checks the file again,
// takes SQLite's write lock (BEGIN IMMEDIATE) at its first change and raises
// the counter; if another process committed since the image was loaded the
// unit reports a conflict and the call scope runs it again from the start
// with the lock held. A hive read as it stood (a backup copy, see
// hive_connection.cpp) enters the sharing mode at the start of its first
// write, only while the path still names it; a unit that began by reading
// meets the switch as such a conflict (it moves data_version) and runs again.
//
// fork(): before it, every hive not inside a unit closes its connection and
// counter (fork_guard.h); parent and child open their own at their next
// unit. A hive forked inside a unit is given up in the child: the child
// never uses, checkpoints or closes the parent's connection, and that hive
// fails every further unit there.
#include "platform/hive/sqlite_hive.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/hive/change_counter.h"
#include "platform/hive/hive_connection.h"
#include "platform/hive/hive_soundness.h"
#include "platform/memory/memory_registry.h"
#include "platform/posix/fork_guard.h"

namespace tolvane::platform {

namespace {

// The longest loading the image may take (a bound on a hostile file's
// work, far above what the largest hive needs).
constexpr int kLoadLimitMs = 10000;
// How long a reader may trust the counter without asking SQLite.
constexpr int64_t kTrustCounterMs = 100;
constexpr uint64_t kNoCounter = ChangeCounter::kNone;

class SqlitePersistence : public Persistence, public ForkAware {
 public:
  explicit SqlitePersistence(std::string path) : conn_(std::move(path)) { watchFork(this); }
  // The connection closes in the ordinary way with the object.
  ~SqlitePersistence() override { unwatchFork(this); }

  long begin(bool forWrite, KeyTree& tree) override {
    tree_ = &tree;
    phase_.store(Phase::Reading, std::memory_order_release);
    long rc = beginImpl(forWrite);
    if (rc != kRegOk) phase_.store(Phase::Outside);
    return rc;
  }

  long beforeWrite(bool* conflict) override {
    if (conn_.absent() || conn_.readOnly()) return writeWhatWasNotWritable(conflict);
    if (conn_.writesDeferred() && !conn_.stillTheHive()) {
      // A copy read as it stood is switched only while it is the hive.
      conn_.markReplaced();
      *conflict = true;
      return kRegOk;
    }
    long rc = queueForWrite();
    if (rc != kRegOk) return rc;
    if (!conn_.stillTheHive()) {
      // Written only to the file that is the hive now: the rerun opens it.
      counter_.unlockWriters();
      conn_.markReplaced();
      *conflict = true;
      return kRegOk;
    }
    const uint64_t dvBefore = dataVersion_;
    rc = exec(sql_.beginImmediate);
    if (rc == kRegOk) {
      int64_t dv = 0;
      rc = queryDataVersion(&dv);
      if (rc == kRegOk && static_cast<uint64_t>(dv) != dvBefore) {
        exec(sql_.rollback);
        counter_.unlockWriters();
        *conflict = true;
        return kRegOk;
      }
      if (rc == kRegOk) rc = markWriting();
      if (rc != kRegOk) exec(sql_.rollback);
    }
    if (rc != kRegOk) counter_.unlockWriters();
    return rc;
  }

  long keyCreated(const KeyNode& node) override {
    Statement& s = sql_.insertKey;
    s.bindInt(1, static_cast<int64_t>(node.id));
    s.bindInt(2, static_cast<int64_t>(node.parent->id));
    s.bindBytes(3, node.name.data(), node.name.size());
    s.bindBytes(4, node.fold.data(), node.fold.size());
    return mapSqliteError(s.run());
  }

  long keyDeleted(const KeyNode& node) override {
    sql_.deleteVals.bindInt(1, static_cast<int64_t>(node.id));
    long rc = mapSqliteError(sql_.deleteVals.run());
    if (rc != kRegOk) return rc;
    sql_.deleteKey.bindInt(1, static_cast<int64_t>(node.id));
    return mapSqliteError(sql_.deleteKey.run());
  }

  long valueSet(const KeyNode& node, const RegValue& v) override {
    Statement& s = sql_.upsertVal;
    s.bindInt(1, static_cast<int64_t>(node.id));
    s.bindBytes(2, v.name.data(), v.name.size());
    s.bindBytes(3, v.fold.data(), v.fold.size());
    s.bindInt(4, v.type);
    s.bindBytes(5, v.data.data(), v.data.size());
    return mapSqliteError(s.run());
  }

  long valueDeleted(const KeyNode& node, const RegValue& v) override {
    sql_.deleteVal.bindInt(1, static_cast<int64_t>(node.id));
    sql_.deleteVal.bindBytes(2, v.fold.data(), v.fold.size());
    return mapSqliteError(sql_.deleteVal.run());
  }

  long commit() override {
    const bool writing = phase_.load(std::memory_order_relaxed) == Phase::Writing;
    phase_.store(Phase::Outside, std::memory_order_release);
    if (!writing) return kRegOk;
    int rc = sql_.commit.run();
    if (rc != SQLITE_OK) {
      exec(sql_.rollback);
      finishWrite();
      return mapSqliteError(rc);
    }
    finishWrite();
    // Our own commit does not move data_version; the image is current.
    imageCounter_ = kNoCounter;
    const uint64_t now = counter_.read();
    if (now != kNoCounter && (now & 1) == 0 && now == myOddCounter_ + 1) imageCounter_ = now;
    return kRegOk;
  }

  void rollback() override {
    const bool writing = phase_.load(std::memory_order_relaxed) == Phase::Writing;
    phase_.store(Phase::Outside);
    if (!writing) return;
    exec(sql_.rollback);
    finishWrite();
  }

  const char* location() const override { return conn_.path().c_str(); }

  void beforeFork() override {
    if (phase_.load() != Phase::Outside) {
      lastFork_ = LastFork::InsideUnit;
      return;
    }
    lastFork_ = LastFork::OutsideUnits;
    conn_.close(/*checkpoint=*/false);
  }

  void afterForkInChild() override {
    if (lastFork_ == LastFork::OutsideUnits) return;
    // The parent's connection and lock stay the parent's.
    conn_.giveUp();
  }

 private:
  long beginImpl(bool forWrite) {
    long rc = conn_.ensureOpen(/*create=*/forWrite);
    if (rc != kRegOk) return rc;
    if (conn_.absent()) {
      // No hive yet: an empty registry, until the first write makes one.
      if (!imageIs(Image::ShownEmpty)) {
        tree_->clear();
        setImage(Image::ShownEmpty);
      }
      return kRegOk;
    }
    if (forWrite) return beginWrite();
    if (!conn_.network() && imageIs(Image::Loaded)) {
      const uint64_t seen = counter_.read();
      if (seen != kNoCounter && (seen & 1) == 0 && seen == imageCounter_ &&
          coarseMs() - conn_.lastLookMs() < kTrustCounterMs)
        return kRegOk;  // nothing changed since the image was loaded
      HiveConnection::HeaderMark mark;
      if (imageMarked_ && conn_.writesDeferred() &&
          coarseMs() - conn_.lastLookMs() < kTrustCounterMs && conn_.rollbackHeaderMark(&mark) &&
          mark == imageMark_)
        return kRegOk;  // a copy read as it stands: no commit since the load
    }
    return beginLooking();
  }

  // The slow path of a reading unit: is the file still the hive, did the
  // counter file change, did SQLite's data change.
  long beginLooking() {
    conn_.lookedNow();
    if (!conn_.stillTheHive()) {
      long rc = conn_.reopenNow(/*create=*/false);
      if (rc != kRegOk || conn_.absent()) return rc == kRegOk ? beginImpl(false) : rc;
    }
    if (!conn_.network() && !counter_.stillCurrent()) conn_.openCounter();
    const uint64_t seen = counter_.read();
    // A copy read as it stands: its header, read before the transaction as
    // the counter is, moves with every commit until the file is switched.
    imageMarked_ = !conn_.network() && conn_.writesDeferred() && !counter_.isOpen() &&
                   conn_.rollbackHeaderMark(&imageMark_);
    long rc = exec(sql_.beginDeferred);
    if (rc != kRegOk) return rc;
    rc = refreshImage();
    exec(sql_.commit);
    if (rc != kRegOk) return rc;
    imageCounter_ = (seen == kNoCounter || (seen & 1)) ? kNoCounter : seen;
    return kRegOk;
  }

  // The unit read an empty registry (no hive yet) or a hive this process
  // could not write: make or reopen the hive for writing. A new hive that is
  // still empty is what the unit read, so it goes on; anything else runs
  // the unit again on what is there now.
  long writeWhatWasNotWritable(bool* conflict) {
    const bool wasEmpty = conn_.absent() && imageIs(Image::ShownEmpty);
    conn_.close(/*checkpoint=*/true);
    conn_.allowWrites();  // the medium may take writes again
    long rc = conn_.ensureOpen(/*create=*/true);
    if (rc != kRegOk) return rc;
    if (conn_.readOnly() || conn_.absent()) return kRegWriteFault;
    if (!wasEmpty) {
      *conflict = true;
      return kRegOk;
    }
    rc = queueForWrite();
    if (rc != kRegOk) return rc;
    rc = exec(sql_.beginImmediate);
    int64_t keys = 0, dv = 0;
    if (rc == kRegOk) rc = mapSqliteError(scalar("SELECT count(*) FROM keys", &keys));
    if (rc == kRegOk) rc = queryDataVersion(&dv);
    if (rc == kRegOk && keys != 1) {
      exec(sql_.rollback);
      counter_.unlockWriters();
      *conflict = true;  // another program made it meanwhile
      return kRegOk;
    }
    if (rc == kRegOk) {
      dataVersion_ = static_cast<uint64_t>(dv);
      setImage(Image::Loaded);
      rc = markWriting();
    }
    if (rc != kRegOk) {
      exec(sql_.rollback);
      counter_.unlockWriters();
    }
    return rc;
  }

  long beginWrite() {
    if (conn_.writesDeferred() && !conn_.stillTheHive()) {
      // A copy read as it stood is switched only while it is the hive.
      long rc = conn_.reopenNow(/*create=*/true);
      if (rc != kRegOk) return rc;
      if (conn_.readOnly()) return kRegWriteFault;
    }
    long rc = queueForWrite();
    if (rc != kRegOk) return rc;
    if (!conn_.stillTheHive()) {
      counter_.unlockWriters();
      rc = conn_.reopenNow(/*create=*/true);
      if (rc != kRegOk) return rc;
      if (conn_.readOnly()) return kRegWriteFault;
      rc = queueForWrite();
      if (rc != kRegOk) return rc;
    }
    rc = exec(sql_.beginImmediate);
    if (rc == kRegOk) {
      rc = refreshImage();
      if (rc == kRegOk) rc = markWriting();
      if (rc != kRegOk) exec(sql_.rollback);
    }
    if (rc != kRegOk) counter_.unlockWriters();
    return rc;
  }

  // Waits for this writer's turn (not on a shared file system, where the
  // queue's page is not shared between machines and SQLite's lock orders).
  long queueForWrite() {
    if (conn_.network()) return kRegOk;
    // A copy read as it stood enters the sharing mode first.
    const long rc = conn_.beginWrites();
    if (rc != kRegOk) return rc;
    if (!counter_.stillCurrent()) conn_.openCounter();
    if (!counter_.isOpen()) return kRegWriteFault;  // others could not see the write
    const int locked = counter_.lockWriters(kBusyTimeoutMs);
    if (locked == 0) return kRegOk;
    return locked == ETIMEDOUT ? kRegLockViolation : kRegWriteFault;
  }

  // Under the write lock: raise the counter to a new odd value. A writer
  // that cannot tell the other processes does not write.
  long markWriting() {
    if (!conn_.network()) {
      myOddCounter_ = counter_.raise();
      if (myOddCounter_ == kNoCounter) return kRegWriteFault;
    }
    phase_.store(Phase::Writing, std::memory_order_relaxed);
    return kRegOk;
  }

  // After the commit or rollback: the counter's next even value, and the
  // next writer's turn.
  void finishWrite() {
    if (conn_.network()) return;
    counter_.settle(myOddCounter_);
    counter_.unlockWriters();
  }

  int scalar(const char* sql, int64_t* out) { return querySingle(conn_.db(), sql, out); }

  long exec(Statement& s) { return mapSqliteError(s.run()); }

  long queryDataVersion(int64_t* out) {
    sqlite3_stmt* s = sql_.dataVersion.get();
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) *out = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return rc == SQLITE_ROW ? kRegOk : mapSqliteError(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
  }

  // Inside a transaction: reloads the image when another connection changed
  // the database since it was loaded.
  long refreshImage() {
    int64_t dv = 0;
    long rc = queryDataVersion(&dv);
    if (rc != kRegOk) return rc;
    if (imageIs(Image::Loaded) && static_cast<uint64_t>(dv) == dataVersion_) return kRegOk;
    rc = loadImage();
    if (rc != kRegOk) {
      setImage(Image::Unknown);
      return rc;
    }
    dataVersion_ = static_cast<uint64_t>(dv);
    setImage(Image::Loaded);
    return kRegOk;
  }

  long loadImage() {
    // A hive made to be slow to read gives up rather than hold the call.
    ProgressBound bound(conn_.db(), kLoadLimitMs);
    KeyTree& tree = *tree_;
    tree.clear();
    sqlite3_stmt* s = sql_.loadKeys.get();
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const uint64_t id = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
      const uint64_t parent = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
      const char* name = static_cast<const char*>(sqlite3_column_blob(s, 2));
      const int len = sqlite3_column_bytes(s, 2);
      KeyNode* p = tree.byId(parent);
      if (!p) continue;  // an orphan row cannot be reached; ignore it
      if (p->depth >= KeyTree::kMaxDepth) {
        sqlite3_reset(s);
        return kRegBadDatabase;  // deeper than any registry holds: damaged
      }
      tree.addChild(p, std::string_view(name ? name : "", static_cast<size_t>(len)), id);
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return mapSqliteError(rc);
    s = sql_.loadVals.get();
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      KeyNode* node = tree.byId(static_cast<uint64_t>(sqlite3_column_int64(s, 0)));
      if (!node) continue;
      const char* name = static_cast<const char*>(sqlite3_column_blob(s, 1));
      const int nlen = sqlite3_column_bytes(s, 1);
      const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(s, 3));
      const int dlen = sqlite3_column_bytes(s, 3);
      tree.setValue(node, std::string_view(name ? name : "", static_cast<size_t>(nlen)),
                    static_cast<uint32_t>(sqlite3_column_int64(s, 2)), data,
                    static_cast<uint32_t>(dlen));
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return mapSqliteError(rc);
    s = sql_.loadSeq.get();
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) tree.reserveIds(static_cast<uint64_t>(sqlite3_column_int64(s, 0)) + 1);
    sqlite3_reset(s);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? kRegOk : mapSqliteError(rc);
  }

  enum class Phase : uint8_t {
    Outside,  // between units
    Reading,  // inside a unit that has not written
    Writing,  // inside a unit that holds the write lock and raised the counter
  };
  enum class LastFork { OutsideUnits, InsideUnit };
  // What the tree holds, for the connection generation it was made in.
  enum class Image {
    Unknown,     // nothing known: the next look loads it
    Loaded,      // the hive's rows at dataVersion_
    ShownEmpty,  // cleared for a hive that is absent
  };

  bool imageIs(Image state) const {
    return image_ == state && imageGeneration_ == conn_.generation();
  }
  void setImage(Image state) {
    image_ = state;
    imageGeneration_ = conn_.generation();
  }

  HiveConnection conn_;
  HiveStatements& sql_ = conn_.statements();
  ChangeCounter& counter_ = conn_.counter();
  KeyTree* tree_ = nullptr;
  // Read by beforeFork in the forking thread, under the library's locks.
  std::atomic<Phase> phase_{Phase::Outside};
  // Where the latest fork found this hive (recorded in the parent before
  // fork(), read in the child after it).
  LastFork lastFork_ = LastFork::OutsideUnits;
  Image image_ = Image::Unknown;
  uint64_t imageGeneration_ = 0;
  uint64_t dataVersion_ = 0;
  uint64_t imageCounter_ = kNoCounter;
  // The header of a copy read as it stands when the image was checked
  // (imageMarked_ false: none to trust).
  HiveConnection::HeaderMark imageMark_{};
  bool imageMarked_ = false;
  uint64_t myOddCounter_ = kNoCounter;
};

}  // namespace

std::unique_ptr<Registry> makeSqliteHive(const std::string& path) {
  return std::make_unique<MemoryRegistry>(std::make_unique<SqlitePersistence>(path));
}

std::unique_ptr<Registry> makeDefaultRegistry() {
  return makeSqliteHive(defaultHivePath());
}

}  // namespace tolvane::platform
