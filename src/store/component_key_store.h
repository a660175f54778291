// The store in use: conduit registrations under "Component<N>" and
// "Application<N>" subkeys of the product key, the conduit information
// block, desktop modules under "UiModule<N>" subkeys, and free-form settings
// in any subkey of the product key. Adds no fields to RegistryStore; the
// store's own list holds conduit registrations only.
//
// Implemented in several files, one subject each:
//   component_registrations.cpp  listing, install, kind, removal, numbering
//   component_values.cpp         named values by list position and by record
//   info_block.cpp               installConduit and getConduitInfo
//   desktop_modules.cpp          listModules, installModule, removeByRecord
//   free_form_settings.cpp       the four by-subkey settings operations
//
// Every listing comes from the store's SubkeyListing, which keeps it while
// that is certain to give what a new walk would (subkey_listing.h). The
// setters' own writes keep it where they cannot change it: setDwordByIndex,
// setStringByIndex, setDwordByRecord and setStringByRecord, when the write
// succeeded and the value's name sorts after "Creator".
#pragma once

#include <string>

#include "store/registry_store.h"
#include "store/subkey_listing.h"

namespace tolvane::store {

class ComponentKeyStore : public RegistryStore {
 public:
  // Touches no key.
  ComponentKeyStore() = default;

  int32_t installCreator(const char* creatorText, int32_t type) override;
  int32_t installConduit(TvMemHandle block, std::string keyPath) override;
  int32_t getCreatorKind(const char* creatorText) override;
  int32_t getConduitInfo(int32_t position, TvMemHandle* handle) override;
  int32_t countRecords() override;
  int32_t removeByIndex(int32_t position) override;
  int32_t listRecords(ConduitRecord* list, int32_t capacity, int32_t start) override;
  void getVendorKeyPath(std::string& path) override;
  void getProductKeyPath(std::string& path) override;
  int32_t setDwordByIndex(int32_t position, const char* valueName, uint32_t value) override;
  int32_t setStringByIndex(int32_t position, const char* valueName, const char* text) override;
  int32_t getStringByIndex(int32_t position, const char* valueName, char* buffer, int32_t* size,
                           const char* defaultText) override;
  int32_t getDwordByIndex(int32_t position, const char* valueName, uint32_t* result,
                          uint32_t defaultValue) override;
  int32_t setDwordByRecord(const ConduitRecord* record, const char* valueName,
                           uint32_t value) override;
  int32_t setStringByRecord(const ConduitRecord* record, const char* valueName,
                            const char* text) override;
  int32_t getStringByRecord(const ConduitRecord* record, const char* valueName, char* buffer,
                            int32_t* size, const char* defaultText) override;
  int32_t getDwordByRecord(const ConduitRecord* record, const char* valueName, uint32_t* result,
                           uint32_t defaultValue) override;
  int32_t firstFreeNumber(std::string basePath) override;
  int32_t removeByRecord(ConduitRecord record) override;
  int32_t listModules(ConduitRecord* list, int32_t capacity, int32_t start) override;
  int32_t installModule(const char* creatorText) override;
  int32_t setDwordBySubkey(const char* subkey, const char* valueName, uint32_t value) override;
  int32_t getDwordBySubkey(const char* subkey, const char* valueName, uint32_t* result,
                           uint32_t defaultValue) override;
  int32_t setStringBySubkey(const char* subkey, const char* valueName, const char* text) override;
  int32_t getStringBySubkey(const char* subkey, const char* valueName, char* buffer, int32_t* size,
                            const char* defaultText) override;
  int32_t removeByConduitName(const char* conduitName) override;

  const RecordList* currentRegistrations() override;
  const RecordList* currentModules() override;

 protected:
  // Re-reads the store's own list and stores its count.
  void refreshRecords();
  // True when the store's own list, as of its last refresh, holds as many
  // registrations as it can: a new one would lie past its end, where no
  // listing shows it, so the installs refuse it with TVERR_INDEX_RANGE.
  bool listIsFull() const;
  // Re-reads the store's own list; 0 when `position` names one of its
  // records, else TVERR_INDEX_RANGE. Refills the records only.
  int32_t checkIndex(int32_t position);
  // The key path of a registration or module: product key + "\" + name.
  // The text is the store's, valid until the next call.
  const std::string& recordKeyPath(const ConduitRecord& record);
  // The listing of `kind` as a new walk would give it now (SubkeyListing).
  const RecordList& currentList(SubkeyListing::Kind kind);
  // Fills `list` (room for `capacity` records) from position `start` with
  // the listing of `kind`: one record per creator of a qualifying subkey
  // with a non-zero "Creator" (a creator already listed keeps its position
  // and takes the later key's name and kind). Never writes at or beyond
  // `capacity`; returns the new count.
  int32_t fillList(SubkeyListing::Kind kind, ConduitRecord* list, int32_t capacity, int32_t start);
  // Brings the store's own list up to the current registration listing
  // and returns its count.
  int32_t refreshOwnList();
  // Creates the registration or desktop-module key `keyPath` (under the
  // product key; it must not exist yet) holding "Creator" = `id`. Results:
  // 0, TVERR_KEY_OPEN_FAILED, TVERR_WRITE_FAILED (the empty key stays).
  int32_t createRegistration(const std::string& keyPath, CreatorId id);
  // Deletes the product key's subkey `name` (registry::deleteSubkey). A key
  // that cannot be deleted (one with subkeys of its own, or refused) fails
  // the unit under way (registry::failUnit): the call it belongs to is
  // rolled back whole and returns TVERR_DELETE_FAILED.
  int32_t deleteOwnSubkey(const char* name);
  // Runs the write `op` (0 on success) of the value `valueName`, keeping the
  // listings where the write cannot change them.
  template <class Op>
  int32_t ownWrite(const char* valueName, Op&& op);
  // The product key path followed by "\Application" for a type of 1 to 3,
  // by "\Component" for every other type.
  std::string installBasePath(int32_t type);

 private:
  SubkeyListing listing_;
  // Texts reused from call to call, so that a call allocates none.
  std::string productPath_;
  uint64_t productPathMark_ = 0;  // the unit write mark productPath_ was fetched at
  std::string keyPath_;
  // The generation of the registration listing the own list was copied
  // from (none yet: the largest number).
  uint64_t ownGeneration_ = ~uint64_t{0};
};

template <class Op>
int32_t ComponentKeyStore::ownWrite(const char* valueName, Op&& op) {
  const uint64_t stampBefore = listing_.stampOfCurrent();
  const int32_t rc = op();
  if (rc == 0) listing_.keepAfterOwnWrite(stampBefore, valueName);
  return rc;
}

}  // namespace tolvane::store
