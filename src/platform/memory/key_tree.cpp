// The sorted key tree shared by the in-memory registry and the hive image.
#include "platform/memory/key_tree.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/registry_env.h"

namespace tolvane::platform {

namespace {
// Names sort as Wine's registry sorts them: ASCII letters folded to lower
// case, so "[", "_" and the like come before the letters.
inline unsigned char lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// The stamps of every tree of the process.
std::atomic<uint64_t> g_lastStamp{0};
}  // namespace

void KeyTree::touch() {
  stamp_ = g_lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::string foldName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
  return out;
}

int compareFolded(std::string_view folded, std::string_view raw) {
  const size_t n = std::min(folded.size(), raw.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char a = static_cast<unsigned char>(folded[i]);
    const unsigned char b = lower(static_cast<unsigned char>(raw[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  if (folded.size() == raw.size()) return 0;
  return folded.size() < raw.size() ? -1 : 1;
}

KeyTree::KeyTree() : root_(new KeyNode) {
  root_->id = 1;
  byId_[1] = root_;
  touch();
}

KeyTree::~KeyTree() {
  destroyAll(root_);
}

void KeyTree::destroyAll(KeyNode* node) {
  std::vector<KeyNode*> pending{node};
  while (!pending.empty()) {
    KeyNode* n = pending.back();
    pending.pop_back();
    pending.insert(pending.end(), n->children.begin(), n->children.end());
    delete n;
  }
}

void KeyTree::destroy(KeyNode* node) {
  delete node;
}

void KeyTree::clear() {
  ++epoch_;
  touch();
  for (KeyNode* c : root_->children) destroyAll(c);
  root_->children.clear();
  root_->values.clear();
  byId_.clear();
  byId_[1] = root_;
  nextId_ = 2;
}

KeyNode* KeyTree::byId(uint64_t id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

bool KeyTree::validPath(std::string_view path) {
  size_t length = 0;  // of the name under way
  for (const char c : path) {
    if (c == '\\') {
      if (length == 0) return false;
      length = 0;
    } else if (++length > kMaxNameLength) {
      return false;
    }
  }
  return path.empty() || length != 0;
}

namespace {

// Binary search of a vector sorted by folded name; `foldOf` gives an
// element's folded name. Sets *found and returns the element's slot, or the
// slot where it would be inserted.
template <class Vec, class FoldOf>
size_t sortedSlot(const Vec& v, std::string_view name, bool* found, FoldOf foldOf) {
  size_t lo = 0, hi = v.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const int c = compareFolded(foldOf(v[mid]), name);
    if (c == 0) {
      *found = true;
      return mid;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *found = false;
  return lo;
}

}  // namespace

size_t KeyTree::childSlot(const KeyNode* parent, std::string_view name, bool* found) const {
  return sortedSlot(parent->children, name, found,
                    [](const KeyNode* n) -> const std::string& { return n->fold; });
}

size_t KeyTree::valueSlot(const KeyNode* node, std::string_view name, bool* found) const {
  return sortedSlot(node->values, name, found,
                    [](const RegValue& v) -> const std::string& { return v.fold; });
}

KeyNode* KeyTree::child(const KeyNode* parent, std::string_view name) const {
  const auto& v = parent->children;
  // A subkey walk looks its subkeys up in enumeration order: the slot after
  // the last one found is tried first. The name decides, so a stale hint
  // costs one comparison and is never wrong.
  // The last one found itself is tried before that (a call that opens one
  // key again and again).
  if (parent == hintParent_) {
    if (hintSlot_ < v.size() && compareFolded(v[hintSlot_]->fold, name) == 0) return v[hintSlot_];
    const size_t next = hintSlot_ + 1;
    if (next < v.size() && compareFolded(v[next]->fold, name) == 0) {
      hintSlot_ = next;
      return v[next];
    }
  }
  bool found = false;
  const size_t i = childSlot(parent, name, &found);
  if (!found) return nullptr;
  hintParent_ = parent;
  hintSlot_ = i;
  return v[i];
}

KeyNode* KeyTree::walk(KeyNode* from, std::string_view path, size_t start, bool remember) const {
  KeyNode* node = from;
  while (node) {
    const size_t end = path.find('\\', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part.size() > kMaxNameLength) return nullptr;
    if (end == std::string_view::npos) {
      // The parent of the last key named: where the next lookup most likely
      // starts (the same key again, or a sibling).
      if (remember && start > 0) {
        cachePath_.assign(path.data(), start - 1);
        cacheNode_ = node;
        cacheEpoch_ = epoch_;
      }
      return child(node, part);
    }
    node = child(node, part);
    start = end + 1;
  }
  return nullptr;
}

KeyNode* KeyTree::find(KeyNode* from, std::string_view path) const {
  if (path.empty()) return from;
  if (from == root_ && cacheNode_ && cacheEpoch_ == epoch_) {
    const size_t n = cachePath_.size();
    if (path.size() >= n && path.compare(0, n, cachePath_) == 0) {
      if (path.size() == n) return cacheNode_;
      if (path[n] == '\\') {
        // A direct subkey of the remembered key leaves the memory as it is.
        const std::string_view rest = path.substr(n + 1);
        if (rest.find('\\') == std::string_view::npos) {
          if (rest.empty() || rest.size() > kMaxNameLength) return nullptr;
          return child(cacheNode_, rest);
        }
        return walk(cacheNode_, path, n + 1, true);
      }
    }
  }
  return walk(from, path, 0, from == root_);
}

KeyNode* KeyTree::addChild(KeyNode* parent, std::string_view name, uint64_t id) {
  bool found = false;
  size_t slot = childSlot(parent, name, &found);
  if (found) return parent->children[slot];
  touch();
  auto* node = new KeyNode;
  node->id = id ? id : nextId_;
  if (node->id >= nextId_) nextId_ = node->id + 1;
  node->parent = parent;
  node->depth = parent->depth + 1;
  node->name = std::string(name);
  node->fold = foldName(name);
  parent->children.insert(parent->children.begin() + static_cast<ptrdiff_t>(slot), node);
  byId_[node->id] = node;
  return node;
}

KeyNode* KeyTree::unlink(KeyNode* node) {
  ++epoch_;
  touch();
  KeyNode* parent = node->parent;
  auto& v = parent->children;
  v.erase(std::remove(v.begin(), v.end(), node), v.end());
  byId_.erase(node->id);
  return node;
}

void KeyTree::relink(KeyNode* node) {
  touch();
  KeyNode* parent = node->parent;
  bool found = false;
  size_t slot = childSlot(parent, node->name, &found);
  parent->children.insert(parent->children.begin() + static_cast<ptrdiff_t>(slot), node);
  byId_[node->id] = node;
}

RegValue* KeyTree::findValue(KeyNode* node, std::string_view name) const {
  bool found = false;
  size_t i = valueSlot(node, name, &found);
  return found ? &node->values[i] : nullptr;
}

RegValue* KeyTree::setValue(KeyNode* node, std::string_view name, uint32_t type,
                            const uint8_t* data, uint32_t size) {
  touch();
  bool found = false;
  size_t i = valueSlot(node, name, &found);
  if (!found) {
    RegValue v;
    v.name = std::string(name);
    v.fold = foldName(name);
    node->values.insert(node->values.begin() + static_cast<ptrdiff_t>(i), std::move(v));
  }
  RegValue& v = node->values[i];
  v.type = type;
  v.data.assign(data, data + size);
  return &v;
}

RegValue KeyTree::takeValue(KeyNode* node, std::string_view name) {
  touch();
  bool found = false;
  size_t i = valueSlot(node, name, &found);
  RegValue out = std::move(node->values[i]);
  node->values.erase(node->values.begin() + static_cast<ptrdiff_t>(i));
  return out;
}

void KeyTree::putValue(KeyNode* node, RegValue value) {
  touch();
  bool found = false;
  size_t i = valueSlot(node, value.name, &found);
  if (found) {
    node->values[i] = std::move(value);
  } else {
    node->values.insert(node->values.begin() + static_cast<ptrdiff_t>(i), std::move(value));
  }
}

}  // namespace tolvane::platform
