// Whole copies of hive databases with SQLite's online backup API: safe while
// other programs use the hive, each copy one transaction on its target.
// Every function answers empty on success, else the reason in plain words.
#pragma once

#include <string>

namespace tolvane::platform {

// Copies the live hive at `hive` into the file `copy` (made by the caller,
// empty), then switches the copy to a rollback journal, so that it is one
// self-contained file. `copyError` is set when the fault lies with the copy
// rather than with the hive.
std::string backUpHive(const std::string& hive, const std::string& copy, bool* copyError);

// Copies the keys and values of the hive `file` (opened for reading only,
// making nothing beside it, checked to hold exactly the hive's schema) into
// a new hive in the file `snapshot`, as a self-contained file: no page,
// schema entry or setting of `file` but its identity is carried over.
std::string snapshotHiveFile(const std::string& file, const std::string& snapshot);

// Copies `snapshot` (made from the file the user named `file`) over the
// live hive at `hive` in one transaction. A live file that is not known to
// be a hive (beyond damage inside its tables) is refused. `*unchanged` says
// the hive is known to be as it was (every failure but a failed open).
std::string copyIntoHive(const std::string& snapshot, const std::string& file,
                         const std::string& hive, bool* unchanged);

}  // namespace tolvane::platform
