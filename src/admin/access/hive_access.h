// The administration entry points of the command-line tool and its
// registry-file code: whole trees of keys and values read and written in one
// unit, the library's own listings, and on Linux the hive file's location,
// checks and copies.
//
// Part of the administration library (tolvane_admin), linked with the
// library's code into the tool and the tests; never exported from the
// shared library. Those working on another hive file or on a scratch
// registry run their unit on that registry (registry::runAtomicOn) and leave
// the registry in use alone, whatever other threads of the process do.
//
// Every function is safe to call with any input: none throws, none keeps a
// pointer it was given; results are the library's TVERR_ codes (0 on
// success). Each runs in one atomic unit of its own unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The names of the keys and values the hive holds, which the
// administration code shows and takes (tolvane::store::k...).
#include "store/value_names.h"

namespace tolvane::admin {

// One value as the registry holds it.
struct RawValue {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool operator==(const RawValue&) const = default;
};

// One key: its path relative to HKEY_CURRENT_USER, with the letter case it
// is stored with, and its values in enumeration order.
struct RawKey {
  std::string path;
  std::vector<RawValue> values;
  bool operator==(const RawKey&) const = default;
};

// A key and every key below it, parents first, subkeys in enumeration
// order. Empty when the key does not exist.
using RawTree = std::vector<RawKey>;

// One change to the registry, as a registry file names it.
struct Change {
  enum class Kind {
    kCreateKey,   // create keyPath (and every key above it); the value changes after it apply to it
    kDeleteTree,  // delete keyPath and every key below it (absent: nothing)
    kSetValue,    // create or replace `name` of the current key
    kDeleteValue,  // delete `name` of the current key (absent: nothing)
  };
  Kind kind = Kind::kCreateKey;
  int line = 0;               // where the change came from (a registry file's line)
  std::string keyPath;        // key changes: relative to HKCU ("" is HKCU itself)
  std::string name;           // value changes: the name ("" for the unnamed value)
  uint32_t type = 0;          // kSetValue: the value type
  std::vector<uint8_t> data;  // kSetValue: the bytes as the registry holds them

