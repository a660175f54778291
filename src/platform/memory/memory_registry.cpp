// The registry functions over the key tree, with per-unit undo and optional
// write-through to a Persistence.
#include "platform/memory/memory_registry.h"

#include <atomic>
#include <cstring>
#include <new>

namespace tolvane::platform {

// A registry function called outside any unit on a persistent registry runs
// as a unit of its own, so that nothing is ever left half-stored.
class MemoryRegistry::AutoUnit {
 public:
  AutoUnit(MemoryRegistry* r, bool write) : r_(r) {
    // With no persistence, or inside a unit the caller already began, active_ stays false: the
    // object then does nothing, and the caller's own commit or rollback decides what is kept.
    if (r_->persistence_ && !r_->inUnit_) active_ = r_->beginUnit(write) == kRegOk;
  }
  // Ends the unit this object began and gives the call's result. A commit that fails replaces that
  // result, because the changes have then been taken back.
  long finish(long rc) {
    if (!active_) return rc;
    // Cleared before the unit is ended, so that the destructor does not roll back a second time.
    active_ = false;
    // Besides kRegOk, these three codes are answers rather than failures (buffer too small, end of
    // an enumeration, no such key or value), so the unit still commits. Any other code rolls it
    // back.
    if (rc != kRegOk && rc != kRegMoreData && rc != kRegNoMoreItems && rc != kRegFileNotFound) {
      r_->rollbackUnit();
      return rc;
    }
    long c = r_->commitUnit();
    return c != kRegOk ? c : rc;
  }
  // Reached with active_ still set when the call throws before finish runs, for example when a
  // string copy cannot allocate.
  ~AutoUnit() {
    if (active_) r_->rollbackUnit();
  }

