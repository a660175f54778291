// The fixture of the default-restore tests: a fresh registry of each kind
// and process services with a known current directory and library file,
// plus the whole configuration that a restore on an empty registry stores
// with those services, written out here independently of the restore's own
// tables.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "defaults/restore_test_support.h"
#include "support/registry_fixture.h"

namespace tolvane::test {

// Each test runs once per registry kind, the kind coming from GetParam(). The suites alias this
// class, so a change to the set-up here reaches all of them.
class RestoreTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    // The seam now holds a pointer to a member of this fixture, so it has to be undone before the
    // fixture is destroyed; the services that were active are kept for that.
    previousServices_ = platform::substituteProcessServices(&services_);
  }
  void TearDown() override {
    platform::substituteProcessServices(previousServices_);
    RegistryTest::TearDown();
    // After useFreshRegistry the seam points into fresh_, so these registries have to outlive the
    // base class's teardown. They go before their directories, because each was made on one of
    // them.
    fresh_.clear();
    freshDirs_.clear();
  }

  // Replaces the registry under test with a new, empty one of the same kind
  // (kept until the end of the test).
  platform::Registry& useFreshRegistry() {
    // Every call gets a directory of its own, so nothing stored by an earlier round of a loop can
    // show up in the next one. Earlier registries stay alive but are no longer current.
    freshDirs_.push_back(std::make_unique<TempDir>());
    fresh_.push_back(makeRegistry(GetParam(), *freshDirs_.back()));
    platform::substituteRegistry(fresh_.back().get());
    return *fresh_.back();
  }

  // Tests change its fields before they call the restore. Untouched, it answers with /srv/quendel
  // as the current directory, the only path it reports as existing.
  FakeProcessServices services_;

 private:
  platform::ProcessServices* previousServices_ = nullptr;
  // Declared before fresh_, so that member destruction too, which runs in reverse, removes the
  // registries first.
  std::vector<std::unique_ptr<TempDir>> freshDirs_;
  std::vector<std::unique_ptr<platform::Registry>> fresh_;
};

// The doubled backslashes are C++ escapes; the stored text has single ones, three in all.
inline constexpr const char* kWordDrag = "word.document.6\\protocol\\StdFileEditing\\server";
inline constexpr const char* kExcelDrag = "Excel.Sheet.5\\protocol\\StdFileEditing\\server";
inline constexpr const char* kArguments = "/u \"%USERNAME%\"";
// Thirteen numbers and a quoted name, separated by commas; the quotes belong to the stored text.
inline constexpr const char* kEventFontText = "-9,0,0,0,400,0,0,0,0,1,2,1,34,\"Small Fonts\"";

// The configuration a restore writes on an empty registry, with the fake
// services' current directory and library file.
inline Dump expectedDefaults(const std::string& corePath = "/srv/quendel",
                             const std::string& programDir = "/opt/tarvenco/lib/") {
  // The exact value set of a UiModule key. Dumps are compared as whole maps, so a value too many
  // fails a test just as a missing one does.
  auto module = [](const char* c, const char* dir, const char* file, const char* mod) {
    return KeyValues{{"Creator", dwordValue(fourCc(c))},
                     {"Directory", textValue(dir)},
                     {"File0", textValue(file)},
                     {"Module", textValue(mod)}};
  };
  // A Component key holds the module's values plus Priority, Remote0 and Conduit; the priority is
  // 2 for all four.
  auto component = [](const char* c, const char* dir, const char* remote, const char* file,
                      const char* mod, const char* conduit) {
    return KeyValues{{"Creator", dwordValue(fourCc(c))}, {"Priority", dwordValue(2)},
                     {"Directory", textValue(dir)},      {"Remote0", textValue(remote)},
                     {"File0", textValue(file)},         {"Module", textValue(mod)},
                     {"Conduit", textValue(conduit)}};
  };
  Dump d;
  // The product key itself has no values, but the dump makes an entry for every key it opens, so
  // the empty one has to be here.
  d[""] = {};
  // File names are appended directly, so programDir must end in a separator: "/opt/tarvenco/lib/"
  // gives "/opt/tarvenco/lib/Wyncrest.exe".
  d["Core"] = {{"Path", textValue(corePath)},
               {"WyncrestPath", textValue(programDir + "Wyncrest.exe")},
               {"TutorialPath", textValue(programDir + "tourguide.exe")}};
  d["UiModule0"] = module("cldr", "calendar", "calendar.dat", "calview.dll");
  d["Component0"] =
      component("cldr", "calendar", "CalendarDB", "calendar.dat", "calview.dll", "calcond.dll");
  d["UiModule1"] = module("cnts", "contacts", "contacts.dat", "cntview.dll");
  d["Component1"] =
      component("cnts", "contacts", "ContactsDB", "contacts.dat", "cntview.dll", "cntcond.dll");
  d["UiModule2"] = module("task", "task", "tasks.dat", "taskview.dll");
  d["Component2"] =
      component("task", "task", "TasksDB", "tasks.dat", "taskview.dll", "taskcond.dll");
  d["UiModule3"] = module("note", "notes", "notes.dat", "noteview.dll");
  d["Component3"] =
      component("note", "notes", "NotesDB", "notes.dat", "noteview.dll", "notecond.dll");
  d["Application0"] = {{"Creator", dwordValue(fourCc("cost"))},
                       {"Priority", dwordValue(2)},
                       {"Directory", textValue("costs")},
                       {"Remote0", textValue("CostsDB")},
                       {"Name", textValue("Costs")},
                       {"File0", textValue("costs.db")},
                       {"Module", textValue("Costsheet.exe")},
                       {"Arguments", textValue(kArguments)},
                       {"Integrate", dwordValue(1)},
                       {"Conduit", textValue("costcond.dll")}};
  // The only default registration with priority 1, and the only application with Integrate 0.
  d["Application1"] = {{"Creator", dwordValue(fourCc("mbox"))},
                       {"Priority", dwordValue(1)},
                       {"Directory", textValue("Postbag")},
                       {"Remote0", textValue("PostbagDB")},
                       {"Name", textValue("Postbag")},
                       {"File0", textValue("Postbag.dat")},
                       {"Module", textValue("foo")},
                       {"Arguments", textValue(kArguments)},
                       {"Integrate", dwordValue(0)},
                       {"Conduit", textValue("mboxcond.dll")}};
  // Has no directory, remote name, file or conduit, and a restore must not store empty ones. The
  // capital L counts, since fourCc packs the bytes as they are.
  d["Application2"] = {
      {"Creator", dwordValue(fourCc("Load"))}, {"Priority", dwordValue(2)},
      {"Name", textValue("Loader")},           {"Module", textValue("Loadtool.exe")},
      {"Arguments", textValue(kArguments)},    {"Integrate", dwordValue(1)}};
  d["Notebook"] = {{"drag0", textValue(kWordDrag)}};
  d["Task List"] = {{"drag0", textValue(kWordDrag)}, {"drag1", textValue(kExcelDrag)}};
  d["Contact List"] = {{"drag0", textValue(kWordDrag)}, {"drag1", textValue(kExcelDrag)}};
  d["Wyncrest Manager"] = {{"BackupConduit", textValue("savecond.dll")},
                           {"Notifier0", textValue("nfyhook.dll")},
                           {"DefaultDismissTime", dwordValue(60)}};
  d["Calendar"] = {{"EventFont", textValue(kEventFontText)}};
  d["Preferences"] = {{"Private", dwordValue(1)}};
  return d;
}

}  // namespace tolvane::test
