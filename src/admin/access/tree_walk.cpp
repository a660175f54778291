// Reading, writing and changing whole trees of the registry in use.
#include "admin/access/tree_walk.h"

#include <algorithm>

#include "platform/registry_env.h"
#include "registry/call_scope.h"
#include "registry/primitives.h"
#include "registry/registry_calls.h"
#include "tolvane/tolvane.h"

namespace tolvane::admin::detail {

namespace {

using registry::RegFunction;
using registry::RegKey;

constexpr uint32_t kLongestValueName = 16384;  // with its NUL

// Closes an open key when it goes out of scope.
class OpenKey {
 public:
  OpenKey() = default;
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() { close(); }
  long open(const std::string& path, uint32_t access = platform::kKeyRead) {
    close();
    const long rc = registry::regOpenKey(path.c_str(), access, &key_);
    open_ = rc == platform::kRegOk;
    return rc;
  }
  long create(const std::string& path) {
    close();
    const long rc = registry::regCreateKey(path.c_str(), platform::kKeyReadWrite, &key_);
    open_ = rc == platform::kRegOk;
    return rc;
  }
  void close() {
    if (open_) registry::regCloseKey(key_);
    open_ = false;
  }
  RegKey get() const { return key_; }

 private:
  RegKey key_ = nullptr;
  bool open_ = false;
};

std::string join(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "\\" + name;
}

// The names of every subkey of an open key, in enumeration order.
long subkeyNames(RegKey key, std::vector<std::string>* names) {
  char name[platform::kMaxNameLength + 1];
  for (uint32_t index = 0;; ++index) {
    uint32_t len = sizeof name;
    const long rc = registry::regEnumKey(key, index, name, &len);
    if (rc == platform::kRegNoMoreItems) return platform::kRegOk;
    if (rc != platform::kRegOk) return rc;
    if (len >= sizeof name) return platform::kRegBadDatabase;
    names->emplace_back(name, len);
  }
}

// Every value of an open key, in enumeration order. The size of a value's
// data is asked first; a registry without units (the real one) may change
// it in between, so a few more tries.
long values(RegKey key, std::vector<RawValue>* out) {
  std::vector<char> name(kLongestValueName + 1);
  std::vector<uint8_t> data;
  for (uint32_t index = 0;; ++index) {
    uint32_t nameLen = static_cast<uint32_t>(name.size()), type = 0, size = 0;
    long rc = registry::regEnumValue(key, index, name.data(), &nameLen, &type, nullptr, &size);
    if (rc == platform::kRegNoMoreItems) return platform::kRegOk;
    if (rc != platform::kRegOk) return rc;
    bool got = false;
    for (int attempt = 0; attempt < 4 && !got; ++attempt) {
      data.resize(std::max<uint32_t>(size, 1));
      nameLen = static_cast<uint32_t>(name.size());
      uint32_t capacity = static_cast<uint32_t>(data.size());
      rc = registry::regEnumValue(key, index, name.data(), &nameLen, &type, data.data(), &capacity);
      if (rc == platform::kRegOk) {
        data.resize(capacity);
        got = true;
      } else if (rc == platform::kRegMoreData && capacity > size) {
        size = capacity;
      } else {
        return rc;
      }
    }
    if (!got || nameLen >= name.size()) return platform::kRegBadDatabase;
    out->push_back({std::string(name.data(), nameLen), type, data});
  }
}

// `path` with each name in the case it is stored with; false when a key on
// the way is missing. *rc is set when the registry could not be read.
bool storedCase(const std::string& path, std::string* stored, long* rc) {
  stored->clear();
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    const std::string wanted = path.substr(start, end - start);
    OpenKey parent;
    *rc = parent.open(*stored);
    if (*rc == platform::kRegFileNotFound) *rc = platform::kRegOk;
    if (*rc != platform::kRegOk) return false;
    std::vector<std::string> names;
    if ((*rc = subkeyNames(parent.get(), &names)) != platform::kRegOk) return false;
    auto it = std::find_if(names.begin(), names.end(),
                           [&](const std::string& n) { return namesEqual(n, wanted); });
    if (it == names.end()) return false;
    *stored = join(*stored, *it);
    start = end + 1;
  }
  return true;
}

// Makes the unit fail at this step (a storage failure the registry call
// reported already stays the first one) and gives the step's code.
int32_t failStep(RegFunction fn, long rc) {
  registry::noteStorageFailure(fn, rc);
  return registry::codeForFunction(fn);
}

// Deletes `path` and every key below it, deepest first: the stack holds the
// path from `path` down to the key being emptied.
int32_t deleteTree(const std::string& path) {
  std::vector<std::string> stack{path};
  char name[platform::kMaxNameLength + 1];
  while (!stack.empty()) {
    const std::string cur = stack.back();
    OpenKey key;
    long rc = key.open(cur);
    if (rc == platform::kRegFileNotFound) {
      stack.pop_back();  // absent: nothing to delete
      continue;
    }
    if (rc != platform::kRegOk) return failStep(RegFunction::kOpen, rc);
    uint32_t len = sizeof name;
    rc = registry::regEnumKey(key.get(), 0, name, &len);
    key.close();
    if (rc == platform::kRegOk && len < sizeof name) {
      stack.push_back(join(cur, std::string(name, len)));
      continue;
    }
    if (rc != platform::kRegNoMoreItems) return failStep(RegFunction::kEnum, rc);
    const size_t cut = cur.rfind('\\');
    const std::string parentPath = cut == std::string::npos ? std::string() : cur.substr(0, cut);
    const std::string leaf = cut == std::string::npos ? cur : cur.substr(cut + 1);
    OpenKey parent;
    rc = parent.open(parentPath, platform::kKeyWrite);
    if (rc != platform::kRegOk) return failStep(RegFunction::kOpen, rc);
    rc = registry::regDeleteKey(parent.get(), leaf.c_str());
    if (rc != platform::kRegOk) return failStep(RegFunction::kDeleteKey, rc);
    stack.pop_back();
  }
  return 0;
}

}  // namespace

