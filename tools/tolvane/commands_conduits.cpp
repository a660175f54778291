// `tolvane conduits`: list, show, install, set, get and remove conduit
// registrations, all through the library's Tv exports.
#include <tolvane/tolvane.h>

#include <iostream>
#include <memory>
#include <optional>

#include "commands.h"
#include "errors.h"
#include "history.h"
#include "info_block.h"
#include "key_values.h"
#include "library_reads.h"
#include "listed_keys.h"
#include "numbers.h"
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
// showConduit lists the values in this order, after Priority and Integrate. The first seven are
// the texts an information block can carry, in the order of the install options; Module and
// Arguments are not in the block, and installConduit writes them separately.
constexpr FixedText kFixedTexts[] = {
    {store::kConduitValue, TvGetCreatorName},       {store::kDirectoryValue, TvGetCreatorDirectory},
    {store::kFileValue, TvGetCreatorFile},          {store::kRemoteValue, TvGetCreatorRemote},
    {store::kUsernameValue, TvGetCreatorUser},      {store::kNameValue, TvGetCreatorTitle},
    {store::kInformationValue, TvGetCreatorInfo},   {store::kModuleValue, TvGetCreatorModule},
    {store::kArgumentsValue, TvGetCreatorArgument},
};

const char* kindName(int32_t kind) {
  return kind == KIND_APPLICATION ? "application" : kind == KIND_COMPONENT ? "component" : "?";
}

// A missing value becomes nullopt instead of an error, so callers can tell it from a text stored
// empty. Every other return code goes through checkCreator, with the creator and the value's name
// as the subject of the message.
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

// Every listed registration, in list order. One whose creator the exports
// cannot name is shown by its key name with its creator as a number, its
// values read by key; the rest of the list follows, and the command then
// fails naming it.
void listConduits(const Context& ctx) {
  const std::vector<ListedKey> list = listedConduits();
  // Collected during the loop and reported only at the end, so one such registration does not hide
  // those after it.
  std::vector<ListedKey> unnamed;
  Json doc = Json::array();
  Table table{{"CREATOR", "KIND", "KEY", "PRIORITY", "CONDUIT", "TITLE"}, {}};
  for (const ListedKey& k : list) {
    const char* kind = kindName(static_cast<int32_t>(k.kind));
    Json row;
    std::string shownCreator, path;
    int32_t priority = 0;
    std::optional<std::string> conduit, title;
    // The exports take the creator as text, so they can be used only when its number can be
    // written as characters. Otherwise the values are read from the key itself, and both branches
    // fill the same variables for the shared row below.
    if (creatorNameable(k.creator)) {
      shownCreator = creatorChars(k.creator);
      path = conduitKeyPath(shownCreator);
      priority = dwordValue(shownCreator, TvGetCreatorPriority, store::kPriorityValue);
      conduit = fixedText(shownCreator, TvGetCreatorName, store::kConduitValue);
      title = fixedText(shownCreator, TvGetCreatorTitle, store::kNameValue);
      row["creator"] = shownCreator;
    } else {
      unnamed.push_back(k);
      shownCreator = creatorHex(k.creator);
      path = productKeyPath() + "\\" + k.key;
      // 2 is also the default priority in InstallArgs, so both places have to change together.
      priority = dwordOfKey(k.key, store::kPriorityValue, 2);
      conduit = textOfKey(k.key, store::kConduitValue);
      title = textOfKey(k.key, store::kNameValue);
      row["creator"] = creatorJson(k.creator);
      // Present only in rows whose creator cannot be named, so a script can tell these rows by the
      // field.
      row["creatorId"] = shownCreator;
    }
    row["kind"] = kind;
    row["key"] = lastKeyName(path);
    row["path"] = path;
    row["priority"] = priority;
    row["conduit"] = jsonText(conduit);
    row["title"] = jsonText(title);
    doc.push_back(std::move(row));
    table.rows.push_back({shownCreator, kind, lastKeyName(path), std::to_string(priority),
                          shown(conduit), shown(title)});
  }
  if (ctx.json) {
    printJson(std::cout, doc);
  } else {
    printTable(std::cout, table);
  }
  // Comes after the printing, so the full list is out even when the command ends in failure.
  failIfUnnamed("conduits", "registration", unnamed);
}

