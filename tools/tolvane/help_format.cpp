// Help wrapping, parse-error lines and command suggestions.
#include "help_format.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace tolvane::tool {

namespace {

constexpr size_t kNarrowest = 40;

class WrappingFormatter : public CLI::Formatter {
 public:
  explicit WrappingFormatter(size_t width) : width_(width) {
    column_width(std::min<size_t>(30, width / 3));
  }
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    return wrapText(CLI::Formatter::make_help(app, std::move(name), mode), width_);
  }
  // An option group under its description ("Exactly one of:") rather than
  // the parser's "[Option Group: NAME]".
  std::string make_expanded(const CLI::App* sub) const override {
    const std::string text = CLI::Formatter::make_expanded(sub);
    if (dynamic_cast<const CLI::Option_group*>(sub) == nullptr) return text;
    std::string title = sub->get_description();
    if (title.empty()) return text;
    title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    // The parser's first line is the group's name, its second the description.
    const size_t name = text.find('\n');
    const size_t desc = name == std::string::npos ? name : text.find('\n', name + 1);
    if (desc == std::string::npos) return text;
    return title + ":\n" + text.substr(desc + 1);
  }
  // The description alone: what a group requires is said by its own
  // description ("exactly one of"), not by the parser's bracketed note.
  std::string make_description(const CLI::App* app) const override {
    const std::string desc = app->get_description();
    return desc.empty() ? std::string() : desc + "\n";
  }

 private:
  size_t width_;
};

// Where a wrapped line continues: under the description column when the line
// has one (two blanks after its first word group), else under its own indent.
size_t hangingIndent(const std::string& line) {
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  const size_t gap = line.find("  ", first);
  if (gap != std::string::npos) {
    const size_t text = line.find_first_not_of(' ', gap);
    if (text != std::string::npos && text < line.size() / 2 + 1) return text;
  }
  return first;
}

void wrapLine(const std::string& line, size_t width, std::string* out) {
  if (line.size() <= width) {
    *out += line + '\n';
    return;
  }
  // The part before the description column stays whole on the first line.
  const size_t hang = hangingIndent(line);
  const size_t indent = std::min(hang, width / 2);
  std::string current = line.substr(0, hang);
  size_t pos = hang;
  bool fresh = true;  // nothing after the indent on the current line yet
  while (pos < line.size()) {
    const size_t start = line.find_first_not_of(' ', pos);
    if (start == std::string::npos) break;
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    const std::string word = line.substr(start, end - start);
    if (!fresh && current.size() + 1 + word.size() > width) {
      *out += current + '\n';
      current = std::string(indent, ' ');
      fresh = true;
    }
    current += (fresh ? "" : " ") + word;
    fresh = false;
    pos = end;
  }
  *out += current + '\n';
}

size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The deepest command given on the command line that the parse reached.
const CLI::App* deepest(const CLI::App& app) {
  const CLI::App* level = &app;
  for (;;) {
    const std::vector<CLI::App*> given = level->get_subcommands();
    if (given.empty()) return level;
    level = given.front();
  }
}

std::string commandPath(const CLI::App* level) {
  std::string path;
  for (const CLI::App* a = level; a; a = a->get_parent()) {
    path = a->get_name() + (path.empty() ? "" : " " + path);
  }
  return path;
}

bool isGroup(const CLI::App* app) {
  return dynamic_cast<const CLI::Option_group*>(app) != nullptr;
}

// The commands under `level`; its option groups are none.
std::vector<std::string> subcommandNames(const CLI::App* level) {
  std::vector<std::string> names;
  for (const CLI::App* sub : level->get_subcommands([](const CLI::App*) { return true; })) {
    if (!isGroup(sub)) names.push_back(sub->get_name());
  }
  return names;
}

