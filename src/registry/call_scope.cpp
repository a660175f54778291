// The atomic call scope: process-wide serialisation, one registry unit per
// exported call, rollback on storage failure, one rerun on a stale image.
#include "registry/call_scope.h"

#include <atomic>
#include <cassert>
#include <mutex>
#include <new>

#include "platform/process_locks.h"
#include "platform/registry_env.h"
#include "tolvane/tolvane.h"

namespace tolvane::registry {

namespace {

struct UnitState {
  int depth = 0;
  platform::Registry* registry = nullptr;  // the one the unit was begun on
  bool failed = false;
  RegFunction failedIn = RegFunction::kOpen;
  long failedError = 0;
  int32_t failCode = 0;  // failUnit's code; 0: none
  uint64_t writeMark = 0;
};
thread_local UnitState t_unit;
thread_local StorageFailure t_lastFailure;

// A registry error in a few words.
const char* reasonOf(long error) {
  switch (error) {
    case platform::kRegLockViolation:
      return "the registry stayed locked by another writer";
    case platform::kRegBadDatabase:
      return "the registry's storage is damaged or not a registry";
    case platform::kRegAccessDenied:
      return "access to the registry's storage was denied";
    case platform::kRegWriteFault:
      return "the registry's storage could not be written (full or read-only)";
    case platform::kRegReadFault:
      return "the registry's storage could not be read";
    case platform::kRegNotEnoughMemory:
      return "no memory";
    default:
      return "the registry failed";
  }
}

// Write marks of every unit of the process, never 0 and never repeated.
std::atomic<uint64_t> g_lastMark{0};
uint64_t freshMark() {
  return g_lastMark.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

int32_t codeForFunction(RegFunction fn) {
  switch (fn) {
    case RegFunction::kOpen:
    case RegFunction::kCreate:
    case RegFunction::kEnum:
      return TVERR_KEY_OPEN_FAILED;
    case RegFunction::kSet:
    case RegFunction::kCommit:
      return TVERR_WRITE_FAILED;
    case RegFunction::kDeleteKey:
    case RegFunction::kDeleteValue:
      return TVERR_DELETE_FAILED;
  }
  return TVERR_WRITE_FAILED;
}

bool inAtomicUnit() {
  return t_unit.depth > 0;
}

namespace detail {
// The registry functions of registry_calls.cpp reach the registry through
// this: inside a unit, the registry the unit was begun on (no lookup behind
// the seam's lock per function); outside, the seam's registry.
platform::Registry& unitRegistry() {
  // REQUIRES of every registry function: inside a unit, which holds the
  // call gate and has begun the registry's own unit.
  assert(t_unit.depth > 0 && "a registry function called outside registry::runAtomic");
  return t_unit.registry ? *t_unit.registry : platform::registry();
}
}  // namespace detail

uint64_t unitChangeStamp() {
  if (t_unit.depth == 0 || t_unit.failed) return 0;
  return t_unit.registry->changeStamp();
}

uint64_t unitWriteMark() {
  if (t_unit.depth == 0 || t_unit.failed) return 0;
  return t_unit.writeMark;
}

void noteWrite() {
  if (t_unit.depth > 0) t_unit.writeMark = freshMark();
}

void noteStorageFailure(RegFunction fn, long error) {
  if (t_unit.depth == 0 || t_unit.failed) return;
  t_unit.failed = true;
  t_unit.failedIn = fn;
  t_unit.failedError = error;
  t_lastFailure = StorageFailure{fn, error, reasonOf(error)};
}

void failUnit(int32_t code) {
  if (t_unit.depth == 0 || t_unit.failed || t_unit.failCode != 0) return;
  t_unit.failCode = code;
}

StorageFailure lastStorageFailure() {
  return t_lastFailure;
}

namespace {

// Runs `op` inside the unit under way; its outcome is decided by the
// outermost call.
int32_t joinUnit(const std::function<int32_t()>& op) {
  try {
    return op();
  } catch (...) {
    noteStorageFailure(RegFunction::kSet, 0);
    return TVERR_NO_MEMORY;
  }
}

}  // namespace

int32_t runAtomic(const std::function<int32_t()>& op) {
  if (t_unit.depth > 0) return joinUnit(op);
  platform::Registry* reg = nullptr;
  try {
    reg = &platform::registry();
  } catch (...) {
    return TVERR_NO_MEMORY;
  }
  return runAtomicOn(*reg, op);
}

int32_t runAtomicOn(platform::Registry& registry, const std::function<int32_t()>& op) {
  if (t_unit.depth > 0) {
    // A unit never nests: a unit on another registry would need the gate
    // this thread holds, and its commit would not be the outer unit's.
    if (t_unit.registry != &registry) return TVERR_KEY_OPEN_FAILED;
    return joinUnit(op);
  }
  std::lock_guard<std::mutex> lock(platform::callGate());
  // A rerun needs a fresh image; the code of the function that met the stale
  // image stands for the call if even the rerun cannot start.
  int32_t startFailure = TVERR_KEY_OPEN_FAILED;
  const StorageFailure before = t_lastFailure;
  platform::Registry* const reg = &registry;
  for (int attempt = 0; attempt < 2; ++attempt) {
    assert(t_unit.depth == 0 && "a registry unit begun inside another");
    if (const long begun = reg->beginUnit(attempt > 0); begun != platform::kRegOk) {
      t_lastFailure = StorageFailure{RegFunction::kOpen, begun, reasonOf(begun)};
      return startFailure;
    }
    t_unit = UnitState{};
    t_unit.depth = 1;
    t_unit.registry = reg;
    t_unit.writeMark = freshMark();
    int32_t result = 0;
    bool threw = false;
    try {
      result = op();
    } catch (...) {
      threw = true;
    }
    const UnitState state = t_unit;
    t_unit = UnitState{};
    if (reg->unitConflicted() && attempt == 0) {
      // A stale image is no failure: what the rerun meets is what counts.
      t_lastFailure = before;
      reg->rollbackUnit();
      startFailure = state.failed ? codeForFunction(state.failedIn) : TVERR_KEY_OPEN_FAILED;
      continue;
    }
    if (threw || state.failed || reg->unitConflicted()) {
      reg->rollbackUnit();
      if (threw && !state.failed) return TVERR_NO_MEMORY;
      return codeForFunction(state.failed ? state.failedIn : RegFunction::kCommit);
    }
    if (state.failCode != 0) {
      reg->rollbackUnit();
      return state.failCode;
    }
    if (const long committed = reg->commitUnit(); committed != platform::kRegOk) {
      t_lastFailure = StorageFailure{RegFunction::kCommit, committed, reasonOf(committed)};
      return codeForFunction(RegFunction::kCommit);
    }
    return result;
  }
  return startFailure;
}

}  // namespace tolvane::registry
