// The command line itself: help wrapped to 80 columns off a terminal, with
// the exit codes and environment variables; a suggestion for a mistyped
// command; `list` where a family lists.
#include <gtest/gtest.h>

#include <sstream>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Args = std::vector<std::string>;

// Runs the tool with help requests, mistyped commands and list commands, and compares what it
// prints and how it exits. Each test is a table or a short series of independent runs, so a new
// command or typing error needs just one more row. The hive matters only to the last test, which
// fills it before it compares listings.
TEST_F(ToolTest, HelpOfEveryCommandFitsEightyColumns) {
  const Args commands[] = {
      {},
      {"conduits"},
      {"conduits", "install"},
      {"conduits", "set"},
      {"conduits", "unset"},
      {"conduits", "remove"},
      {"modules", "show"},
      {"settings", "set", "notifier"},
      {"restore"},
      {"diff"},
      {"watch"},
      {"history"},
      {"undo"},
      {"hive", "export"},
      {"hive", "import"},
      {"check"},
  };
  // Each row is copied because --help is appended to it. The empty row thus becomes the tool's
  // top-level help, and args.front() is valid for it too.
  for (Args args : commands) {
    args.push_back("--help");
    const RunResult r = tool(args);
    ASSERT_EQ(0, r.status) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      EXPECT_LE(line.size(), 80u) << args.front() << ": " << line;
    }
  }
  const std::string top = tool({"--help"}).out;
  for (const char* word : {"Exit status: 0", "TOLVANE_HIVE", "XDG_CONFIG_HOME"}) {
    EXPECT_NE(std::string::npos, top.find(word)) << word;
  }
}

TEST_F(ToolTest, AMistypedCommandGetsASuggestion) {
  const struct {
    Args args;
    std::string line;
  } cases[] = {
      {{"condiuts"},
       "tolvane: unknown command \"condiuts\"; did you mean \"conduits\"? (see tolvane --help)"},
      {{"conduits", "shwo", "abcd"},
       "tolvane conduits: unknown command \"shwo\"; did you mean \"show\"? (see tolvane "
       "conduits --help)"},
      {{"--hive", "x", "histroy"},
       "tolvane: unknown command \"histroy\"; did you mean \"history\"? (see tolvane --help)"},
      {{"zzzzzz"}, "tolvane: unknown command \"zzzzzz\" (see tolvane --help)"},
      {{"hive"},
       "tolvane hive: a command is required: path, check, export, import, backup, restore, "
       "convert (see tolvane hive --help)"},
  };
  for (const auto& c : cases) {
    const RunResult r = tool(c.args);
    // An unusable command line exits with 2, apart from the 1 of a command that was understood but
    // failed.
    EXPECT_EQ(2, r.status) << c.line;
    EXPECT_EQ(c.line + "\n", r.err);
  }
}

TEST_F(ToolTest, ListIsAcceptedWhereAFamilyLists) {
  // Without the defaults the listings could agree merely because both are empty.
  ok({"restore"});
  EXPECT_EQ(ok({"conduits"}), ok({"conduits", "list"}));
  EXPECT_EQ(ok({"modules"}), ok({"modules", "list"}));
  EXPECT_EQ(ok({"settings"}), ok({"settings", "list"}));
}

}  // namespace
}  // namespace tolvane::tooltest
