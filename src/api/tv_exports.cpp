// The conduit exports: registration values, registration management and
// the shared settings. Each is a thin entry into the manager.
#include <tolvane/tolvane.h>

#include "api/export_call.h"
#include "platform/global_memory.h"
#include "store/value_names.h"

using tolvane::api::bits;
using tolvane::api::exportCall;
using tolvane::manager::ConfigManager;
namespace store = tolvane::store;

extern "C" {

// ---- Registration values with fixed names ----
TVEXPORT int32_t TVAPI TvSetCreatorPriority(const char* creator, int32_t value) {
  // The pattern of nearly every export below: the lambda runs inside the atomic call scope on the
  // loaded manager, and its result becomes the return value. Creator texts, names and pointers are
  // handed on unexamined, so argument checks belong in the manager, not here. A setter and its
  // getter must use the same value name constant, or the getter would read something else.
  return exportCall(
      [&](ConfigManager& m) { return m.setDword(creator, store::kPriorityValue, bits(value)); });
}
TVEXPORT int32_t TVAPI TvGetCreatorPriority(const char* creator, int32_t* result) {
  return exportCall([&](ConfigManager& m) {
    // The last argument is the default priority, 2. The caller's int32_t is written directly
    // through the cast pointer, so there is no copy back after the call.
    return m.getDword(creator, store::kPriorityValue, bits(result), 2);
  });
}
TVEXPORT int32_t TVAPI TvSetCreatorIntegrate(const char* creator, int32_t value) {
  return exportCall(
      [&](ConfigManager& m) { return m.setDword(creator, store::kIntegrateValue, bits(value)); });
}
TVEXPORT int32_t TVAPI TvGetCreatorIntegrate(const char* creator, int32_t* result) {
  return exportCall([&](ConfigManager& m) {
    // Here the default is 0, unlike the priority's 2.
    return m.getDword(creator, store::kIntegrateValue, bits(result), 0);
  });
}
TVEXPORT int32_t TVAPI TvSetCreatorName(const char* creator, const char* text) {
  // What the API calls the name is the "Conduit" value, the conduit library's file. The registry
  // value called "Name" belongs to TvSetCreatorTitle. TvRemoveConduitByName matches this text too.
  return exportCall(
      [&](ConfigManager& m) { return m.setString(creator, store::kConduitValue, text); });
}
TVEXPORT int32_t TVAPI TvGetCreatorName(const char* creator, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) {
    // The fixed-name text getters pass a null default; only TvGetCreatorValueString lets the
    // caller supply one.
    return m.getString(creator, store::kConduitValue, buffer, size, nullptr);
  });
}
TVEXPORT int32_t TVAPI TvSetCreatorFile(const char* creator, const char* text) {
  // A text must fit TV_VALUE_DATA_MAX bytes with its NUL, which means 511 characters for a limit
  // of 512. A longer one is refused with TVERR_WRITE_FAILED and the old value stays, because a
  // read could not give it back whole. The same holds for the other text setters.
  return exportCall(
      [&](ConfigManager& m) { return m.setString(creator, store::kFileValue, text); });
}
TVEXPORT int32_t TVAPI TvGetCreatorFile(const char* creator, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) {
    return m.getString(creator, store::kFileValue, buffer, size, nullptr);
  });
}
TVEXPORT int32_t TVAPI TvSetCreatorDirectory(const char* creator, const char* text) {
  return exportCall(
      [&](ConfigManager& m) { return m.setString(creator, store::kDirectoryValue, text); });
}
TVEXPORT int32_t TVAPI TvGetCreatorDirectory(const char* creator, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) {
    return m.getString(creator, store::kDirectoryValue, buffer, size, nullptr);
  });
}
TVEXPORT int32_t TVAPI TvSetCreatorRemote(const char* creator, const char* text) {
  return exportCall(
      [&](ConfigManager& m) { return m.setString(creator, store::kRemoteValue, text); });
}
TVEXPORT int32_t TVAPI TvGetCreatorRemote(const char* creator, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) {
    return m.getString(creator, store::kRemoteValue, buffer, size, nullptr);
  });
}
TVEXPORT int32_t TVAPI TvSetCreatorUser(const char* creator, const char* text) {
  return exportCall(
      [&](ConfigManager& m) { return m.setString(creator, store::kUsernameValue, text); });
}
TVEXPORT int32_t TVAPI TvGetCreatorUser(const char* creator, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) {
    return m.getString(creator, store::kUsernameValue, buffer, size, nullptr);
  });
}
TVEXPORT int32_t TVAPI TvSetCreatorTitle(const char* creator, const char* text) {
  // The title is stored under "Name", so these two constants must not be swapped with those of
  // TvSetCreatorName.
  return exportCall(
      [&](ConfigManager& m) { return m.setString(creator, store::kNameValue, text); });
}
TVEXPORT int32_t TVAPI TvGetCreatorTitle(const char* creator, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) {
    return m.getString(creator, store::kNameValue, buffer, size, nullptr);
  });
}
TVEXPORT int32_t TVAPI TvSetCreatorInfo(const char* creator, const char* text) {
  return exportCall(
      [&](ConfigManager& m) { return m.setString(creator, store::kInformationValue, text); });
}
TVEXPORT int32_t TVAPI TvGetCreatorInfo(const char* creator, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) {
    return m.getString(creator, store::kInformationValue, buffer, size, nullptr);
  });
}
TVEXPORT int32_t TVAPI TvSetCreatorModule(const char* creator, const char* text) {
  return exportCall(
      [&](ConfigManager& m) { return m.setString(creator, store::kModuleValue, text); });
}
TVEXPORT int32_t TVAPI TvGetCreatorModule(const char* creator, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) {
    return m.getString(creator, store::kModuleValue, buffer, size, nullptr);
  });
}
TVEXPORT int32_t TVAPI TvSetCreatorArgument(const char* creator, const char* text) {
  // "Arguments" sorts before "Creator" among a key's values, so an oversized text here could stop
  // the search for the creator and hide the registration. The length limit prevents that.
  return exportCall(
      [&](ConfigManager& m) { return m.setString(creator, store::kArgumentsValue, text); });
}
TVEXPORT int32_t TVAPI TvGetCreatorArgument(const char* creator, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) {
    return m.getString(creator, store::kArgumentsValue, buffer, size, nullptr);
  });
}

