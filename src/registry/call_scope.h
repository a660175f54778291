// The atomic unit of one exported call. runAtomic serialises calls from all
// threads of the process, runs the operation inside one registry unit (on the
// hive, one SQLite transaction) and commits it; another process sees all of a
// call or none of it. Calls made from inside a running operation (the
// default restore calls other exports) join the unit under way instead of
// committing on their own.
//
// If the storage fails inside the unit, the unit is rolled back and the call
// returns the library code of the registry function that failed
// (TVERR_KEY_OPEN_FAILED for opening, creating or enumerating,
// TVERR_WRITE_FAILED for setting a value or committing, TVERR_DELETE_FAILED
// for deleting). Nothing is ever thrown out of runAtomic.
#pragma once

#include <cstdint>
#include <functional>

namespace tolvane::platform {
class Registry;
}

namespace tolvane::registry {

// Which registry function a storage failure happened in.
enum class RegFunction { kOpen, kCreate, kEnum, kSet, kDeleteKey, kDeleteValue, kCommit };

// The library code that stands for a failure of that function.
int32_t codeForFunction(RegFunction fn);

// Runs `op` as one atomic unit and returns its result, or the failing
// function's code (above).
//
// Stale images: a registry shared with other processes (the hive) may run a
// unit on an image that another process's commit has made stale; it finds
// out at the unit's first write (the registry's unitConflicted()), from
// then on fails every registry function of the unit, and runAtomic rolls
// the unit back and runs `op` once more from the start with the write lock
// held (beginUnit(true)), so that the rerun cannot meet a stale image. This
// is the only place that reruns anything. `op` must therefore be safe to
// run twice: it may not change anything but the registry before its end.
// REQUIRES for every registry function a unit calls: inside runAtomic (an
// assertion in the registry calls holds it in builds with assertions).
//
// runAtomicOn runs the unit on `registry` (the caller's, kept alive by it
// for the call): another hive file, a scratch registry. Units on different
// registries are serialised by the same process-wide gate, and each runs
// wholly on its own registry; nothing of the process's default changes.
// Called inside a unit under way: joins it when `registry` is that unit's
// registry, and is refused (TVERR_KEY_OPEN_FAILED, nothing run) otherwise.
// runAtomic is runAtomicOn(platform::registry(), op), except that called
// inside a unit it joins that unit whatever its registry.
int32_t runAtomic(const std::function<int32_t()>& op);
int32_t runAtomicOn(platform::Registry& registry, const std::function<int32_t()>& op);

// The storage failure of the last call of this thread that met one: the
// failing registry function, its registry error and a short reason.
struct StorageFailure {
  RegFunction function = RegFunction::kOpen;
  long error = 0;
  const char* reason = "";  // static text, never null
};
StorageFailure lastStorageFailure();

// True while the calling thread runs inside runAtomic.
bool inAtomicUnit();

// Called by the registry calls when the storage fails: records the first
// failure of the unit under way. A no-op outside a unit.
void noteStorageFailure(RegFunction fn, long error);

// Fails the unit under way although the storage works: a step of the call
// could not be done (a key that cannot be deleted), and the call must leave
// nothing of its other steps behind. The unit is rolled back when the
// outermost call ends, which then returns `code` (a TVERR_ code; the first
// one given stands) whatever its operation returned. A no-op outside a
// unit and once a storage failure was recorded (that failure's code wins).
void failUnit(int32_t code);

// What a result read from the registry may be kept by. Both are 0 (nothing
// may be kept) outside a unit and once the unit under way met a storage
// failure.
// - unitChangeStamp: the unit's registry's change stamp
//   (Registry::changeStamp), which holds across units while nothing
//   changes.
// - unitWriteMark: unique to the unit under way and to the writes made in
//   it so far; it moves with every registry function that may change
//   something (create, set, delete), whether or not it succeeds.
uint64_t unitChangeStamp();
uint64_t unitWriteMark();

// Called by the registry calls before every function that may change
// something: moves the unit's write mark.
void noteWrite();

}  // namespace tolvane::registry
