// `tolvane conduits`: list, show, install, set, get and remove conduit
// registrations, all through the library's Tv exports.
#include <tolvane/tolvane.h>

#include <iostream>
#include <memory>
#include <optional>

#include "commands.h"
#include "errors.h"
#include "info_block.h"
#include "library_reads.h"
#include "output.h"
#include "value_commands.h"

namespace tolvane::tool {

namespace {

using TextGet = int32_t (*)(const char*, char*, int32_t*);

// The fixed-name text values and the exports that read them.
struct FixedText {
  const char* valueName;
  TextGet get;
};
constexpr FixedText kFixedTexts[] = {
    {"Conduit", TvGetCreatorName},       {"Directory", TvGetCreatorDirectory},
    {"File0", TvGetCreatorFile},         {"Remote0", TvGetCreatorRemote},
    {"Username", TvGetCreatorUser},      {"Name", TvGetCreatorTitle},
    {"Information", TvGetCreatorInfo},   {"Module", TvGetCreatorModule},
    {"Arguments", TvGetCreatorArgument},
};

const char* kindName(int32_t kind) {
  return kind == KIND_APPLICATION ? "application" : kind == KIND_COMPONENT ? "component" : "?";
}

std::optional<std::string> fixedText(const std::string& creator, TextGet get,
                                     const char* valueName) {
  TextRead r = readText([&](char* b, int32_t* s) { return get(creator.c_str(), b, s); });
  if (r.rc == TVERR_VALUE_MISSING) return std::nullopt;
  checkCreator(r.rc, creator, kNotAConduit, creator + " " + valueName);
  return r.text;
}

int32_t dwordValue(const std::string& creator, int32_t (*get)(const char*, int32_t*),
                   const char* valueName) {
  int32_t value = 0;
  checkCreator(get(creator.c_str(), &value), creator, kNotAConduit, creator + " " + valueName);
  return value;
}

void listConduits(const Context& ctx) {
  std::vector<CreatorListEntry> list = readCreatorList(TvGetCreatorIDList, "conduit list");
  Json doc = Json::array();
  Table table{{"CREATOR", "KIND", "KEY", "PRIORITY", "CONDUIT", "TITLE"}, {}};
  for (const CreatorListEntry& e : list) {
    const std::string creator = creatorOf(e);
    const std::string path = conduitKeyPath(creator);
    const int32_t priority = dwordValue(creator, TvGetCreatorPriority, "Priority");
    const auto conduit = fixedText(creator, TvGetCreatorName, "Conduit");
    const auto title = fixedText(creator, TvGetCreatorTitle, "Name");
    doc.push_back({{"creator", creator},
                   {"kind", kindName(static_cast<int32_t>(e.kind))},
                   {"key", lastKeyName(path)},
                   {"path", path},
                   {"priority", priority},
                   {"conduit", jsonText(conduit)},
                   {"title", jsonText(title)}});
    table.rows.push_back({creator, kindName(static_cast<int32_t>(e.kind)), lastKeyName(path),
                          std::to_string(priority), shown(conduit), shown(title)});
  }
  if (ctx.json) {
    printJson(std::cout, doc);
  } else {
    printTable(std::cout, table);
  }
}

void showConduit(const Context& ctx, const std::string& creator) {
  const std::string path = conduitKeyPath(creator);
  const int32_t kind = TvGetCreatorType(creator.c_str());
  checkCreator(kind, creator, kNotAConduit);

  Json values = Json::object();
  Fields fields;
  const int32_t priority = dwordValue(creator, TvGetCreatorPriority, "Priority");
  const int32_t integrate = dwordValue(creator, TvGetCreatorIntegrate, "Integrate");
  values["Priority"] = priority;
  values["Integrate"] = integrate;
  fields.push_back({"Priority", std::to_string(priority)});
  fields.push_back({"Integrate", std::to_string(integrate)});
  for (const FixedText& f : kFixedTexts) {
    auto text = fixedText(creator, f.get, f.valueName);
    values[f.valueName] = jsonText(text);
    fields.push_back({f.valueName, text});
  }

  GlobalBlock block;
  checkCreator(TvGetConduitByCreator(creator.c_str(), block.location()), creator, kNotAConduit,
               creator + " information block");
  const ConduitDescription d = readInfoBlock(block.get());
  Json texts = Json::object();
  Fields blockFields;
  for (size_t i = 0; i < d.texts.size(); ++i) {
    texts[kBlockTextNames[i]] = jsonText(d.texts[i]);
    blockFields.push_back({kBlockTextNames[i], d.texts[i]});
  }

  if (ctx.json) {
    printJson(std::cout, {{"creator", creator},
                          {"kind", kindName(kind)},
                          {"key", lastKeyName(path)},
                          {"path", path},
                          {"values", values},
                          {"block",
                           {{"version", d.version},
                            {"size", d.size},
                            {"type", d.type},
                            {"creator", d.creator},
                            {"priority", d.priority},
                            {"texts", texts}}}});
    return;
  }
  std::cout << creator << "  " << kindName(kind) << "  " << path << '\n';
  printFields(std::cout, fields, "  ");
  std::cout << "information block: version " << d.version << ", " << d.size << " bytes, type "
            << d.type << ", creator " << d.creator << ", priority " << d.priority << '\n';
  printFields(std::cout, blockFields, "  ");
}

struct InstallArgs {
  std::string creator;
  int64_t type = 0;
  int64_t priority = 2;
  std::array<std::optional<std::string>, 7> blockTexts;
  std::optional<std::string> module, arguments;
  std::optional<int64_t> integrate;
};

void installConduit(const InstallArgs& a) {
  ConduitDescription d;
  d.creator = a.creator;
  d.type = dwordOf(a.type);
  d.priority = dwordOf(a.priority);
  d.texts = a.blockTexts;
  GlobalBlock block;
  buildInfoBlock(d, &block);
  const int32_t rc = TvInstallConduit(block.get());
  if (rc == TVERR_ALREADY_EXISTS) {
    check(rc, a.creator, "creator is already registered; remove it first or use conduits set");
  }
  checkCreator(rc, a.creator, kNotAConduit);
  // Values the block does not carry.
  if (a.module) {
    checkCreator(TvSetCreatorModule(a.creator.c_str(), a.module->c_str()), a.creator, kNotAConduit,
                 a.creator + " Module");
  }
  if (a.arguments) {
    checkCreator(TvSetCreatorArgument(a.creator.c_str(), a.arguments->c_str()), a.creator,
                 kNotAConduit, a.creator + " Arguments");
  }
  if (a.integrate) {
    checkCreator(TvSetCreatorIntegrate(a.creator.c_str(), dwordOf(*a.integrate)), a.creator,
                 kNotAConduit, a.creator + " Integrate");
  }
  std::cout << "installed " << a.creator << " under " << conduitKeyPath(a.creator) << '\n';
}

}  // namespace

void addConduitCommands(CLI::App& app, Context& ctx) {
  CLI::App* conduits = app.add_subcommand(
      "conduits",
      "List conduit registrations (creator, kind, key, priority, conduit library, "
      "title); subcommands show, install, change and remove them");
  conduits->require_subcommand(0, 1);
  ctx.on(conduits, [&ctx] { listConduits(ctx); });

  auto creator = std::make_shared<std::string>();
  CLI::App* show = conduits->add_subcommand(
      "show", "Every known value of one registration, and its information block");
  show->add_option("creator", *creator, "Four-character creator")->required();
  ctx.on(show, [&ctx, creator] { showConduit(ctx, *creator); });

  auto in = std::make_shared<InstallArgs>();
  CLI::App* install = conduits->add_subcommand(
      "install", "Register a conduit from an information block (TvInstallConduit)");
  install->add_option("creator", in->creator, "Four-character creator")->required();
  addDwordOption(install, "--type", in->type,
                 "1, 2 or 3 register under an Application<N> key, any other number under a "
                 "Component<N> key")
      ->required();
  addDwordOption(install, "--priority", in->priority, "Priority (default 2)");
  struct BlockOption {
    const char* option;
    const char* help;
  };
  constexpr BlockOption kBlockOptions[] = {
      {"--conduit", "Conduit library file name (\"Conduit\")"},
      {"--directory", "Data directory (\"Directory\")"},
      {"--file", "Data file (\"File0\")"},
      {"--remote", "Remote database (\"Remote0\")"},
      {"--user", "User name (\"Username\")"},
      {"--title", "Title (\"Name\")"},
      {"--info", "Information text (\"Information\")"},
  };
  for (size_t i = 0; i < in->blockTexts.size(); ++i) {
    install->add_option(kBlockOptions[i].option, in->blockTexts[i], kBlockOptions[i].help);
  }
  install->add_option("--module", in->module, "Desktop module (\"Module\"), set after the install");
  install->add_option("--arguments", in->arguments,
                      "Module arguments (\"Arguments\"), set after the install");
  install->add_option("--integrate", in->integrate,
                      "Integrate setting (\"Integrate\"), set after the install");
  ctx.on(install, [in] { installConduit(*in); });

  addValueCommands(conduits, ctx,
                   {TvSetCreatorValueDword, TvGetCreatorValueDword, TvSetCreatorValueString,
                    TvGetCreatorValueString, kNotAConduit, "conduit registration"});

  struct RemoveArgs {
    std::string creator;
    std::optional<std::string> library;
  };
  auto rm = std::make_shared<RemoveArgs>();
  CLI::App* remove = conduits->add_subcommand(
      "remove",
      "Remove every registration of a creator, or every one whose conduit library is "
      "NAME (exact letter case)");
  CLI::Option_group* which = remove->add_option_group("which", "exactly one of");
  which->add_option("creator", rm->creator, "Four-character creator");
  which->add_option("--library", rm->library, "Conduit library file name");
  which->require_option(1);
  ctx.on(remove, [rm] {
    if (rm->library) {
      const int32_t n = check(TvRemoveConduitByName(rm->library->c_str()), *rm->library);
      std::cout << "removed " << n << " registration" << (n == 1 ? "" : "s")
                << " with conduit library " << *rm->library << '\n';
      return;
    }
    const int32_t n =
        checkCreator(TvRemoveConduitByCreatorID(rm->creator.c_str()), rm->creator, kNotAConduit);
    std::cout << "removed " << n << " registration" << (n == 1 ? "" : "s") << " of " << rm->creator
              << '\n';
  });
}

}  // namespace tolvane::tool