  bool operator==(const Change&) const = default;
};

// One record of the library's conduit or desktop-module list.
struct ListedKey {
  uint32_t creator = 0;
  uint32_t kind = 0;
  std::string key;  // the subkey's name under the product key
};

// Registry value types, and the longest name of a key.
constexpr uint32_t kTypeNone = 0, kTypeText = 1, kTypeExpandText = 2, kTypeBinary = 3,
                   kTypeDword = 4;
constexpr size_t kMaxKeyNameLength = 255;

// The product key's path, relative to the current user's root.
std::string productKeyPath();

// True when two key or value names are the same name to the registry (ASCII
// letters compared without case).
bool namesEqual(const std::string& a, const std::string& b);
// True when `name` begins with `prefix` by the same rule.
bool nameStartsWith(const std::string& name, const std::string& prefix);

// ---- The registry in use ----------------------------------------------

// The tree at `keyPath`; the first key's path has the case it is stored
// with. Missing: 0 and an empty tree. TVERR_KEY_OPEN_FAILED when the
// registry cannot be read; TVERR_NO_MEMORY.
int32_t readTree(const std::string& keyPath, RawTree* out);

// Applies `changes` in order in one unit: keys are made with every key
// above them, deletions of what is absent do nothing, trees are deleted
// depth first. A value change needs a kCreateKey before it. On any failure
// the unit is rolled back and the result is the failing step's code
// (TVERR_KEY_OPEN_FAILED, TVERR_WRITE_FAILED, TVERR_DELETE_FAILED) and
// *failedLine (may be null) its change's line.
int32_t applyChanges(const std::vector<Change>& changes, int* failedLine);

// Runs `op` as one unit of the registry in use: every exported call and
// every entry point above that it makes joins that unit, so another program
// sees all of it or none of it and nothing another program writes lands
// between its reads and its writes. A result other than 0 from `op` rolls
// the whole unit back and is the call's; a storage failure inside it rolls
// it back with the failing step's code. `op` may be run twice (a unit that
// met a stale image is run again): it may change nothing but the registry
// and its own variables before it ends. It may not throw (an exception
// rolls the unit back and gives TVERR_NO_MEMORY), nor work on another hive
// file or scratch registry (refused inside the unit), nor fork (the
// library's fork handler waits for the unit to end; posix_spawn is fine).
int32_t inOneUnit(const std::function<int32_t()>& op);

// A key a guarded change looks at: the key with its values alone, or with
// every key below it too.
struct KeyGuard {
  std::string keyPath;
  bool withSubkeys = false;
};

// applyChanges, but only when the keys `guards` name still read, in the
// same unit, as `expected` (the trees readTree gives for each guard, cut to
// the key alone where withSubkeys is false, one after the other). *applied
// (may not be null) tells which happened; when it is false nothing was
// changed and the result is 0. So no writer can land between the look and
// the write.
int32_t applyChangesIfUnchanged(const std::vector<KeyGuard>& guards, const RawTree& expected,
                                const std::vector<Change>& changes, bool* applied, int* failedLine);

// Removes one value. 0, TVERR_DELETE_FAILED (no such key or value), or the
// storage failure's code.
int32_t removeValue(const std::string& keyPath, const std::string& name);

// The conduit list (TvGetCreatorIDList's order) or the desktop-module list
// (UiGetCreatorIDList's order), read as the library reads them.
int32_t listKeys(bool modules, std::vector<ListedKey>* out);

// What the configuration check looks at, read in one unit: the product key
// with its subkeys and their values (not deeper), and both lists.
int32_t readConfiguration(RawTree* productKeys, std::vector<ListedKey>* conduits,
                          std::vector<ListedKey>* modules);

// A value found by the library's own value search (fixed buffers, ending at
// the first value they cannot take whole), with the library's read rules:
// *value is `dflt` when the DWORD is absent; *found is false when the text
// is absent or too long for the library's reads; *type is the registry
// type of the value the search finds under `name`.
int32_t readDword(const std::string& keyPath, const std::string& name, int32_t dflt,
                  int32_t* value);
int32_t readText(const std::string& keyPath, const std::string& name, std::string* text,
                 bool* found);
int32_t storedType(const std::string& keyPath, const std::string& name, uint32_t* type,
                   bool* found);

// ---- A registry of the caller's own ------------------------------------

// The whole tree of an in-memory registry that holds `base` after
// `changes` were applied to it; the registry in use is left alone.
int32_t applyToScratch(const RawTree& base, const std::vector<Change>& changes, RawTree* out,
                       int* failedLine);

#if !defined(_WIN32)
// ---- Hive files (Linux) -------------------------------------------------

// The hive the library uses: $TOLVANE_HIVE, else the per-user default;
// empty when no path can be made.
std::string hiveLocation();
// The folder of a path ("." for a bare name).
std::string folderOf(const std::string& path);

// The tree at `keyPath` of the hive file at `hivePath`, and a tree written
// into the hive file at `hivePath` (made when missing); the hive in use is
// left alone.
int32_t readHiveFile(const std::string& hivePath, const std::string& keyPath, RawTree* out);
int32_t writeHiveFile(const std::string& hivePath, const RawTree& tree);

// One write unit that changes nothing on the hive at `hivePath`: makes the
// hive when it is missing and tells every program using it that it
// changed. The registry's own error code (0 when none).
long touchHive(const std::string& hivePath);

// The library's soundness rules applied to a hive file without changing or
// making anything: empty for a sound hive, an empty file and a missing one;
// else one line each, the first saying what is wrong.
std::vector<std::string> hiveProblems(const std::string& path);
// True while another program holds the hive's write lock.
bool hiveWriteLocked(const std::string& path);

// The ownership rules for what lives beside a hive (platform/hive/side_files.h):
// empty when `path` is absent or passes, else one line naming the path and
// the cause ("PATH belongs to user eve, not to this user").
//   sideFileProblem: a regular file of this user's (or the shared group's),
//     with one name, writable by nobody else.
//   sideFolderProblem: a real folder (no link) of this user's, not sticky,
//     writable by nobody else.
//   hivePlaceProblem: the hive at `path`, its folder and every side name.
std::string sideFileProblem(const std::string& path);
std::string sideFolderProblem(const std::string& path);
std::string hivePlaceProblem(const std::string& path);
// Empty unless another program uses the hive at `path` in the other sharing
// mode than this process would, then the conflict naming both modes.
std::string sharingConflict(const std::string& path);
// The counter page beside the hive at `path`, as a line when it holds
// something to know: a page of another layout (writes are refused while it
// is there), or how often a damaged writers' queue was reset in it. Empty
// otherwise (a missing page too).
std::string counterPageNote(const std::string& path);

// Copies of hives (SQLite's online backup API); each answers empty on
// success, else the reason in plain words.
//   backUpHive: the live hive into the new, empty file `copy`, as one
//     self-contained file; *copyError when the fault lies with the copy.
//   snapshotHiveFile: `file`, opened for reading only, into the new file
//     `snapshot`.
//   copyIntoHive: `snapshot` (made from the user's `file`) over the live
//     hive in one transaction; *unchanged when the hive is known to be as
//     it was.
std::string backUpHive(const std::string& hive, const std::string& copy, bool* copyError);
std::string snapshotHiveFile(const std::string& file, const std::string& snapshot);
std::string copyIntoHive(const std::string& snapshot, const std::string& file,
                         const std::string& hive, bool* unchanged);
#endif

}  // namespace tolvane::admin
