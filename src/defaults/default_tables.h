// The default configuration of a fresh installation: the default conduit
// registrations, desktop modules and settings, in the order the restore
// writes them, and the sizes of the buffers it reads stored settings into.
// Pure data; the restore (restore.cpp) is the only user.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "store/value_names.h"

namespace tolvane::defaults {

// One default conduit registration. A null text or an empty number means
// that the value is not written. The values are written in the order of the
// members, from priority to the conduit library.
struct DefaultConduit {
  const char* creator;
  int32_t type;  // the type passed to TvInstallCreator: 0 Component, 1 Application
  std::optional<int32_t> priority;
  const char* directory;
  const char* remote;  // "Remote0"
  const char* title;   // "Name"
  const char* file;    // "File0"
  const char* module;
  const char* arguments;
  std::optional<int32_t> integrate;
  const char* conduitLibrary;  // "Conduit"
};

// The module's arguments: /u, a blank and %USERNAME% in double quotes,
// stored unexpanded (15 characters).
inline constexpr const char* kUserArguments = "/u \"%USERNAME%\"";

inline constexpr std::array<DefaultConduit, 7> kDefaultConduits{{
    {"cldr", 0, 2, "calendar", "CalendarDB", nullptr, "calendar.dat", "calview.dll", nullptr,
     std::nullopt, "calcond.dll"},
    {"cnts", 0, 2, "contacts", "ContactsDB", nullptr, "contacts.dat", "cntview.dll", nullptr,
     std::nullopt, "cntcond.dll"},
    {"task", 0, 2, "task", "TasksDB", nullptr, "tasks.dat", "taskview.dll", nullptr, std::nullopt,
     "taskcond.dll"},
    {"note", 0, 2, "notes", "NotesDB", nullptr, "notes.dat", "noteview.dll", nullptr, std::nullopt,
     "notecond.dll"},
    {"cost", 1, 2, "costs", "CostsDB", "Costs", "costs.db", "Costsheet.exe", kUserArguments, 1,
     "costcond.dll"},
    {"mbox", 1, 1, "Postbag", "PostbagDB", "Postbag", "Postbag.dat", "foo", kUserArguments, 0,
     "mboxcond.dll"},
    {"Load", 1, 2, nullptr, nullptr, "Loader", nullptr, "Loadtool.exe", kUserArguments, 1, nullptr},
}};

// The three values of a desktop module.
enum class ModuleValue { kDirectory, kFile, kModule };

// One default desktop module: its values and the order they are written in.
struct DefaultModule {
  const char* creator;
  const char* directory;
  const char* file;
  const char* module;
  std::array<ModuleValue, 3> order;
};

inline constexpr std::array<DefaultModule, 4> kDefaultModules{{
    {"cldr",
     "calendar",
     "calendar.dat",
     "calview.dll",
     {ModuleValue::kDirectory, ModuleValue::kFile, ModuleValue::kModule}},
    {"cnts",
     "contacts",
     "contacts.dat",
     "cntview.dll",
     {ModuleValue::kFile, ModuleValue::kDirectory, ModuleValue::kModule}},
    {"task",
     "task",
     "tasks.dat",
     "taskview.dll",
     {ModuleValue::kDirectory, ModuleValue::kModule, ModuleValue::kFile}},
    {"note",
     "notes",
     "notes.dat",
     "noteview.dll",
     {ModuleValue::kModule, ModuleValue::kDirectory, ModuleValue::kFile}},
}};

// A text setting in a subkey of the product key.
struct TextSetting {
  const char* subkey;
  const char* valueName;
  const char* text;
};

// A 32-bit setting in a subkey of the product key. `missing` is the default
// the fill-in reads with; a stored number equal to it counts as missing too.
struct NumberSetting {
  const char* subkey;
  const char* valueName;
  int32_t value;
  int32_t missing;
};

// The desktop applications' drag settings (single backslashes, stored as
// they are).
inline constexpr std::array<TextSetting, 5> kDragSettings{{
    {"Notebook", "drag0", "word.document.6\\protocol\\StdFileEditing\\server"},
    {"Task List", "drag0", "word.document.6\\protocol\\StdFileEditing\\server"},
    {"Task List", "drag1", "Excel.Sheet.5\\protocol\\StdFileEditing\\server"},
    {"Contact List", "drag0", "word.document.6\\protocol\\StdFileEditing\\server"},
    {"Contact List", "drag1", "Excel.Sheet.5\\protocol\\StdFileEditing\\server"},
}};

inline constexpr const char* kBackupConduit = "savecond.dll";
inline constexpr int32_t kNotifierNumber = 0;
inline constexpr const char* kNotifierLibrary = "nfyhook.dll";
inline constexpr NumberSetting kDismissTime{store::kSettingsKeyName, "DefaultDismissTime", 60, -2};
// The event font ends with Small Fonts in double quotes.
inline constexpr TextSetting kEventFont{"Calendar", "EventFont",
                                        "-9,0,0,0,400,0,0,0,0,1,2,1,34,\"Small Fonts\""};
inline constexpr NumberSetting kPrivatePreference{"Preferences", "Private", 1, -1};

// The programs that live beside the library's own file.
inline constexpr const char* kSyncManagerProgram = "Wyncrest.exe";
inline constexpr const char* kTutorialProgram = "tourguide.exe";
inline constexpr const char* kTutorialSubkey = store::kCoreKeyName;
inline constexpr const char* kTutorialValueName = "TutorialPath";

// Buffers the fill-in reads stored settings into, in bytes.
inline constexpr int32_t kCorePathBuffer = 261;
inline constexpr int32_t kBackupConduitBuffer = 261;
inline constexpr int32_t kNotifierBuffer = 512;
inline constexpr int32_t kSettingBuffer = 512;  // every getStringBySubkey
inline constexpr int32_t kExecPathBuffer = 260;
// The current directory and the library's file path, in characters with
// the NUL.
inline constexpr uint32_t kServicePathBuffer = 260;

}  // namespace tolvane::defaults
