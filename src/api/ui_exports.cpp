// The desktop-module exports. Each is a thin entry into the manager.
#include <tolvane/tolvane.h>

#include "api/export_call.h"
#include "store/value_names.h"

using tolvane::api::bits;
using tolvane::api::exportCall;
using tolvane::manager::ConfigManager;
namespace store = tolvane::store;

extern "C" {

// Gives C callers access to the desktop-module registrations. An export wraps one ConfigManager
// call in a lambda, and exportCall supplies the manager and returns the result code. The module,
// directory and file exports share the manager's string getter and setter with the generic string
// pair and differ only in the value name they pass.
TVEXPORT int32_t TVAPI UiGetCount(void) {
  return exportCall([&](ConfigManager& m) { return m.moduleCount(); });
}
// The size counts elements, not bytes. With two modules and a capacity of 1 the call fails but
// sets the size to 2, so a caller can ask first and then allocate.
TVEXPORT int32_t TVAPI UiGetCreatorIDList(CreatorListEntry* list, int32_t* size) {
  return exportCall([&](ConfigManager& m) { return m.moduleIdList(list, size); });
}
// Positions start at 0, and the buffer needs 5 bytes: four characters and a NUL.
TVEXPORT int32_t TVAPI UiGetCreatorID(int32_t position, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) { return m.moduleCreatorId(position, buffer, size); });
}
TVEXPORT int32_t TVAPI UiInstallCreator(const char* creator) {
  return exportCall([&](ConfigManager& m) { return m.installModule(creator); });
}
// Takes away one key per call and returns 0, unlike the conduit removal, which returns a count. A
// creator with two keys needs two calls.
TVEXPORT int32_t TVAPI UiRemoveByCreatorID(const char* creator) {
  return exportCall([&](ConfigManager& m) { return m.removeModule(creator); });
}
// The creator must already be installed as a module; a conduit with the same creator does not
// count.
TVEXPORT int32_t TVAPI UiSetCreatorModule(const char* creator, const char* text) {
  return exportCall(
      [&](ConfigManager& m) { return m.setModuleString(creator, store::kModuleValue, text); });
}
// An absent value gives TVERR_VALUE_MISSING and leaves the buffer alone. For a stored text the
// size includes the NUL, so "calview.dll" gives 12.
TVEXPORT int32_t TVAPI UiGetCreatorModule(const char* creator, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) {
    return m.getModuleString(creator, store::kModuleValue, buffer, size, "");
  });
}
TVEXPORT int32_t TVAPI UiSetCreatorDirectory(const char* creator, const char* text) {
  return exportCall(
      [&](ConfigManager& m) { return m.setModuleString(creator, store::kDirectoryValue, text); });
}
TVEXPORT int32_t TVAPI UiGetCreatorDirectory(const char* creator, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) {
    return m.getModuleString(creator, store::kDirectoryValue, buffer, size, "");
  });
}
TVEXPORT int32_t TVAPI UiSetCreatorFile(const char* creator, const char* text) {
  return exportCall(
      [&](ConfigManager& m) { return m.setModuleString(creator, store::kFileValue, text); });
}
TVEXPORT int32_t TVAPI UiGetCreatorFile(const char* creator, char* buffer, int32_t* size) {
  return exportCall([&](ConfigManager& m) {
    return m.getModuleString(creator, store::kFileValue, buffer, size, "");
  });
}
TVEXPORT int32_t TVAPI UiSetCreatorDword(const char* creator, const char* valueName,
                                         int32_t value) {
  return exportCall(
      [&](ConfigManager& m) { return m.setModuleDword(creator, valueName, bits(value)); });
}
TVEXPORT int32_t TVAPI UiGetCreatorDword(const char* creator, const char* valueName,
                                         int32_t* result, int32_t defaultValue) {
  return exportCall([&](ConfigManager& m) {
    // The default passes through bits as well, so a default of -1 reaches the caller as -1 when
    // the value is absent.
    return m.getModuleDword(creator, valueName, bits(result), bits(defaultValue));
  });
}
TVEXPORT int32_t TVAPI UiSetCreatorString(const char* creator, const char* valueName,
                                          const char* text) {
  return exportCall([&](ConfigManager& m) { return m.setModuleString(creator, valueName, text); });
}
// The caller's default replaces an absent value, and its length is reported without the NUL:
// "dflt" gives 4, where a stored text of that length would give 5.
TVEXPORT int32_t TVAPI UiGetCreatorString(const char* creator, const char* valueName, char* buffer,
                                          int32_t* size, const char* defaultText) {
  return exportCall([&](ConfigManager& m) {
    return m.getModuleString(creator, valueName, buffer, size, defaultText);
  });
}

}  // extern "C"
