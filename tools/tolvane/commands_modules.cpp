// `tolvane modules`: list, show, install, set, get and remove desktop
// modules, all through the library's Ui exports.
#include <tolvane/tolvane.h>

#include <iostream>
#include <memory>
#include <optional>

#include "commands.h"
#include "errors.h"
#include "history.h"
#include "key_values.h"
#include "library_reads.h"
#include "listed_keys.h"
#include "output.h"
#include "value_commands.h"

namespace tolvane::tool {

namespace {

// Ties the name of a module's text value to the two library functions that read and write it, so
// that listing, showing and installing can loop over the texts.
struct ModuleText {
  const char* valueName;
  int32_t (*get)(const char*, char*, int32_t*);
  int32_t (*set)(const char*, const char*);
};
// The order is a contract: kListNames and InstallArgs::texts are indexed in step with this table,
// so a change here must be made in all three.
constexpr ModuleText kModuleTexts[] = {
    {store::kModuleValue, UiGetCreatorModule, UiSetCreatorModule},
    {store::kDirectoryValue, UiGetCreatorDirectory, UiSetCreatorDirectory},
    {store::kFileValue, UiGetCreatorFile, UiSetCreatorFile},
};

// Only a missing value counts as absent. Any other failure, such as a creator that is not a
// module, goes to checkCreator to be reported.
std::optional<std::string> moduleText(const std::string& creator, const ModuleText& t) {
  TextRead r = readText([&](char* b, int32_t* s) { return t.get(creator.c_str(), b, s); });
  if (r.rc == TVERR_VALUE_MISSING) return std::nullopt;
  checkCreator(r.rc, creator, kNotAModule, creator + " " + t.valueName);
  return r.text;
}

// The members of a module in the listing, named as the conduit listing names
// its members: lower case, "file" for "File0".
constexpr const char* kListNames[] = {"module", "directory", "file"};

// A listed module that the exports can name, under its key `key`.
Json moduleJson(const std::string& creator, const std::string& key) {
  // The creator must be one that creatorNameable accepts, because the texts are read through
  // functions that take it as a C string. The caller passes the key's name relative to the product
  // key.
  Json doc = {{"creator", creator}, {"kind", "module"}, {"key", key}};
  doc["path"] = productKeyPath() + "\\" + key;
  for (size_t i = 0; i < std::size(kModuleTexts); ++i) {
    doc[kListNames[i]] = jsonText(moduleText(creator, kModuleTexts[i]));
  }
  return doc;
}

// Every listed module, in list order; one whose creator the exports cannot
// name is shown as in the conduit listing.
void listModules(const Context& ctx) {
  // Fills the JSON and the table in one pass, then prints the one asked for. A creator that the
  // exports cannot name is shown in hexadecimal, with its texts read from its key by name instead
  // of through the getters.
  const std::vector<ListedKey> list = listedModules();
  // Collected during the loop and reported only at the end.
  std::vector<ListedKey> unnamed;
  Json doc = Json::array();
  Table table{{"CREATOR", "MODULE", "DIRECTORY", "FILE"}, {}};
  for (const ListedKey& k : list) {
    Json m;
    std::string shownCreator;
    if (creatorNameable(k.creator)) {
      shownCreator = creatorChars(k.creator);
      m = moduleJson(shownCreator, k.key);
    } else {
      unnamed.push_back(k);
      shownCreator = creatorHex(k.creator);
      m = {{"creator", creatorJson(k.creator)},
           {"creatorId", shownCreator},
           {"kind", "module"},
           {"key", k.key},
           {"path", productKeyPath() + "\\" + k.key}};
      for (size_t i = 0; i < std::size(kModuleTexts); ++i)
        m[kListNames[i]] = jsonText(textOfKey(k.key, kModuleTexts[i].valueName));
    }
    // Takes the cells from the JSON object, so both outputs show the same texts. A null becomes a
    // dash.
    auto cell = [&](const char* name) {
      return m[name].is_null() ? std::string("-") : m[name].get<std::string>();
    };
    // Has to come before the move below, since the cells are read from `m`.
    table.rows.push_back({shownCreator, cell("module"), cell("directory"), cell("file")});
    doc.push_back(std::move(m));
  }
  if (ctx.json) {
    printJson(std::cout, doc);
  } else {
    printTable(std::cout, table);
  }
  // Stays after the printing, so that the full list is out even when unnamed modules make the
  // command fail.
  failIfUnnamed("modules", "desktop module", unnamed);
}

// Works from the values under the module's key, not from the three getters, and so also shows
// values that kModuleTexts does not name. The known names are passed along in table order.
void showModule(const Context& ctx, const std::string& creator) {
  const std::string path = moduleKeyPath(creator);
  std::vector<KnownValue> known;
  for (const ModuleText& t : kModuleTexts) known.push_back({t.valueName});
  const ValueListing values = listValues(path, known);
  if (ctx.json) {
    printJson(std::cout, {{"creator", creator},
                          {"kind", "module"},
                          {"key", lastKeyName(path)},
                          {"path", path},
                          {"values", values.json}});
    return;
  }
  std::cout << escaped(creator) << "  module  " << escaped(path) << '\n';
  printColumns(std::cout, values.rows, "  ");
}

// A text left out is skipped by installModule, while one given as empty is still passed to its
// setter.
struct InstallArgs {
  std::string creator;
  std::array<std::optional<std::string>, 3> texts;  // as kModuleTexts
};

// Runs in three steps: check the creator and all the texts, install the module, then write the
// texts given. The setters find the module by its creator, so they can only follow the install.
void installModule(const InstallArgs& a) {
  requireInstallableCreator(a.creator);
  // A text the library would refuse is refused before the install, so that
  // a failed command leaves no module behind.
  for (size_t i = 0; i < a.texts.size(); ++i) {
    // Empty when the text was not given or is within the library's limits.
    const std::string meaning =
        a.texts[i] ? limitMeaning(kModuleTexts[i].valueName, &*a.texts[i]) : "";
    if (!meaning.empty()) {
      // Reports the code that a failed write would give, so a text refused early reads like one
      // refused by the setter.
      check(TVERR_WRITE_FAILED, a.creator + " " + kModuleTexts[i].valueName, meaning);
    }
  }
  const int32_t rc = UiInstallCreator(a.creator.c_str());
  // This code and the next get an explanation that fits an install. They must be tested before the
  // general checkCreator, which would report them without it.
  if (rc == TVERR_ALREADY_EXISTS) {
    check(rc, a.creator, "creator is already a desktop module; remove it first or use modules set");
  }
  if (rc == TVERR_INDEX_RANGE) check(rc, a.creator, kModuleListFull);
  checkCreator(rc, a.creator, kNotAModule);
  for (size_t i = 0; i < a.texts.size(); ++i) {
    if (!a.texts[i]) continue;
    const int32_t written = kModuleTexts[i].set(a.creator.c_str(), a.texts[i]->c_str());
    // The limit is offered as an explanation only when the write itself failed; with other codes
    // it would mislead.
    checkCreator(
        written, a.creator, kNotAModule, a.creator + " " + kModuleTexts[i].valueName,
        written == TVERR_WRITE_FAILED ? limitMeaning(kModuleTexts[i].valueName, &*a.texts[i]) : "");
  }
}

}  // namespace

void addModuleCommands(CLI::App& app, Context& ctx) {
  CLI::App* modules = app.add_subcommand(
      "modules",
      "List desktop modules (creator, module, directory, file); subcommands show, "
      "install, change and remove them");
  // No subcommand is needed, so that `modules` alone prints the list.
  modules->require_subcommand(0, 1);
  ctx.on(modules, [&ctx] { listModules(ctx); });
  ctx.on(modules->add_subcommand("list", "List the desktop modules (as modules alone does)"),
         [&ctx] { listModules(ctx); });

  // Shared by `show` and `remove`, of which one run uses at most one. `install` keeps its creator
  // in its own arguments.
  auto creator = std::make_shared<std::string>();
  CLI::App* show = modules->add_subcommand(
      "show", "Every value of one desktop module with its type (the known ones first)");
  show->add_option("creator", *creator, "Four-character creator")->required();
  ctx.on(show, [&ctx, creator] { showModule(ctx, *creator); });

  auto in = std::make_shared<InstallArgs>();
  CLI::App* install = modules->add_subcommand(
      "install",
      "Register a desktop module under a new UiModule<N> key, then set the values "
      "given");
  install->add_option("creator", in->creator, "Four-character creator")->required();
  install->add_option("--module", in->texts[0], "Module file (\"Module\")");
  install->add_option("--directory", in->texts[1], "Directory (\"Directory\")");
  install->add_option("--file", in->texts[2], "Data file (\"File0\")");
  ctx.on(install, [&ctx, in] {
    // The install and its texts are recorded as one change. An error leaves through an exception,
    // so the line after this is printed only on success.
    recordChange(ctx, productKeyPath(), [&] { installModule(*in); });
    std::cout << "installed desktop module " << in->creator << '\n';
  });

  // The `set` and `get` of modules come from the shared value commands, which are given the
  // creator functions, the wording for errors and the way to find a module's key.
  addValueCommands(modules, ctx,
                   {UiSetCreatorDword, UiGetCreatorDword, UiSetCreatorString, UiGetCreatorString,
                    kNotAModule, "desktop module", "modules", moduleKeyPath, KeyKind::kModule});

  CLI::App* remove = modules->add_subcommand(
      "remove", "Remove one desktop-module key of the creator (run again for a duplicate)");
  remove->add_option("creator", *creator, "Four-character creator")->required();
  ctx.on(remove, [&ctx, creator] {
    recordChange(ctx, productKeyPath(), [&] {
      // Each run makes one removal call, so of two keys with the same creator the other is left
      // for the next run.
      checkCreator(UiRemoveByCreatorID(creator->c_str()), *creator, kNotAModule);
    });
    std::cout << "removed desktop module " << *creator << '\n';
  });
}

}  // namespace tolvane::tool