 private:
  MemoryRegistry* r_;
  bool active_ = false;
};

MemoryRegistry::Undo MemoryRegistry::makeUndo(Undo::Kind kind, uint64_t keyId) {
  Undo u;
  u.kind = kind;
  u.keyId = keyId;
  return u;
}

namespace {

// A handle's value: the slot's number plus one in the low bits, its
// generation in the high bits.
constexpr unsigned kSlotBits = sizeof(uintptr_t) >= 8 ? 32 : 16;
// With 64-bit pointers, slot index 0 at generation 7 gives (7 << 32) | 1, that is 0x700000001. The
// added one keeps a handle from ever being null.
constexpr uintptr_t kSlotMask = (uintptr_t{1} << kSlotBits) - 1;
constexpr uint32_t kGenerationMask =
    sizeof(uintptr_t) >= 8 ? 0xFFFFFFFFu : static_cast<uint32_t>(~uintptr_t{0} >> kSlotBits);

// Every registry starts its generations somewhere else, so that a handle of
// one registry is not taken for one of another.
uint32_t nextGenerationSeed() {
  static std::atomic<uint32_t> serial{0};
  // The multiplier is odd, so different serial numbers give different 32-bit products until the
  // counter wraps. Relaxed order is enough, since only the uniqueness of the count matters.
  return (serial.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B1u;
}

}  // namespace

MemoryRegistry::MemoryRegistry(std::unique_ptr<Persistence> persistence)
    : persistence_(std::move(persistence)), generationSeed_(nextGenerationSeed()) {}

MemoryRegistry::~MemoryRegistry() {
  // An unfinished unit is undone while the tree and the persistence still exist; clearUndo then
  // frees removed nodes that were logged outside a unit.
  if (inUnit_) rollbackUnit();
  clearUndo(true);
}

const char* MemoryRegistry::location() const {
  return persistence_ ? persistence_->location() : "(in-memory registry)";
}

MemoryRegistry::Slot* MemoryRegistry::slotOf(RegKey key) {
  const auto value = reinterpret_cast<uintptr_t>(key);
  const uintptr_t number = value & kSlotMask;
  // Number 0 is the null handle. The range check must come before the indexing, as the value may
  // be anything the caller passed.
  if (number == 0 || number > slots_.size()) return nullptr;
  Slot& slot = slots_[number - 1];
  const uint32_t generation = static_cast<uint32_t>(value >> kSlotBits) & kGenerationMask;
  if (!slot.open || slot.generation != generation) return nullptr;
  return &slot;
}

// Turns a handle into its node in three steps: the slot, the access granted at opening, then the
// node itself. Callers must call it again in each operation rather than keep the node, which may
// go when the tree changes.
KeyNode* MemoryRegistry::resolve(RegKey key, uint32_t need, long* err) {
  Slot* slot = slotOf(key);
  if (!slot) {
    *err = kRegInvalidHandle;
    return nullptr;
  }
  // Every needed bit must have been granted, except kKeyReadControl, which is not checked. A need
  // of 0 therefore accepts any open handle.
  if ((slot->access & need & ~kKeyReadControl) != (need & ~kKeyReadControl)) {
    *err = kRegAccessDenied;
    return nullptr;
  }
  // The cached pointer is used only while the epoch matches. Otherwise the key is looked up again
  // by its id and the slot refreshed, so a handle outlives a reload of the tree if its key's id is
  // still there.
  if (slot->epoch == tree_.epoch()) return slot->node;
  KeyNode* node = tree_.byId(slot->keyId);
  if (!node) {
    *err = kRegKeyDeleted;
    return nullptr;
  }
  slot->node = node;
  slot->epoch = tree_.epoch();
  return node;
}

long MemoryRegistry::newHandle(KeyNode* node, uint32_t access, RegKey* key) {
  uint32_t index;
  if (!freeSlots_.empty()) {
    index = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    // The slot's number is its index plus one and must fit the mask: with 16 slot bits, 65535
    // slots take the numbers 1 to 65535.
    if (slots_.size() >= kSlotMask) return kRegNotEnoughMemory;
    try {
      // Room for the slot's number on the free list too, so that closing
      // never allocates.
      freeSlots_.reserve(slots_.size() + 1);
      slots_.emplace_back();
    } catch (const std::bad_alloc&) {
      return kRegNotEnoughMemory;
    }
    index = static_cast<uint32_t>(slots_.size() - 1);
    // Set only for a new slot. A reused one keeps the generation closeKey advanced, which is what
    // makes its old handles differ from the new one.
    slots_[index].generation = (generationSeed_ + index) & kGenerationMask;
  }
  Slot& slot = slots_[index];
  slot.keyId = node->id;
  slot.node = node;
  slot.epoch = tree_.epoch();
  slot.access = access;
  slot.open = true;
  *key = reinterpret_cast<RegKey>((static_cast<uintptr_t>(slot.generation) << kSlotBits) |
                                  (static_cast<uintptr_t>(index) + 1));
  return kRegOk;
}

long MemoryRegistry::openKeyImpl(const char* path, uint32_t access, RegKey* key) {
  if (!key) return kRegInvalidParameter;
  if (conflict_) return kRegLockViolation;
  std::string_view p = path ? path : "";
  // A malformed path names no key: find answers null for it.
  KeyNode* node = tree_.find(tree_.root(), p);
  if (!node) return kRegFileNotFound;
  return newHandle(node, access, key);
}

// Called after the arguments are checked and before the tree is touched, so a refusal leaves
// nothing to undo for that change.
long MemoryRegistry::prepareWrite() {
  if (conflict_) return kRegLockViolation;
  // writing_ limits beforeWrite to one successful call per unit. It is already set when a
  // persistent unit began for writing.
  if (!persistence_ || writing_) return kRegOk;
  bool conflict = false;
  long rc = persistence_->beforeWrite(&conflict);
  // The conflict is tested before rc and outranks it. The flag stays set until the next beginUnit,
  // so later reads and changes in this unit also give kRegLockViolation, and unitConflicted still
  // answers after the rollback.
  if (conflict) {
    conflict_ = true;
    return kRegLockViolation;
  }
  if (rc != kRegOk) return rc;
  writing_ = true;
  return kRegOk;
}

long MemoryRegistry::createKeyImpl(const char* path, uint32_t access, RegKey* key) {
  if (!key) return kRegInvalidParameter;
  if (conflict_) return kRegLockViolation;
  std::string_view p = path ? path : "";
  // The whole path is checked before the first key is added, so a malformed tail does not leave
  // its leading keys behind.
  if (!KeyTree::validPath(p)) return kRegInvalidParameter;
  KeyNode* node = tree_.root();
  size_t start = 0;
  // Walks the path one part at a time, adding what is missing. For A\B the first pass takes "A"
  // and moves start to 2; the second takes "B", finds no further separator and stops. An empty
  // path skips the loop and opens the root.
  while (start < p.size()) {
    size_t end = p.find('\\', start);
    std::string_view part = p.substr(start, end == std::string_view::npos ? p.npos : end - start);
    KeyNode* next = tree_.child(node, part);
    if (!next) {
      if (node->depth >= KeyTree::kMaxDepth) return kRegInvalidParameter;  // too deep
      long rc = prepareWrite();
      if (rc != kRegOk) return rc;
      next = tree_.addChild(node, part);
      // Logged before the persistence is told, so that if keyCreated fails the rollback removes
      // the key from the tree. Keys added by earlier passes have entries of their own and go with
      // it.
      undo_.push_back(makeUndo(Undo::kKeyAdded, next->id));
      if (persistence_) {
        rc = persistence_->keyCreated(*next);
        if (rc != kRegOk) return rc;
      }
    }
    node = next;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return newHandle(node, access, key);
}

long MemoryRegistry::enumKeyImpl(RegKey key, uint32_t index, char* name, uint32_t* nameLen) {
  if (conflict_) return kRegLockViolation;
  long err = kRegOk;
  KeyNode* node = resolve(key, kKeyEnumerateSubKeys, &err);
  if (!node) return err;
  if (!name || !nameLen) return kRegInvalidParameter;
  if (index >= node->children.size()) return kRegNoMoreItems;
  const std::string& n = node->children[index]->name;
  // The length must have room for the terminating NUL: a name of 5 characters needs 6. On success
  // the length written back leaves the NUL out.
  if (*nameLen <= n.size()) return kRegMoreData;
  std::memcpy(name, n.data(), n.size());
  name[n.size()] = '\0';
  *nameLen = static_cast<uint32_t>(n.size());
  return kRegOk;
}

long MemoryRegistry::enumValueImpl(RegKey key, uint32_t index, char* name, uint32_t* nameLen,
                                   uint32_t* type, uint8_t* data, uint32_t* dataLen) {
  if (conflict_) return kRegLockViolation;
  long err = kRegOk;
  KeyNode* node = resolve(key, kKeyQueryValue, &err);
  if (!node) return err;
  if (!name || !nameLen) return kRegInvalidParameter;
  if (data && !dataLen) return kRegInvalidParameter;
  if (index >= node->values.size()) return kRegNoMoreItems;
  const RegValue& v = node->values[index];
  const uint32_t size = static_cast<uint32_t>(v.data.size());
  // As the Windows registry does: when the name or the data does not fit,
  // neither is delivered and the name length is left as it came in; the
  // type and the data size needed are still reported.
  const bool nameFits = *nameLen > v.name.size();
  // A null data pointer asks only for the size, so it counts as fitting; the call can then succeed
  // with the name, type and size.
  const bool dataFits = !data || !dataLen || *dataLen >= size;
  if (type) *type = v.type;
  if (dataLen) *dataLen = size;
  if (!nameFits || !dataFits) return kRegMoreData;
  std::memcpy(name, v.name.data(), v.name.size());
  name[v.name.size()] = '\0';
  *nameLen = static_cast<uint32_t>(v.name.size());
  if (data && size) std::memcpy(data, v.data.data(), size);
  return kRegOk;
}

long MemoryRegistry::setValueImpl(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                                  uint32_t dataLen) {
  long err = kRegOk;
  KeyNode* node = resolve(key, kKeySetValue, &err);
  // A conflict outranks a bad handle here, so the caller learns that the unit has to run again
  // instead of seeing a key that seems deleted.
  if (!node) return conflict_ ? kRegLockViolation : err;
  if (!data && dataLen) return kRegInvalidParameter;
  std::string_view n = name ? name : "";
  if (n.size() > 16383) return kRegInvalidParameter;
  long rc = prepareWrite();
  if (rc != kRegOk) return rc;
  // The old value is copied and logged before the tree changes, since setValue overwrites it. If
  // the persistence then fails, the log already holds what the rollback needs.
  Undo u = makeUndo(Undo::kValueSet, node->id);
  u.valueName = std::string(n);
  if (RegValue* old = tree_.findValue(node, n)) {
    u.hadValue = true;
    u.old = *old;
  }
  undo_.push_back(std::move(u));
  RegValue* v = tree_.setValue(node, n, type, data, dataLen);
  if (persistence_) return persistence_->valueSet(*node, *v);
  return kRegOk;
}

long MemoryRegistry::deleteKeyImpl(RegKey parent, const char* subkey) {
  long err = kRegOk;
  // No access right is asked of the parent handle; it only has to be open and its key present.
  KeyNode* node = resolve(parent, 0, &err);
  if (!node) return conflict_ ? kRegLockViolation : err;
  std::string_view p = subkey ? subkey : "";
  if (p.empty()) return kRegFileNotFound;
  KeyNode* target = tree_.find(node, p);
  if (!target) return kRegFileNotFound;
  // Only a key without subkeys can be deleted, so one undo entry holding one node is enough to
  // bring it back.
  if (!target->children.empty()) return kRegAccessDenied;
  long rc = prepareWrite();
  if (rc != kRegOk) return rc;
  if (persistence_) {
    // The persistence goes first here: if it refuses, the node is still linked and no entry is
    // needed.
    rc = persistence_->keyDeleted(*target);
    if (rc != kRegOk) return rc;
  }
  tree_.unlink(target);
  Undo u = makeUndo(Undo::kKeyRemoved, target->id);
  // The node is kept, not freed: the undo entry owns it until a rollback links it back or
  // clearUndo destroys it.
  u.node = target;
  undo_.push_back(std::move(u));
  return kRegOk;
}

long MemoryRegistry::deleteValueImpl(RegKey key, const char* name) {
  long err = kRegOk;
  KeyNode* node = resolve(key, kKeySetValue, &err);
  if (!node) return conflict_ ? kRegLockViolation : err;
  std::string_view n = name ? name : "";
  if (!tree_.findValue(node, n)) return kRegFileNotFound;
  long rc = prepareWrite();
  if (rc != kRegOk) return rc;
  Undo u = makeUndo(Undo::kValueRemoved, node->id);
  u.old = tree_.takeValue(node, n);
  // The persistence reads u.old before it is moved into the log. The entry is pushed even when rc
  // is a failure, because the value has already left the tree.
  if (persistence_) rc = persistence_->valueDeleted(*node, u.old);
  undo_.push_back(std::move(u));
  return rc;
}

long MemoryRegistry::closeKey(RegKey key) {
  Slot* slot = slotOf(key);
  if (!slot) return kRegInvalidHandle;
  slot->open = false;
  slot->node = nullptr;
  // Advancing the generation makes every copy of the closed handle fail in slotOf, even once the
  // slot is open again: 0x700000001 is followed by 0x800000001.
  slot->generation = (slot->generation + 1) & kGenerationMask;
  freeSlots_.push_back(static_cast<uint32_t>(slot - slots_.data()));
  return kRegOk;
}

long MemoryRegistry::beginUnit(bool forWrite) {
  // Units never nest: the call scope joins nested calls itself. A second
  // begin leaves the unit under way alone.
  if (inUnit_) return kRegInvalidParameter;
  conflict_ = false;
  writing_ = false;
  // Must come before the persistence begins, which may replace the tree's contents; entries from
  // earlier calls would no longer match it.
  clearUndo(true);
  if (persistence_) {
    long rc = persistence_->begin(forWrite, tree_);
    if (rc != kRegOk) return rc;
    writing_ = forWrite;
  }
  inUnit_ = true;
  return kRegOk;
}

long MemoryRegistry::commitUnit() {
  long rc = kRegOk;
  if (persistence_) rc = persistence_->commit();
  if (rc != kRegOk) {
    // The stored changes are gone; take the image back to match.
    rollbackUnit();
    return rc;
  }
  clearUndo(true);
  inUnit_ = false;
  writing_ = false;
  return kRegOk;
}

// Takes the tree back by undoing the log from newest to oldest, then has the persistence drop its
// stored changes. The order matters: when a value was deleted and then its key, the key must be
// linked again before the value can be put back.
void MemoryRegistry::rollbackUnit() {
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    Undo& u = *it;
    switch (u.kind) {
      case Undo::kKeyAdded:
        if (KeyNode* n = tree_.byId(u.keyId)) KeyTree::destroy(tree_.unlink(n));
        break;
      case Undo::kKeyRemoved:
        tree_.relink(u.node);
        // The tree owns the node again; left set, the pointer would make clearUndo destroy a
        // linked node.
        u.node = nullptr;
        break;
      case Undo::kValueSet:
        if (KeyNode* n = tree_.byId(u.keyId)) {
          if (u.hadValue)
            tree_.putValue(n, std::move(u.old));
          else if (tree_.findValue(n, u.valueName))
            tree_.takeValue(n, u.valueName);
        }
        // A value that was new is looked for before it is taken out, since the entry was logged
        // before the set and the set may not have happened.
        break;
      case Undo::kValueRemoved:
        if (KeyNode* n = tree_.byId(u.keyId)) tree_.putValue(n, std::move(u.old));
        break;
    }
  }
  clearUndo(true);
  if (persistence_) persistence_->rollback();
  inUnit_ = false;
  writing_ = false;
}

void MemoryRegistry::clearUndo(bool destroyRemoved) {
  if (destroyRemoved) {
    for (Undo& u : undo_)
      if (u.kind == Undo::kKeyRemoved && u.node) KeyTree::destroy(u.node);
  }
  undo_.clear();
}

}  // namespace tolvane::platform

namespace tolvane::platform {

// Reads inside a unit (every call of the library's) skip the unit of their
// own.
long MemoryRegistry::openKey(const char* path, uint32_t access, RegKey* key) {
  // Without a persistence there is nothing to begin or commit, so the call goes straight to the
  // work.
  if (inUnit_ || !persistence_) return openKeyImpl(path, access, key);
  AutoUnit u(this, false);
  return u.finish(openKeyImpl(path, access, key));
}
long MemoryRegistry::createKey(const char* path, uint32_t access, RegKey* key) {
  // Changes need no such shortcut, as AutoUnit makes the same test itself. When it begins a unit
  // for writing, prepareWrite finds writing_ set and skips beforeWrite.
  AutoUnit u(this, true);
  return u.finish(createKeyImpl(path, access, key));
}
long MemoryRegistry::enumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLen) {
  // Outside a unit each call begins its own, and the tree may be refreshed in between, so an index
  // walks a steady list only within one unit.
  if (inUnit_ || !persistence_) return enumKeyImpl(key, index, name, nameLen);
  AutoUnit u(this, false);
  return u.finish(enumKeyImpl(key, index, name, nameLen));
}
long MemoryRegistry::enumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLen,
                               uint32_t* type, uint8_t* data, uint32_t* dataLen) {
  if (inUnit_ || !persistence_)
    return enumValueImpl(key, index, name, nameLen, type, data, dataLen);
  AutoUnit u(this, false);
  return u.finish(enumValueImpl(key, index, name, nameLen, type, data, dataLen));
}
long MemoryRegistry::setValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                              uint32_t dataLen) {
  AutoUnit u(this, true);
  return u.finish(setValueImpl(key, name, type, data, dataLen));
}
long MemoryRegistry::deleteKey(RegKey parent, const char* subkey) {
  AutoUnit u(this, true);
  return u.finish(deleteKeyImpl(parent, subkey));
}
long MemoryRegistry::deleteValue(RegKey key, const char* name) {
  AutoUnit u(this, true);
  return u.finish(deleteValueImpl(key, name));
}

}  // namespace tolvane::platform