// For an option group of `level` that takes exactly one of its options and
// got none or several: what to give; empty when every group is satisfied.
std::string groupProblem(const CLI::App* level) {
  for (const CLI::App* sub : level->get_subcommands([](const CLI::App*) { return true; })) {
    if (!isGroup(sub) || sub->get_require_option_min() != 1 || sub->get_require_option_max() != 1)
      continue;
    std::vector<std::string> names;
    size_t given = 0;
    for (const CLI::Option* o : sub->get_options([](const CLI::Option*) { return true; })) {
      const std::vector<std::string>& longNames = o->get_lnames();
      if (std::find(longNames.begin(), longNames.end(), "help") != longNames.end()) continue;
      given += o->count() > 0 ? 1 : 0;
      names.push_back(longNames.empty() ? o->get_name() : "--" + longNames.front());
    }
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
      list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    if (given == 0) return "give one of " + list;
    if (given > 1) return "give only one of " + list;
  }
  return {};
}

// The first word after the deepest command that is not one of its
// subcommands nor an option; empty when there is none.
std::string strayWord(const CLI::App* level, int argc, const char* const* argv) {
  const std::vector<std::string> names = subcommandNames(level);
  if (names.empty()) return {};
  // The words after the last one that named a command on the way down.
  int from = 1;
  for (const CLI::App* a = level; a->get_parent(); a = a->get_parent()) {
    for (int i = argc - 1; i >= 1; --i) {
      if (a->get_name() == argv[i]) {
        from = std::max(from, i + 1);
        break;
      }
    }
  }
  for (int i = from; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.empty() || word[0] == '-') {
      if (word == "--hive") ++i;  // its value
      continue;
    }
    if (std::find(names.begin(), names.end(), word) == names.end()) return word;
    return {};
  }
  return {};
}

// The parser's message in the tool's words where they differ.
std::string plainParseError(const CLI::ParseError& e) {
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    // "The following argument(s) was/were not expected: A B"
    const size_t colon = what.find(": ");
    const std::string words = colon == std::string::npos ? what : what.substr(colon + 2);
    const bool option = !words.empty() && words[0] == '-';
    return std::string(option ? "unknown option " : "unexpected argument ") + "\"" + words + "\"";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    // "NAME: 1 required TYPE missing", "NAME: only accepts 1 argument ..."
    const std::string name = what.substr(0, what.find(':'));
    return name + (what.find("missing") != std::string::npos ? ": a value is required"
                                                             : ": takes one value");
  }
  return what;
}

}  // namespace

size_t helpWidth() {
  winsize ws{};
  if (::isatty(1) && ::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    return std::max<size_t>(kNarrowest, ws.ws_col);
  }
  return 80;
}

std::shared_ptr<CLI::Formatter> wrappingFormatter(size_t width) {
  return std::make_shared<WrappingFormatter>(width);
}

std::string wrapText(const std::string& text, size_t width) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) wrapLine(line, width, &out);
  return out;
}

std::string parseErrorLine(const CLI::App& app, const CLI::ParseError& e, int argc,
                           const char* const* argv) {
  const CLI::App* level = deepest(app);
  const std::string path = commandPath(level);
  const std::string stray = strayWord(level, argc, argv);
  std::string line;
  if (!stray.empty()) {
    line = path + ": unknown command \"" + stray + "\"";
    std::string best;
    size_t bestDistance = 3;  // suggest only what is at most two edits away
    for (const std::string& name : subcommandNames(level)) {
      size_t d = editDistance(stray, name);
      if (name.rfind(stray, 0) == 0) d = std::min<size_t>(d, 1);  // a prefix
      if (d < bestDistance) {
        bestDistance = d;
        best = name;
      }
    }
    if (!best.empty()) line += "; did you mean \"" + best + "\"?";
  } else if (const std::string group =
                 dynamic_cast<const CLI::RequiredError*>(&e) ? groupProblem(level) : "";
             !group.empty()) {
    line = path + ": " + group;
  } else if (dynamic_cast<const CLI::RequiredError*>(&e) &&
             level->get_require_subcommand_min() > 0 && level->get_subcommands().empty()) {
    std::string names;
    for (const std::string& n : subcommandNames(level)) names += (names.empty() ? "" : ", ") + n;
    line = path + ": a command is required: " + names;
  } else {
    line = path + ": " + plainParseError(e);
  }
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line + " (see " + path + " --help)";
}

}  // namespace tolvane::tool
