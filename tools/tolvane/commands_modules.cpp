// `tolvane modules`: list, show, install, set, get and remove desktop
// modules, all through the library's Ui exports.
#include <tolvane/tolvane.h>

#include <iostream>
#include <memory>
#include <optional>

#include "commands.h"
#include "errors.h"
#include "library_reads.h"
#include "listed_keys.h"
#include "output.h"
#include "value_commands.h"

namespace tolvane::tool {

namespace {

struct ModuleText {
  const char* valueName;
  int32_t (*get)(const char*, char*, int32_t*);
  int32_t (*set)(const char*, const char*);
};
constexpr ModuleText kModuleTexts[] = {
    {"Module", UiGetCreatorModule, UiSetCreatorModule},
    {"Directory", UiGetCreatorDirectory, UiSetCreatorDirectory},
    {"File0", UiGetCreatorFile, UiSetCreatorFile},
};

std::optional<std::string> moduleText(const std::string& creator, const ModuleText& t) {
  TextRead r = readText([&](char* b, int32_t* s) { return t.get(creator.c_str(), b, s); });
  if (r.rc == TVERR_VALUE_MISSING) return std::nullopt;
  checkCreator(r.rc, creator, kNotAModule, creator + " " + t.valueName);
  return r.text;
}

Json moduleJson(const std::string& creator, Fields* fields) {
  Json doc = {{"creator", creator}};
  for (const ModuleText& t : kModuleTexts) {
    auto text = moduleText(creator, t);
    doc[t.valueName] = jsonText(text);
    if (fields) fields->push_back({t.valueName, text});
  }
  return doc;
}

// Every listed module, in list order; one whose creator the exports cannot
// name is shown as in the conduit listing.
void listModules(const Context& ctx) {
  const std::vector<ListedKey> list = listedModules();
  std::vector<ListedKey> unnamed;
  Json doc = Json::array();
  Table table{{"CREATOR", "MODULE", "DIRECTORY", "FILE"}, {}};
  for (const ListedKey& k : list) {
    Json m;
    std::string shownCreator;
    if (creatorNameable(k.creator)) {
      shownCreator = creatorChars(k.creator);
      m = moduleJson(shownCreator, nullptr);
    } else {
      unnamed.push_back(k);
      shownCreator = creatorHex(k.creator);
      m = {{"creator", creatorJson(k.creator)}, {"creatorId", shownCreator}, {"key", k.key}};
      for (const ModuleText& t : kModuleTexts)
        m[t.valueName] = jsonText(textOfKey(k.key, t.valueName));
    }
    m["kind"] = k.kind;
    auto cell = [&](const char* name) {
      return m[name].is_null() ? std::string("-") : m[name].get<std::string>();
    };
    table.rows.push_back({shownCreator, cell("Module"), cell("Directory"), cell("File0")});
    doc.push_back(std::move(m));
  }
  if (ctx.json) {
    printJson(std::cout, doc);
  } else {
    printTable(std::cout, table);
  }
  failIfUnnamed("modules", "desktop module", unnamed);
}

void showModule(const Context& ctx, const std::string& creator) {
  Fields fields;
  Json doc = moduleJson(creator, &fields);
  if (ctx.json) {
    printJson(std::cout, doc);
    return;
  }
  std::cout << escaped(creator) << "  desktop module\n";
  printFields(std::cout, fields, "  ");
}

struct InstallArgs {
  std::string creator;
  std::array<std::optional<std::string>, 3> texts;  // as kModuleTexts
};

void installModule(const InstallArgs& a) {
  // A text the library would refuse is refused before the install, so that
  // a failed command leaves no module behind.
  for (size_t i = 0; i < a.texts.size(); ++i) {
    const std::string meaning =
        a.texts[i] ? limitMeaning(kModuleTexts[i].valueName, &*a.texts[i]) : "";
    if (!meaning.empty()) {
      check(TVERR_WRITE_FAILED, a.creator + " " + kModuleTexts[i].valueName, meaning);
    }
  }
  const int32_t rc = UiInstallCreator(a.creator.c_str());
  if (rc == TVERR_ALREADY_EXISTS) {
    check(rc, a.creator, "creator is already a desktop module; remove it first or use modules set");
  }
  if (rc == TVERR_INDEX_RANGE) check(rc, a.creator, kModuleListFull);
  checkCreator(rc, a.creator, kNotAModule);
  for (size_t i = 0; i < a.texts.size(); ++i) {
    if (!a.texts[i]) continue;
    const int32_t written = kModuleTexts[i].set(a.creator.c_str(), a.texts[i]->c_str());
    checkCreator(
        written, a.creator, kNotAModule, a.creator + " " + kModuleTexts[i].valueName,
        written == TVERR_WRITE_FAILED ? limitMeaning(kModuleTexts[i].valueName, &*a.texts[i]) : "");
  }
  std::cout << "installed desktop module " << a.creator << '\n';
}

}  // namespace

void addModuleCommands(CLI::App& app, Context& ctx) {
  CLI::App* modules = app.add_subcommand(
      "modules",
      "List desktop modules (creator, module, directory, file); subcommands show, "
      "install, change and remove them");
  modules->require_subcommand(0, 1);
  ctx.on(modules, [&ctx] { listModules(ctx); });

  auto creator = std::make_shared<std::string>();
  CLI::App* show = modules->add_subcommand("show", "The values of one desktop module");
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
  ctx.on(install, [in] { installModule(*in); });

  addValueCommands(modules, ctx,
                   {UiSetCreatorDword, UiGetCreatorDword, UiSetCreatorString, UiGetCreatorString,
                    kNotAModule, "desktop module", "modules", moduleKeyPath});

  CLI::App* remove = modules->add_subcommand(
      "remove", "Remove one desktop-module key of the creator (run again for a duplicate)");
  remove->add_option("creator", *creator, "Four-character creator")->required();
  ctx.on(remove, [creator] {
    checkCreator(UiRemoveByCreatorID(creator->c_str()), *creator, kNotAModule);
    std::cout << "removed desktop module " << *creator << '\n';
  });
}

}  // namespace tolvane::tool
