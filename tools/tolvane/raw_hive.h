// The tool's raw access to hives, below the library's exports: whole trees
// of keys and values read from the hive in use, from another hive file or
// from a registry file; the default configuration computed on a hive of its
// own; and single values removed. Every command that needs more than the exports goes
// through these functions, which reach the registry only through the
// shared library's administration entry points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/access/hive_access.h"

namespace tolvane::tool {

// Keys and values as the registry holds them (admin/access/hive_access.h).
using RawValue = admin::RawValue;
using RawKey = admin::RawKey;
using RawTree = admin::RawTree;

// The tree at `keyPath` of the hive in use (read in one unit). A ToolError
// when the hive cannot be read.
RawTree readTree(const std::string& keyPath);

// The same of the hive file at `hivePath`, which must exist; the hive in
// use is left alone.
RawTree readHiveFile(const std::string& hivePath, const std::string& keyPath);

// How a registry file is read: the Windows code page of a REGEDIT4 file's
// texts (1252 unless another is named; the hive's are UTF-8), and whether the lines Windows
// passes over are passed over rather than refused.
struct FileReading {
  unsigned codePage = 1252;
  bool skipBadLines = false;
};

// The picture a registry file draws: its keys and values as they would stand
// after importing it into an empty registry, restricted to `keyPath`.
// `name` names the file in failures (malformed file: file:line: message).
RawTree readRegistryFile(const std::string& bytes, const std::string& name,
                         const std::string& keyPath, const FileReading& reading);

// `base` with the registry file's operations applied, as an import would
// apply them to a registry holding `base` (which must hold the whole of
// HKEY_CURRENT_USER that the file can touch).
RawTree applyRegistryFile(const RawTree& base, const std::string& bytes, const std::string& name,
                          const FileReading& reading);

// The tree at `keyPath` after `tolvane restore` (`reset`: --reset) would run
// on a hive that holds `start`: the restore is run by this program in a
// process of its own, on a temporary hive that is removed afterwards. An
// empty `start` gives the default configuration itself.
RawTree restoredTree(const RawTree& start, bool reset, const std::string& keyPath);

// True when the file at `path` is a hive (an SQLite database, or an empty
// file) rather than a registry file.
bool looksLikeHive(const std::string& path);

// Removes one value of the key at `keyPath` of the hive in use. Results: 0,
// TVERR_DELETE_FAILED (no such key or value), or the storage failure.
int32_t removeValue(const std::string& keyPath, const std::string& name);

}  // namespace tolvane::tool