// ---- Registration values by the caller's name ----
TVEXPORT int32_t TVAPI TvSetCreatorValueDword(const char* creator, const char* valueName,
                                              int32_t value) {
  // The name is the caller's, so it can also reach the values with fixed names, such as the
  // priority. A name longer than TV_VALUE_NAME_MAX is refused with TVERR_WRITE_FAILED. A value of
  // -1 is stored as 0xFFFFFFFF.
  return exportCall([&](ConfigManager& m) { return m.setDword(creator, valueName, bits(value)); });
}
TVEXPORT int32_t TVAPI TvGetCreatorValueDword(const char* creator, const char* valueName,
                                              int32_t* result, int32_t defaultValue) {
  return exportCall([&](ConfigManager& m) {
    // The default is converted like the result, so a default of -1 comes back to the caller as -1.
    return m.getDword(creator, valueName, bits(result), bits(defaultValue));
  });
}
TVEXPORT int32_t TVAPI TvSetCreatorValueString(const char* creator, const char* valueName,
                                               const char* text) {
  return exportCall([&](ConfigManager& m) { return m.setString(creator, valueName, text); });
}
TVEXPORT int32_t TVAPI TvGetCreatorValueString(const char* creator, const char* valueName,
                                               char* buffer, int32_t* size,
                                               const char* defaultText) {
  return exportCall(
      [&](ConfigManager& m) { return m.getString(creator, valueName, buffer, size, defaultText); });
}