int32_t readTreeInUnit(const std::string& keyPath, int depth, RawTree* out) {
  out->clear();
  std::string top;
  long rc = platform::kRegOk;
  if (!storedCase(keyPath, &top, &rc)) return rc == platform::kRegOk ? 0 : TVERR_KEY_OPEN_FAILED;
  // Parents first, subkeys in enumeration order: a stack holding each key's
  // subkeys in reverse, with their depth below the top.
  std::vector<std::pair<std::string, int>> pending{{top, 0}};
  while (!pending.empty()) {
    auto [path, level] = std::move(pending.back());
    pending.pop_back();
    OpenKey key;
    rc = key.open(path);
    if (rc == platform::kRegFileNotFound) continue;  // gone meanwhile (real registry)
    if (rc != platform::kRegOk) return TVERR_KEY_OPEN_FAILED;
    RawKey raw{path, {}};
    if (values(key.get(), &raw.values) != platform::kRegOk) return TVERR_KEY_OPEN_FAILED;
    std::vector<std::string> names;
    if (depth < 0 || level < depth) {
      if (subkeyNames(key.get(), &names) != platform::kRegOk) return TVERR_KEY_OPEN_FAILED;
    }
    for (auto it = names.rbegin(); it != names.rend(); ++it)
      pending.emplace_back(join(path, *it), level + 1);
    out->push_back(std::move(raw));
  }
  return 0;
}

int32_t writeTreeInUnit(const RawTree& tree) {
  for (const RawKey& k : tree) {
    OpenKey key;
    if (key.create(k.path) != platform::kRegOk) return TVERR_WRITE_FAILED;
    for (const RawValue& v : k.values) {
      if (registry::regSetValue(key.get(), v.name.c_str(), v.type,
                                v.data.empty() ? nullptr : v.data.data(),
                                static_cast<uint32_t>(v.data.size())) != platform::kRegOk)
        return TVERR_WRITE_FAILED;
    }
  }
  return 0;
}

int32_t applyInUnit(const std::vector<Change>& changes, int* failedLine) {
  OpenKey key;
  bool haveKey = false;
  for (const Change& c : changes) {
    if (failedLine) *failedLine = c.line;
    long rc = platform::kRegOk;
    switch (c.kind) {
      case Change::Kind::kCreateKey:
        rc = key.create(c.keyPath);
        if (rc != platform::kRegOk) return failStep(RegFunction::kCreate, rc);
        haveKey = true;
        break;
      case Change::Kind::kDeleteTree:
        key.close();
        haveKey = false;
        if (c.keyPath.empty())
          return failStep(RegFunction::kDeleteKey, platform::kRegInvalidParameter);
        if (const int32_t result = deleteTree(c.keyPath)) return result;
        break;
      case Change::Kind::kSetValue:
        if (!haveKey || c.data.size() > UINT32_MAX)
          return failStep(RegFunction::kSet, platform::kRegInvalidParameter);
        rc = registry::regSetValue(key.get(), c.name.c_str(), c.type,
                                   c.data.empty() ? nullptr : c.data.data(),
                                   static_cast<uint32_t>(c.data.size()));
        if (rc != platform::kRegOk) return failStep(RegFunction::kSet, rc);
        break;
      case Change::Kind::kDeleteValue:
        if (!haveKey) return failStep(RegFunction::kDeleteValue, platform::kRegInvalidParameter);
        rc = registry::regDeleteValue(key.get(), c.name.c_str());
        if (rc != platform::kRegOk && rc != platform::kRegFileNotFound)
          return failStep(RegFunction::kDeleteValue, rc);
        break;
      default:
        return failStep(RegFunction::kSet, platform::kRegInvalidParameter);
    }
  }
  if (failedLine) *failedLine = 0;
  return 0;
}

}  // namespace tolvane::admin::detail
