// Desktop modules of the store in use: the "UiModule<N>" subkeys of the
// product key, listed into a caller's record list, created one per install
// and deleted by record. A desktop module and a conduit registration are
// different keys and different lists, even for one creator.
//
// The list lives in the caller's storage; the store's own list (conduit
// registrations only) is not touched. Keys are opened for one step and
// closed again.
#include <tolvane/tolvane.h>

#include <cstring>
#include <string>

#include "registry/primitives.h"
#include "store/component_key_store.h"
#include "store/value_names.h"

namespace tolvane::store {

// A null list or a capacity below 1 takes no record; a negative start counts
// as 0. Only positions below the capacity are read or written: a new creator
// met when the list is full is left out, and the walk goes on so that later
// keys of creators already listed still update their records. Never fails.
int32_t ComponentKeyStore::listModules(ConduitRecord* list, int32_t capacity, int32_t start) {
  return fillList(SubkeyListing::kModules, list, capacity, start);
}

// No list is read and no duplicate looked for (the caller's step). A null
// text gives TVERR_NULL_ARGUMENT, one that is not four characters
// TVERR_BAD_CREATOR, both before any key is touched. When "Creator" cannot
// be written the call returns TVERR_WRITE_FAILED; an empty key that stays
// is ignored by listings and keeps its number taken.
int32_t ComponentKeyStore::installModule(const char* creatorText) {
  CreatorId id = 0;
  if (const int32_t rc = creator::textToCreatorId(creatorText, &id); rc != 0) return rc;

  std::string base;
  getProductKeyPath(base);
  base += '\\';
  base += kModulePrefix;
  return createRegistration(base + std::to_string(firstFreeNumber(base)), id);
}

// Deletes the key the record names, whatever its creator. A name that does
// not end within the record's field, or an empty one, names no subkey:
// TVERR_DELETE_FAILED.
int32_t ComponentKeyStore::removeByRecord(ConduitRecord record) {
  if (!std::memchr(record.name, 0, sizeof record.name)) return TVERR_DELETE_FAILED;
  return deleteOwnSubkey(record.name);
}

}  // namespace tolvane::store