// ---- Registration management ----
TVEXPORT int32_t TVAPI TvInstallConduit(TvMemHandle handle) {
  // The texts in the block obey the same length limit as the setters, and one that is too long
  // installs nothing. The block remains the caller's to free, whether or not the install succeeds.
  return exportCall([&](ConfigManager& m) { return m.installConduit(handle); });
}
TVEXPORT int32_t TVAPI TvInstallCreator(const char* creator, int32_t type) {
  // Type 1 makes an Application registration. A creator already listed gives TVERR_ALREADY_EXISTS
  // even when the list is full; a new one then gives TVERR_INDEX_RANGE.
  return exportCall([&](ConfigManager& m) { return m.installCreator(creator, type); });
}
TVEXPORT int32_t TVAPI TvGetConduitCount(void) {
  // Component and Application registrations are counted together. The count shares the return
  // value with the error codes, so callers must tell the two apart.
  return exportCall([&](ConfigManager& m) { return m.getConduitCount(); });
}
TVEXPORT int32_t TVAPI TvRemoveConduitByCreatorID(const char* creator) {
  // Returns the number of keys removed, which can exceed one: a creator with both Component0 and
  // Application4 gives 2. If one matching key cannot be deleted, the call fails with
  // TVERR_DELETE_FAILED and removes none.
  return exportCall([&](ConfigManager& m) { return m.removeConduitByCreatorId(creator); });
}
TVEXPORT int32_t TVAPI TvRemoveConduitByName(const char* conduitName) {
  // Matches the "Conduit" text whatever the creator, so two creators sharing x.dll both go and the
  // result is 2. It fails as a whole in the same way as removal by creator.
  return exportCall([&](ConfigManager& m) { return m.removeConduitByName(conduitName); });
}
// The caller owns a block only when the call succeeds: a block made before
// the call scope found a storage failure (and reported it) is freed again,
// and the caller's location gets back what it held.
TVEXPORT int32_t TVAPI TvGetConduitByCreator(const char* creator, TvMemHandle* handle) {
  // Taken before the call, because the manager writes through the pointer while the scope is still
  // open and its failure may only show when the scope ends.
  const TvMemHandle before = handle ? *handle : nullptr;
  const int32_t rc =
      exportCall([&](ConfigManager& m) { return m.getConduitByCreator(creator, handle); });
  // The comparison with the earlier handle matters when the call fails before storing anything:
  // the location then still holds the caller's own block, which must not be freed. A null pointer
  // or null handle leaves nothing to undo.
  if (rc < 0 && handle && *handle && *handle != before) {
    tolvane::platform::globalMemory().free(*handle);
    *handle = before;
  }
  return rc;
}
TVEXPORT int32_t TVAPI TvGetConduitCreatorID(int32_t position, char* buffer, int32_t* size) {
  return exportCall(
      [&](ConfigManager& m) { return m.getConduitCreatorId(position, buffer, size); });
}
TVEXPORT int32_t TVAPI TvGetCreatorType(const char* creator) {
  // The kind itself is the return value, for example KIND_APPLICATION, so there is no output
  // pointer.
  return exportCall([&](ConfigManager& m) { return m.getCreatorType(creator); });
}
TVEXPORT int32_t TVAPI TvGetCreatorIDList(CreatorListEntry* list, int32_t* size) {
  return exportCall([&](ConfigManager& m) { return m.getCreatorIdList(list, size); });
}
TVEXPORT int32_t TVAPI TvGetCreatorRegPath(const char* creator, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) { return m.getCreatorRegPath(creator, buffer, size); });
}

// ---- Shared settings ----
TVEXPORT int32_t TVAPI TvSetComPort(int32_t kind, const char* text) {
  // The kind is passed on as given; 0 and 1 are both accepted, and any range rule is the manager's
  // to apply.
  return exportCall([&](ConfigManager& m) { return m.setComPort(kind, text); });
}
TVEXPORT int32_t TVAPI TvGetComPort(int32_t kind, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) { return m.getComPort(kind, buffer, size); });
}
TVEXPORT int32_t TVAPI TvSetBackupConduit(const char* text) {
  return exportCall([&](ConfigManager& m) { return m.setBackupConduit(text); });
}
TVEXPORT int32_t TVAPI TvGetBackupConduit(char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) { return m.getBackupConduit(buffer, size); });
}
TVEXPORT int32_t TVAPI TvSetNotifierDll(int32_t number, const char* text) {
  return exportCall([&](ConfigManager& m) { return m.setNotifierDll(number, text); });
}
TVEXPORT int32_t TVAPI TvGetNotifierDll(int32_t number, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) { return m.getNotifierDll(number, buffer, size); });
}
TVEXPORT int32_t TVAPI TvSetPCIdentifier(int32_t value) {
  // The identifier is kept as unsigned bits, so a negative number from the caller survives the
  // round trip through TvGetPCIdentifier.
  return exportCall([&](ConfigManager& m) { return m.setPcIdentifier(bits(value)); });
}
TVEXPORT int32_t TVAPI TvGetPCIdentifier(int32_t* result) {
  return exportCall([&](ConfigManager& m) { return m.getPcIdentifier(bits(result)); });
}
TVEXPORT int32_t TVAPI TvGetCorePath(char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) { return m.getCorePath(buffer, size); });
}
TVEXPORT int32_t TVAPI TvSetCorePath(const char* text) {
  // This and the other shared text settings obey the same length limit as the registration texts,
  // and a refused text creates no key.
  return exportCall([&](ConfigManager& m) { return m.setCorePath(text); });
}
TVEXPORT int32_t TVAPI TvGetWyncrestExecPath(char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) { return m.getExecPath(buffer, size); });
}
TVEXPORT int32_t TVAPI TvSetWyncrestExecPath(const char* text) {
  return exportCall([&](ConfigManager& m) { return m.setExecPath(text); });
}

// ---- The library ----
TVEXPORT uint16_t TVAPI TvGetLibVersion(void) {
  // A constant needs neither the manager nor the call scope, so this answers without touching the
  // registry.
  return 2;
}

}  // extern "C"
