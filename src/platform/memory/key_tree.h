// An in-memory tree of registry keys and values: the whole of the in-memory
// registry, and the in-process image of the persistent hive. Subkeys and
// values are kept sorted by their ASCII-lower-cased names (the order the
// enumeration functions report), so lookups are binary searches and
// enumeration by position is direct. Not thread-safe: the call scope
// serialises every use.
//
// stamp() moves with every change of a key or value (a rollback's and a
// reload's included) and is drawn from one counter for the whole process,
// so two trees, or one tree before and after clear(), never show the same
// stamp: a holder of something derived from the tree's contents may keep
// it while the stamp is the same.
//
// Node pointers stay valid until the node is unlinked or the tree cleared;
// epoch() changes whenever that happens, so a holder of a node pointer
// taken at one epoch may keep using it while the epoch is the same. Path
// lookups from the root remember the parent key of the last one, so that a
// run of lookups of one key and of its direct subkeys (the subkey walk and
// the reads of each subkey) costs one name search each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane::platform {

// The name as it is compared and sorted: ASCII letters lower-cased, every
// other byte unchanged.
std::string foldName(std::string_view name);
// Compares an already folded name with a raw one, folding the raw one on the
// fly. <0, 0, >0 as memcmp, shorter first on a common prefix.
int compareFolded(std::string_view folded, std::string_view raw);

struct RegValue {
  std::string name;  // as created
  std::string fold;  // foldName(name)
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct KeyNode {
  uint64_t id = 0;  // stable for the node's life; 1 is the root
  KeyNode* parent = nullptr;
  uint32_t depth = 0;  // levels below the root (0 for the root)
  std::string name;    // as created; empty for the root
  std::string fold;
  std::vector<KeyNode*> children;  // sorted by fold; owned by the tree
  std::vector<RegValue> values;    // sorted by fold
};

class KeyTree {
 public:
  // The deepest a key may lie below the root (Windows's own limit): the
  // registry makes no key deeper, and a stored tree holding one is damaged.
  static constexpr uint32_t kMaxDepth = 512;

  KeyTree();
  ~KeyTree();
  KeyTree(const KeyTree&) = delete;
  KeyTree& operator=(const KeyTree&) = delete;

  KeyNode* root() { return root_; }
  // The node with this id, or null (deleted or never made).
  KeyNode* byId(uint64_t id) const;
  // Follows a backslash-separated path from `from`; null when any key is
  // missing or the path is malformed (validPath false). An empty path gives
  // `from`.
  KeyNode* find(KeyNode* from, std::string_view path) const;
  // Changes whenever a node pointer may have become invalid.
  uint64_t epoch() const { return epoch_; }
  // Changes with every change of the tree's keys or values; never 0.
  uint64_t stamp() const { return stamp_; }
  // The direct child with this name, or null.
  KeyNode* child(const KeyNode* parent, std::string_view name) const;
  // Makes a child (which must not exist yet); `id` 0 takes the next free id.
  // The caller keeps the parent's depth below kMaxDepth.
  KeyNode* addChild(KeyNode* parent, std::string_view name, uint64_t id = 0);
  // Unlinks a childless node from its parent; the caller owns it afterwards
  // (to put back with relink, or to destroy with destroy).
  KeyNode* unlink(KeyNode* node);
  // Puts an unlinked node back under its recorded parent.
  void relink(KeyNode* node);
  static void destroy(KeyNode* node);

  RegValue* findValue(KeyNode* node, std::string_view name) const;
  // Creates or replaces; returns the stored value.
  RegValue* setValue(KeyNode* node, std::string_view name, uint32_t type, const uint8_t* data,
                     uint32_t size);
  // Removes and returns the value (must exist).
  RegValue takeValue(KeyNode* node, std::string_view name);
  // Puts a value back exactly as it was.
  void putValue(KeyNode* node, RegValue value);

  // Drops every key and value but the root.
  void clear();
  uint64_t nextId() const { return nextId_; }
  void reserveIds(uint64_t atLeast) {
    if (nextId_ < atLeast) nextId_ = atLeast;
  }

  // Checks that a path is well formed: components separated by single
  // backslashes, none empty, none longer than the name limit.
  static bool validPath(std::string_view path);

 private:
  size_t childSlot(const KeyNode* parent, std::string_view name, bool* found) const;
  size_t valueSlot(const KeyNode* node, std::string_view name, bool* found) const;
  // Frees `node` and everything below it, without recursion (a tree of any
  // depth).
  void destroyAll(KeyNode* node);
  // Follows `path` from position `start` on; `remember` keeps the parent of
  // the last key named as the lookup cache (`path` then starts at the root).
  KeyNode* walk(KeyNode* from, std::string_view path, size_t start, bool remember) const;
  // Draws a new stamp.
  void touch();

  KeyNode* root_;
  uint64_t epoch_ = 1;
  uint64_t stamp_ = 0;
  // The last root lookup's parent key: its path exactly as it was asked
  // for, and the node, valid while the epoch is cacheEpoch_.
  mutable std::string cachePath_;
  mutable KeyNode* cacheNode_ = nullptr;
  mutable uint64_t cacheEpoch_ = 0;
  // The last child found by child(): its parent and slot (a hint only).
  mutable const KeyNode* hintParent_ = nullptr;
  mutable size_t hintSlot_ = 0;
  uint64_t nextId_ = 2;
  std::unordered_map<uint64_t, KeyNode*> byId_;
};

}  // namespace tolvane::platform