// Shows one registration twice over: value by value as stored under its key, and as the
// information block the library builds from it. All reads come before the first output, so a
// failing one leaves no half-written result on standard output.
void showConduit(const Context& ctx, const std::string& creator) {
  const std::string path = conduitKeyPath(creator);
  // One number carries either the kind or an error code, so it is checked before it is used as a
  // kind.
  const int32_t kind = TvGetCreatorType(creator.c_str());
  checkCreator(kind, creator, kNotAConduit);

  // The known values first, in the order of the information block's
  // getters; a number not stored shows what the library reads for it.
  std::vector<KnownValue> known{
      {store::kPriorityValue, dwordValue(creator, TvGetCreatorPriority, store::kPriorityValue)},
      {store::kIntegrateValue, dwordValue(creator, TvGetCreatorIntegrate, store::kIntegrateValue)}};
  // Texts are added by name alone; unlike the two numbers above, they bring no value to show when
  // nothing is stored.
  for (const FixedText& f : kFixedTexts) known.push_back({f.valueName});
  const ValueListing values = listValues(path, known);

  GlobalBlock block;
  // The export fills the block through location(), so get() has to wait until the return code has
  // been checked.
  checkCreator(TvGetConduitByCreator(creator.c_str(), block.location()), creator, kNotAConduit,
               creator + " information block");
  const ConduitDescription d = readInfoBlock(block.get());
  Json texts = Json::object();
  Fields blockFields;
  for (size_t i = 0; i < d.texts.size(); ++i) {
    // Names and texts are paired by index, so kBlockTextNames must keep the order of the
    // description's texts.
    texts[kBlockTextNames[i]] = jsonText(d.texts[i]);
    blockFields.push_back({kBlockTextNames[i], d.texts[i]});
  }

  if (ctx.json) {
    printJson(std::cout, {{"creator", creator},
                          {"kind", kindName(kind)},
                          {"key", lastKeyName(path)},
                          {"path", path},
                          {"values", values.json},
                          {"block",
                           {{"version", d.version},
                            {"size", d.size},
                            {"type", d.type},
                            {"creator", d.creator},
                            {"priority", d.priority},
                            {"texts", texts}}}});
    return;
  }
  std::cout << escaped(creator) << "  " << kindName(kind) << "  " << escaped(path) << '\n';
  printColumns(std::cout, values.rows, "  ");
  std::cout << "information block: version " << d.version << ", " << d.size << " bytes, type "
            << d.type << ", creator " << escaped(d.creator) << ", priority " << d.priority << '\n';
  printFields(std::cout, blockFields, "  ");
}

struct InstallArgs {
  std::string creator;
  // Numbers are parsed as 64-bit and narrowed by dwordOf when they are used.
  int64_t type = 0;
  int64_t priority = 2;
  // The index decides the meaning: entry i is filled by kBlockOptions[i] and copied unchanged to
  // the description's texts. An option not given stays nullopt.
  std::array<std::optional<std::string>, 7> blockTexts;
  std::optional<std::string> module, arguments;
  std::optional<int64_t> integrate;
};

// Installs in two stages, first the block in one library call, then the values it does not carry,
// one setter each. The later stage needs the registration to exist, since its setters find it by
// creator. The more specific return codes are handled before the general checkCreator, which would
// otherwise report them without the fuller explanation.
void installConduit(const InstallArgs& a) {
  requireInstallableCreator(a.creator);
  ConduitDescription d;
  d.creator = a.creator;
  d.type = dwordOf(a.type);
  d.priority = dwordOf(a.priority);
  d.texts = a.blockTexts;
  // The values set after the install are checked before it, so that a
  // failed command leaves no registration behind.
  for (const auto& [valueName, text] :
       {std::pair{store::kModuleValue, &a.module}, {store::kArgumentsValue, &a.arguments}}) {
    // `text` points to an optional: *text tests whether the option was given, and &**text is the
    // address of the string in it. An empty meaning lets the value pass.
    const std::string meaning = *text ? limitMeaning(valueName, &**text) : "";
    // Nothing has been written yet; the code is the one a failed write gives, so the error reads
    // alike at either stage.
    if (!meaning.empty()) check(TVERR_WRITE_FAILED, a.creator + " " + valueName, meaning);
  }
  GlobalBlock block;
  buildInfoBlock(d, &block);
  const int32_t rc = TvInstallConduit(block.get());
  if (rc == TVERR_ALREADY_EXISTS) {
    check(rc, a.creator, "creator is already registered; remove it first or use conduits set");
  }
  if (rc == TVERR_INDEX_RANGE) check(rc, a.creator, kConduitListFull);
  if (rc == TVERR_WRITE_FAILED) {
    // The return code does not say which text failed, so the first one that breaks a limit
    // supplies the explanation. When none does, checkCreator below reports the plain code.
    for (const auto& text : a.blockTexts) {
      if (text && !limitMeaning("", &*text).empty()) check(rc, a.creator, limitMeaning("", &*text));
    }
  }
  checkCreator(rc, a.creator, kNotAConduit);
  // Values the block does not carry.
  const auto setText = [&](int32_t (*set)(const char*, const char*), const char* valueName,
                           const std::string& text) {
    const int32_t written = set(a.creator.c_str(), text.c_str());
    // The limit is offered as the explanation only for a failed write; other codes, such as an
    // unknown creator, get none.
    checkCreator(written, a.creator, kNotAConduit, a.creator + " " + valueName,
                 written == TVERR_WRITE_FAILED ? limitMeaning(valueName, &text) : "");
  };
  if (a.module) setText(TvSetCreatorModule, store::kModuleValue, *a.module);
  if (a.arguments) setText(TvSetCreatorArgument, store::kArgumentsValue, *a.arguments);
  // Tests whether the option was given, not its value, so --integrate 0 is written too.
  if (a.integrate) {
    checkCreator(TvSetCreatorIntegrate(a.creator.c_str(), dwordOf(*a.integrate)), a.creator,
                 kNotAConduit, a.creator + " Integrate");
  }
}

}  // namespace

