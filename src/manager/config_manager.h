// The one manager behind every export. It owns the one store, reads the
// registration or desktop-module list into the call's own storage when an
// operation needs one, turns a creator text into a list position or record,
// and hands the store's result back unchanged (a creator that is malformed
// or not listed is TVERR_BAD_CREATOR). The manager keeps nothing between
// calls; a listing the store offers (RegistryStore::currentRegistrations) is
// read in place and is the store's.
//
// Every operation runs inside the caller's atomic unit (the exports open
// it); the manager itself takes no lock.
#pragma once

#include <tolvane/tolvane.h>

#include <cstdint>
#include <memory>

#include "creator/creator_id.h"
#include "store/registry_store.h"

namespace tolvane::manager {

using creator::ConduitRecord;

class ConfigManager {
 public:
  // Holds no store until setUp.
  ConfigManager() = default;
  ~ConfigManager();
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  // Creates the one store; touches no key. Safe to call again: a store that
  // could not be made at load is made at the first call instead.
  bool setUp();
  // Runs the store's teardown and frees it.
  void tearDown();
  // The store, or null before setUp and after tearDown.
  store::RegistryStore* store() { return store_.get(); }

  // The shared per-call list readings.
  int32_t readRegistrations(ConduitRecord* list, int32_t capacity);
  int32_t readModules(ConduitRecord* list, int32_t capacity);

  // Registration values by creator text.
  int32_t setDword(const char* creator, const char* valueName, uint32_t value);
  int32_t getDword(const char* creator, const char* valueName, uint32_t* result,
                   uint32_t defaultValue);
  int32_t setString(const char* creator, const char* valueName, const char* text);
  int32_t getString(const char* creator, const char* valueName, char* buffer, int32_t* size,
                    const char* defaultText);

  // Registration management.
  int32_t installConduit(TvMemHandle handle);
  int32_t installCreator(const char* creator, int32_t type);
  int32_t getConduitCount();
  int32_t removeConduitByCreatorId(const char* creator);
  int32_t removeConduitByName(const char* conduitName);
  int32_t getConduitByCreator(const char* creator, TvMemHandle* handle);
  int32_t getConduitCreatorId(int32_t position, char* buffer, int32_t* size);
  int32_t getCreatorType(const char* creator);
  int32_t getCreatorIdList(CreatorListEntry* list, int32_t* size);
  int32_t getCreatorRegPath(const char* creator, char* buffer, int32_t* size);

  // Shared settings.
  int32_t setComPort(int32_t kind, const char* text);
  int32_t getComPort(int32_t kind, char* buffer, int32_t* size);
  int32_t setBackupConduit(const char* text);
  int32_t getBackupConduit(char* buffer, int32_t* size);
  int32_t setNotifierDll(int32_t number, const char* text);
  int32_t getNotifierDll(int32_t number, char* buffer, int32_t* size);
  int32_t setPcIdentifier(uint32_t value);
  int32_t getPcIdentifier(uint32_t* result);
  int32_t getCorePath(char* buffer, int32_t* size);
  int32_t setCorePath(const char* text);
  int32_t getExecPath(char* buffer, int32_t* size);
  int32_t setExecPath(const char* text);

  // Desktop modules.
  int32_t moduleCount();
  int32_t moduleIdList(CreatorListEntry* list, int32_t* size);
  int32_t moduleCreatorId(int32_t position, char* buffer, int32_t* size);
  int32_t installModule(const char* creator);
  int32_t removeModule(const char* creator);
  int32_t setModuleDword(const char* creator, const char* valueName, uint32_t value);
  int32_t getModuleDword(const char* creator, const char* valueName, uint32_t* result,
                         uint32_t defaultValue);
  int32_t setModuleString(const char* creator, const char* valueName, const char* text);
  int32_t getModuleString(const char* creator, const char* valueName, char* buffer, int32_t* size,
                          const char* defaultText);

  // Free-form settings in any subkey of the product key.
  int32_t setDwordBySubkey(const char* subkey, const char* valueName, uint32_t value);
  int32_t getDwordBySubkey(const char* subkey, const char* valueName, uint32_t* result,
                           uint32_t defaultValue);
  int32_t setStringBySubkey(const char* subkey, const char* valueName, const char* text);
  int32_t getStringBySubkey(const char* subkey, const char* valueName, char* buffer, int32_t* size,
                            const char* defaultText);

 private:
  // The store, made now if it could not be made at load; null when the heap
  // is exhausted.
  store::RegistryStore* ready();

  std::unique_ptr<store::RegistryStore> store_;
};

}  // namespace tolvane::manager
