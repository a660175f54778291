// Applying registry files: a checked list of operations, run in one atomic
// unit. Any failing step fails the whole unit, so that it is rolled back.
#include <new>

#include "platform/registry_env.h"
#include "regfile/regfile.h"
#include "regfile/regfile_internal.h"
#include "registry/call_scope.h"
#include "registry/registry_calls.h"
#include "tolvane/tolvane.h"

namespace tolvane::regfile {

namespace {

using registry::RegFunction;
using registry::RegKey;

// Makes the unit fail at this step (a storage failure the registry call
// reported already stays the first one) and gives the step's code.
int32_t failStep(RegFunction fn, long rc) {
  registry::noteStorageFailure(fn, rc);
  return registry::codeForFunction(fn);
}

// Deletes `path` and every key below it, deepest first, without recursion:
// the stack holds the path from `path` down to the key being emptied.
int32_t deleteTree(const std::string& path) {
  std::vector<std::string> stack{path};
  char name[platform::kMaxNameLength + 1];
  while (!stack.empty()) {
    const std::string& cur = stack.back();
    RegKey key = nullptr;
    long rc = registry::regOpenKey(cur.c_str(), platform::kKeyRead, &key);
    if (rc == platform::kRegFileNotFound) {
      stack.pop_back();  // absent: nothing to delete
      continue;
    }
    if (rc != platform::kRegOk) return failStep(RegFunction::kOpen, rc);
    uint32_t len = sizeof name;
    rc = registry::regEnumKey(key, 0, name, &len);
    registry::regCloseKey(key);
    if (rc == platform::kRegOk && len < sizeof name) {
      std::string child = cur;
      child += '\\';
      child.append(name, len);
      stack.push_back(std::move(child));
      continue;
    }
    if (rc != platform::kRegNoMoreItems) return failStep(RegFunction::kEnum, rc);
    const size_t cut = cur.rfind('\\');
    const std::string parentPath = cut == std::string::npos ? std::string() : cur.substr(0, cut);
    const std::string leaf = cut == std::string::npos ? cur : cur.substr(cut + 1);
    RegKey parent = nullptr;
    rc = registry::regOpenKey(parentPath.c_str(), platform::kKeyWrite, &parent);
    if (rc != platform::kRegOk) return failStep(RegFunction::kOpen, rc);
    rc = registry::regDeleteKey(parent, leaf.c_str());
    registry::regCloseKey(parent);
    if (rc != platform::kRegOk) return failStep(RegFunction::kDeleteKey, rc);
    stack.pop_back();
  }
  return 0;
}

// The list as parse makes it: valid paths and names, a key operation before
// every value operation and no deletion in between.
bool check(const std::vector<Operation>& ops, Problem* problem) {
  bool haveKey = false;
  std::string why;
  for (const Operation& op : ops) {
    switch (op.kind) {
      case Operation::Kind::kCreateKey:
      case Operation::Kind::kDeleteTree:
        if (!detail::checkKeyPath(op.keyPath, &why)) break;
        if (op.kind == Operation::Kind::kDeleteTree && op.keyPath.empty()) {
          why = "HKEY_CURRENT_USER itself cannot be deleted";
          break;
        }
        haveKey = op.kind == Operation::Kind::kCreateKey;
        continue;
      case Operation::Kind::kSetValue:
        if (op.data.size() > UINT32_MAX) {
          why = "value data too large";
          break;
        }
        [[fallthrough]];
      case Operation::Kind::kDeleteValue:
        if (!haveKey) {
          why = "value operation without a key to apply to";
          break;
        }
        if (!detail::checkValueName(op.name, &why)) break;
        continue;
      default:
        why = "unknown operation";
        break;
    }
    problem->line = op.line;
    problem->message = why;
    return false;
  }
  return true;
}

int32_t applyChecked(const std::vector<Operation>& ops) {
  RegKey key = nullptr;
  bool open = false;
  auto closeKey = [&] {
    if (open) registry::regCloseKey(key);
    open = false;
  };
  for (const Operation& op : ops) {
    long rc = platform::kRegOk;
    switch (op.kind) {
      case Operation::Kind::kCreateKey:
        closeKey();
        rc = registry::regCreateKey(op.keyPath.c_str(), platform::kKeyReadWrite, &key);
        if (rc != platform::kRegOk) return failStep(RegFunction::kCreate, rc);
        open = true;
        break;
      case Operation::Kind::kDeleteTree:
        closeKey();
        if (const int32_t result = deleteTree(op.keyPath)) return result;
        break;
      case Operation::Kind::kSetValue:
        rc = registry::regSetValue(key, op.name.c_str(), op.type,
                                   op.data.empty() ? nullptr : op.data.data(),
                                   static_cast<uint32_t>(op.data.size()));
        if (rc != platform::kRegOk) {
          closeKey();
          return failStep(RegFunction::kSet, rc);
        }
        break;
      case Operation::Kind::kDeleteValue:
        rc = registry::regDeleteValue(key, op.name.c_str());
        if (rc != platform::kRegOk && rc != platform::kRegFileNotFound) {
          closeKey();
          return failStep(RegFunction::kDeleteValue, rc);
        }
        break;
    }
  }
  closeKey();
  return 0;
}

}  // namespace

int32_t apply(const std::vector<Operation>& ops, Problem* problem) {
  Problem ignored;
  if (!problem) problem = &ignored;
  try {
    if (!check(ops, problem)) return kMalformedFile;
  } catch (const std::bad_alloc&) {
    return TVERR_NO_MEMORY;
  }
  return registry::runAtomic([&]() -> int32_t { return applyChecked(ops); });
}

int32_t importText(std::string_view bytes, const Options& options, Problem* problem,
                   std::vector<Problem>* skipped) {
  Problem ignored;
  if (!problem) problem = &ignored;
  try {
    std::vector<Operation> ops;
    if (!parse(bytes, options, &ops, problem, skipped)) {
      if (problem->line != 0) return kMalformedFile;
      return CodePage(options.codePage).ok() ? TVERR_NO_MEMORY : kUnknownCodePage;
    }
    return regfile::apply(ops, problem);
  } catch (const std::bad_alloc&) {
    return TVERR_NO_MEMORY;
  }
}

int32_t importText(std::string_view bytes, Problem* problem) {
  return importText(bytes, Options(), problem, nullptr);
}

}  // namespace tolvane::regfile
