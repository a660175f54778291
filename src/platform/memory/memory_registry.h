// The registry functions over a KeyTree, with an undo log that makes each
// unit atomic. Used as it is for the in-memory registry (tests, and the
// reference the benchmarks compare against) and, with a Persistence attached,
// as the in-process image of the persistent hive: every change is applied to
// the tree and handed to the persistence inside the same unit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/memory/key_tree.h"
#include "platform/registry_env.h"

namespace tolvane::platform {

// Where a tree's changes go to last. All calls come inside a unit.
class Persistence {
 public:
  virtual ~Persistence() = default;
  // Starts a unit. May replace the tree's contents with fresh ones (changes
  // by other processes). forWrite takes the write lock at once.
  virtual long begin(bool forWrite, KeyTree& tree) = 0;
  // Called before the first change of a unit; takes the write lock. Sets
  // *conflict when the tree turned out stale (the unit must run again).
  virtual long beforeWrite(bool* conflict) = 0;
  virtual long keyCreated(const KeyNode& node) = 0;
  virtual long keyDeleted(const KeyNode& node) = 0;
  virtual long valueSet(const KeyNode& node, const RegValue& value) = 0;
  virtual long valueDeleted(const KeyNode& node, const RegValue& value) = 0;
  virtual long commit() = 0;
  // Undoes the unit's stored changes; the tree is rolled back by the caller.
  virtual void rollback() = 0;
  virtual const char* location() const = 0;
};

class MemoryRegistry : public Registry {
 public:
  // `persistence` may be null (a pure in-memory registry); owned.
  explicit MemoryRegistry(std::unique_ptr<Persistence> persistence = nullptr);
  ~MemoryRegistry() override;

  long openKey(const char* path, uint32_t access, RegKey* key) override;
  long createKey(const char* path, uint32_t access, RegKey* key) override;
  long enumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLen) override;
  long enumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLen, uint32_t* type,
                 uint8_t* data, uint32_t* dataLen) override;
  long setValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                uint32_t dataLen) override;
  long deleteKey(RegKey parent, const char* subkey) override;
  long deleteValue(RegKey key, const char* name) override;
  long closeKey(RegKey key) override;

  long beginUnit(bool forWrite) override;
  long commitUnit() override;
  void rollbackUnit() override;
  bool unitConflicted() const override { return conflict_; }
  uint64_t changeStamp() const override { return inUnit_ && !conflict_ ? tree_.stamp() : 0; }
  const char* location() const override;

  // The number of keys open right now (tests check that none leak).
  size_t openHandles() const { return slots_.size() - freeSlots_.size(); }
  KeyTree& tree() { return tree_; }

 private:
  class AutoUnit;
  long openKeyImpl(const char* path, uint32_t access, RegKey* key);
  long createKeyImpl(const char* path, uint32_t access, RegKey* key);
  long enumKeyImpl(RegKey key, uint32_t index, char* name, uint32_t* nameLen);
  long enumValueImpl(RegKey key, uint32_t index, char* name, uint32_t* nameLen, uint32_t* type,
                     uint8_t* data, uint32_t* dataLen);
  long setValueImpl(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                    uint32_t dataLen);
  long deleteKeyImpl(RegKey parent, const char* subkey);
  long deleteValueImpl(RegKey key, const char* name);

  // An open key is a slot of the handle table; the handle's value carries
  // the slot's number and its generation, which changes at every close, so
  // a closed handle, or another registry's, is refused. The slot remembers
  // its node as long as the tree's epoch stays the same.
  struct Slot {
    uint64_t keyId = 0;
    KeyNode* node = nullptr;
    uint64_t epoch = 0;
    uint32_t access = 0;
    uint32_t generation = 0;
    bool open = false;
  };
  struct Undo {
    enum Kind { kKeyAdded, kKeyRemoved, kValueSet, kValueRemoved } kind = kKeyAdded;
    uint64_t keyId = 0;
    KeyNode* node = nullptr;  // kKeyRemoved: the unlinked node, owned here
    bool hadValue = false;    // kValueSet: whether a value was replaced
    std::string valueName;
    RegValue old;
  };

  static Undo makeUndo(Undo::Kind kind, uint64_t keyId);
  // Resolves a handle; null with *err set when it is bad or its key is gone.
  KeyNode* resolve(RegKey key, uint32_t need, long* err);
  // The open slot a handle names, or null.
  Slot* slotOf(RegKey key);
  long newHandle(KeyNode* node, uint32_t access, RegKey* key);
  // Before any change: the unit's write permission. Non-zero stops the change.
  long prepareWrite();
  void clearUndo(bool destroyRemoved);

  KeyTree tree_;
  std::unique_ptr<Persistence> persistence_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  uint32_t generationSeed_;
  std::vector<Undo> undo_;
  bool inUnit_ = false;
  bool writing_ = false;
  bool conflict_ = false;
};

}  // namespace tolvane::platform
