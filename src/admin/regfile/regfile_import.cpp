// Applying registry files: a checked list of operations, applied by the
// library in one atomic unit. Any failing step fails the whole unit, so
// that it is rolled back.
#include <new>

#include "regfile/regfile.h"
#include "regfile/regfile_internal.h"
#include "tolvane/tolvane.h"

namespace tolvane::regfile {

// Walks the list once and stops at the first bad operation, whose line and reason go to *problem.
// Inside the switch, `continue` accepts the operation, while `break` drops to the failure code
// below it.
bool checkOperations(const std::vector<Operation>& ops, Problem* problem) {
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
        // A tree deletion clears the current key: after create A, delete A, a set value is refused
        // until another key is created.
        haveKey = op.kind == Operation::Kind::kCreateKey;
        continue;
      case Operation::Kind::kSetValue:
        if (op.data.size() > UINT32_MAX) {
          why = "value data too large";
          break;
        }
        // Setting a value must also meet the key and name rules of a deletion.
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

// The whole list is checked before any of it reaches admin::applyChanges, so a malformed list
// changes nothing. A null `problem` is allowed.
int32_t apply(const std::vector<Operation>& ops, Problem* problem) {
  Problem ignored;
  if (!problem) problem = &ignored;
  try {
    if (!checkOperations(ops, problem)) return kMalformedFile;
  } catch (const std::bad_alloc&) {
    return TVERR_NO_MEMORY;
  }
  return admin::applyChanges(ops, nullptr);
}

int32_t importText(std::string_view bytes, const Options& options, Problem* problem,
                   std::vector<Problem>* skipped) {
  Problem ignored;
  if (!problem) problem = &ignored;
  try {
    std::vector<Operation> ops;
    if (!parse(bytes, options, &ops, problem, skipped)) {
      if (problem->line != 0) return kMalformedFile;
      return CodePage(options.codePage).ok() && CodePage(options.registry()).ok()
                 ? TVERR_NO_MEMORY
                 : kUnknownCodePage;
    }
    // Qualified because the std::vector argument would otherwise let argument-dependent lookup
    // consider std::apply too.
    return regfile::apply(ops, problem);
  } catch (const std::bad_alloc&) {
    return TVERR_NO_MEMORY;
  }
}

int32_t importText(std::string_view bytes, Problem* problem) {
  return importText(bytes, Options(), problem, nullptr);
}

}  // namespace tolvane::regfile