// Builds the `conduits` command tree and ties each subcommand to its action. CLI11 stores parsed
// values through references and the actions run later, after this function has returned, so the
// argument objects are shared pointers captured by value.
void addConduitCommands(CLI::App& app, Context& ctx) {
  CLI::App* conduits = app.add_subcommand(
      "conduits",
      "List conduit registrations (creator, kind, key, priority, conduit library, "
      "title); subcommands show, install, change and remove them");
  // Zero is allowed so that `conduits` alone is accepted and runs the listing.
  conduits->require_subcommand(0, 1);
  ctx.on(conduits, [&ctx] { listConduits(ctx); });
  ctx.on(conduits->add_subcommand("list", "List the registrations (as conduits alone does)"),
         [&ctx] { listConduits(ctx); });

  auto creator = std::make_shared<std::string>();
  CLI::App* show = conduits->add_subcommand(
      "show",
      "Every value of one registration with its type (the known ones first), and its "
      "information block");
  show->add_option("creator", *creator, "Four-character creator")->required();
  ctx.on(show, [&ctx, creator] { showConduit(ctx, *creator); });

  auto in = std::make_shared<InstallArgs>();
  CLI::App* install = conduits->add_subcommand(
      "install", "Register a conduit from an information block (TvInstallConduit)");
  install->add_option("creator", in->creator, "Four-character creator")->required();
  install
      ->add_option("--type", in->type,
                   "0 registers under a Component<N> key; 1, 2 or 3 under an Application<N> key")
      ->transform(numberIn(0, 3))
      ->type_name("0-3")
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
  // The loop runs over blockTexts, so kBlockOptions needs an entry for each index, in the order of
  // the block's texts. For example, --file is entry 2, fills blockTexts[2] and ends up as File0.
  for (size_t i = 0; i < in->blockTexts.size(); ++i) {
    install->add_option(kBlockOptions[i].option, in->blockTexts[i], kBlockOptions[i].help);
  }
  install->add_option("--module", in->module, "Desktop module (\"Module\"), set after the install");
  install->add_option("--arguments", in->arguments,
                      "Module arguments (\"Arguments\"), set after the install");
  addDwordOption(install, "--integrate", in->integrate,
                 "Integrate setting (\"Integrate\"), set after the install");
  ctx.on(install, [&ctx, in] {
    recordChange(ctx, productKeyPath(), [&] { installConduit(*in); });
    // The key is looked up after the install, because the install is what creates it.
    std::cout << "installed " << in->creator << " under " << conduitKeyPath(in->creator) << '\n';
  });

  // The exports are given by position: number setter and getter, then text setter and getter.
  addValueCommands(conduits, ctx,
                   {TvSetCreatorValueDword, TvGetCreatorValueDword, TvSetCreatorValueString,
                    TvGetCreatorValueString, kNotAConduit, "conduit registration", "conduits",
                    conduitKeyPath, KeyKind::kRegistration});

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
  // Exactly one of the two must be given, so the action can take an unset library to mean that the
  // creator was named.
  which->require_option(1);
  ctx.on(remove, [&ctx, rm] {
    // Declared outside the recorded step because the count is needed for the messages after it.
    int32_t n = 0;
    recordChange(ctx, productKeyPath(), [&] {
      n = rm->library ? check(TvRemoveConduitByName(rm->library->c_str()), *rm->library)
                      : checkCreator(TvRemoveConduitByCreatorID(rm->creator.c_str()), rm->creator,
                                     kNotAConduit);
    });
    if (rm->library) {
      // Zero matches is not an error code, so check lets it through and it is turned into a
      // failure here.
      if (n == 0) {
        throw ToolError(*rm->library +
                        ": no registration has this conduit library (letter case counts)");
      }
      std::cout << "removed " << n << " registration" << (n == 1 ? "" : "s")
                << " with conduit library " << *rm->library << '\n';
      return;
    }
    // The plural follows the count: 1 gives "1 registration", 2 gives "2 registrations".
    std::cout << "removed " << n << " registration" << (n == 1 ? "" : "s") << " of " << rm->creator
              << '\n';
  });
}

}  // namespace tolvane::tool
