// The manual page against the tool itself: every command and subcommand the
// help lists has its entry under COMMANDS, and every entry names a command;
// the footer (exit status, environment) is in the top-level help only.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

// The entry lines of the manual's COMMANDS section (those that start with a
// bold command name; the descriptions under them are indented).
std::vector<std::string> manualEntries() {
  std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/docs/tolvane.1.scd");
  std::vector<std::string> entries;
  std::string line;
  bool inCommands = false;
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0) inCommands = line == "# COMMANDS";
    if (inCommands && line.rfind("*", 0) == 0) entries.push_back(line);
  }
  return entries;
}

// The commands a help text lists under "Subcommands:".
std::vector<std::string> helpCommands(const std::string& help) {
  std::istringstream in(help);
  std::vector<std::string> names;
  std::string line;
  bool inList = false;
  while (std::getline(in, line)) {
    if (line == "Subcommands:") {
      inList = true;
      continue;
    }
    if (!inList) continue;
    if (line.empty()) break;
    // A name is indented by two; a wrapped description by more.
    if (line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] != ' ')
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return names;
}

// True when `word` stands in `line` as a word of a command name: after a
// blank, "*" or "|", before one of those or the end.
bool namesWord(const std::string& line, const std::string& word) {
  for (size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
    const char before = at == 0 ? ' ' : line[at - 1];
    const size_t end = at + word.size();
    const char after = end == line.size() ? ' ' : line[end];
    const std::string marks = " *|";
    if (marks.find(before) != std::string::npos && marks.find(after) != std::string::npos)
      return true;
  }
  return false;
}

TEST_F(ToolTest, TheManualHasAnEntryForEveryCommandOfTheHelp) {
  const std::vector<std::string> entries = manualEntries();
  ASSERT_FALSE(entries.empty());
  const std::vector<std::string> commands = helpCommands(ok({"--help"}));
  ASSERT_GE(commands.size(), 9u) << ok({"--help"});
  for (const std::string& command : commands) {
    std::vector<std::string> own;  // the entries of this command
    for (const std::string& e : entries) {
      if (e.rfind("*" + command + "*", 0) == 0 || e.rfind("*" + command + " ", 0) == 0)
        own.push_back(e);
    }
    EXPECT_FALSE(own.empty()) << "no manual entry for " << command;
    for (const std::string& sub : helpCommands(ok({command, "--help"}))) {
      bool found = false;
      for (const std::string& e : own) found = found || namesWord(e, sub);
      EXPECT_TRUE(found) << "no manual entry for " << command << " " << sub;
    }
  }
  // And every entry is about a command the help lists.
  const std::set<std::string> known(commands.begin(), commands.end());
  for (const std::string& e : entries) {
    const std::string first = e.substr(1, e.find_first_of("* ", 1) - 1);
    EXPECT_EQ(1u, known.count(first)) << "the manual describes no command: " << e;
  }
}

TEST_F(ToolTest, TheFooterIsInTheTopLevelHelpOnly) {
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string top = ok({"--help"});
  EXPECT_EQ(1u, count(top, "Exit status:")) << top;
  EXPECT_EQ(1u, count(top, "Environment: TOLVANE_HIVE")) << top;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"conduits", "--help"},
                                               {"conduits", "set", "--help"},
                                               {"hive", "export", "--help"},
                                               {"settings", "set", "pc-id", "--help"}}) {
    const std::string help = ok(args);
    EXPECT_EQ(0u, count(help, "Exit status:")) << help;
    // No note of the parser's own: groups say what they need in words.
    EXPECT_EQ(0u, count(help, "[Exactly")) << help;
    EXPECT_EQ(0u, count(help, "INT")) << help;
    EXPECT_EQ(0u, count(help, "[Option Group")) << help;
  }
}

}  // namespace
}  // namespace tolvane::tooltest
