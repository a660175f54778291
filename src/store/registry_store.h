// The store interface and base store. The manager reaches registrations,
// their values, desktop modules, free-form settings and the shared settings
// only through these 41 virtual operations, each with a caller in the
// library. The base class answers every operation with a default
// (nothing done, or TVERR_UNSUPPORTED); the store in use derives from it and
// overrides what it provides. The search of the store's own list, the
// subkey walk and the shared settings are implemented here once and
// inherited unchanged.
//
// Argument conventions: texts are NUL-terminated 8-bit texts and may be
// null where a primitive of registry/primitives.h allows it; a buffer with
// its size pointer and a default text follow readString; a result pointer
// and a default follow readDword. Output texts are overwritten. A record
// "by reference" is the caller's record, read only; one "by copy" is handed
// over whole.
#pragma once

#include <tolvane/tolvane.h>

#include <cstdint>
#include <string>

#include "creator/creator_id.h"
#include "store/subkey_listing.h"
#include "store/value_names.h"

namespace tolvane::store {

using creator::ConduitRecord;
using creator::CreatorId;

class RegistryStore {
 public:
  // Sets the store's list to empty and the walk to no path. Touches no key.
  RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // The interface.

  // The position in the store's own list (as of its last refresh) whose
  // record carries `id`, or TVERR_NOT_FOUND.
  virtual int32_t findByCreator(CreatorId id);
  virtual int32_t installCreator(const char* creatorText, int32_t type);
  // `block` stays the caller's.
  virtual int32_t installConduit(TvMemHandle block, std::string keyPath);
  virtual int32_t getCreatorKind(const char* creatorText);
  virtual int32_t getConduitInfo(int32_t position, TvMemHandle* handle);
  virtual int32_t countRecords();
  virtual int32_t removeByIndex(int32_t position);
  // Fills `list` (room for `capacity` records) from `start` and returns the
  // count; never writes at or beyond `capacity`.
  virtual int32_t listRecords(ConduitRecord* list, int32_t capacity, int32_t start);
  virtual void getVendorKeyPath(std::string& path);
  virtual void getCoreKeyPath(std::string& path);
  // getVendorKeyPath followed by "\Quendel\Wyncrest Manager".
  virtual void getSettingsKeyPath(std::string& path);
  virtual int32_t setComPort(int32_t portKind, const char* text);
  virtual int32_t getComPort(int32_t portKind, char* buffer, int32_t* size);
  virtual int32_t setBackupConduit(int32_t backupKind, const char* text);
  virtual int32_t getBackupConduit(int32_t backupKind, char* buffer, int32_t* size);
  virtual int32_t setNotifier(int32_t number, const char* text);
  virtual int32_t getNotifier(int32_t number, char* buffer, int32_t* size);
  virtual int32_t setPcIdentifier(uint32_t value);
  virtual int32_t getPcIdentifier(uint32_t* result);
  virtual int32_t getCorePath(char* buffer, int32_t* size);
  virtual int32_t setCorePath(const char* text);
  virtual int32_t getExecPath(char* buffer, int32_t* size);
  virtual int32_t setExecPath(const char* text);
  virtual void getProductKeyPath(std::string& path);
  virtual int32_t setDwordByIndex(int32_t position, const char* valueName, uint32_t value);
  virtual int32_t setStringByIndex(int32_t position, const char* valueName, const char* text);
  virtual int32_t getStringByIndex(int32_t position, const char* valueName, char* buffer,
                                   int32_t* size, const char* defaultText);
  virtual int32_t getDwordByIndex(int32_t position, const char* valueName, uint32_t* result,
                                  uint32_t defaultValue);
  virtual int32_t setDwordByRecord(const ConduitRecord* record, const char* valueName,
                                   uint32_t value);
  virtual int32_t setStringByRecord(const ConduitRecord* record, const char* valueName,
                                    const char* text);
  virtual int32_t getStringByRecord(const ConduitRecord* record, const char* valueName,
                                    char* buffer, int32_t* size, const char* defaultText);
  virtual int32_t getDwordByRecord(const ConduitRecord* record, const char* valueName,
                                   uint32_t* result, uint32_t defaultValue);
  virtual int32_t firstFreeNumber(std::string basePath);
  virtual int32_t removeByRecord(ConduitRecord record);
  virtual int32_t listModules(ConduitRecord* list, int32_t capacity, int32_t start);
  virtual int32_t installModule(const char* creatorText);
  virtual int32_t setDwordBySubkey(const char* subkey, const char* valueName, uint32_t value);
  virtual int32_t getDwordBySubkey(const char* subkey, const char* valueName, uint32_t* result,
                                   uint32_t defaultValue);
  virtual int32_t setStringBySubkey(const char* subkey, const char* valueName, const char* text);
  virtual int32_t getStringBySubkey(const char* subkey, const char* valueName, char* buffer,
                                    int32_t* size, const char* defaultText);
  virtual int32_t removeByConduitName(const char* conduitName);

  // Not one of the interface's operations: declared after them so that they
  // keep the first places. The owner runs teardown() before deleting.
  virtual ~RegistryStore();

  // Converts `creatorText` (textToCreatorId) and returns findByCreator of
  // the ID, called through the interface. A text that is not four
  // characters gives TVERR_BAD_CREATOR before any search (a null text,
  // TVERR_NULL_ARGUMENT).
  int32_t findByCreatorText(const char* creatorText);

  // Releases the walk's path. Touches no key.
  void teardown();

  // The registrations (desktop modules) exactly as listRecords(list, 100,
  // 0) (listModules(list, 100, 0)) would list them now, without a copy: the
  // list stays the store's and stays as it is until the store's next
  // listing. Null when the store offers none (the base store): then list
  // into a list of one's own.
  virtual const RecordList* currentRegistrations();
  virtual const RecordList* currentModules();

 protected:
  // The subkey walk over one key path, one walk at a time per store. Each
  // step reopens the key and fetches the name at the walk's position (names
  // of up to 259 characters). firstSubkey replaces enumPath even when it
  // fails; a missing key leaves enumIndex as it was. The end of the subkeys
  // ends the walk (enumIndex -1, and nextSubkey empties enumPath); every
  // later nextSubkey fails until the next firstSubkey. Results: 0,
  // TVERR_KEY_OPEN_FAILED (a missing key, the end, any failure). `name` is
  // written only on 0.
  int32_t firstSubkey(const std::string& path, std::string& name);
  int32_t nextSubkey(std::string& name);

  // The store's own registration list and its count, as of the last
  // refresh.
  ConduitRecord records[creator::kRecordListCapacity];
  int32_t recordCount;
  // The walk's key path and the position of its next subkey (-1 once the
  // walk has ended, and before the first walk).
  std::string enumPath;
  int32_t enumIndex;
};

}  // namespace tolvane::store
