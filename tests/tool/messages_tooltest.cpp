// Messages that name their cause and rules that hold for every command: a
// blank hive path, output that cannot be written, parser errors about the
// argument they concern, numbers that are never octal, missing keys.
#include <gtest/gtest.h>

#include "support/spawn.h"
#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Args = std::vector<std::string>;

// The tool on `hive` through /bin/sh, with `redirect` (e.g. ">/dev/full",
// "<&-") applied to it; what it wrote to standard error and its status.
RunResult shellTool(const std::string& hive, const Args& args, const std::string& redirect) {
  test::Launch l;
  l.program = "/bin/sh";
  l.args = {"-c", "exec \"$0\" \"$@\" " + redirect, TOLVANE_TOOL};
  l.args.insert(l.args.end(), args.begin(), args.end());
  l.env = {{"TOLVANE_HIVE", hive}};
  l.captureErr = true;
  test::Finished f = test::runToEnd(l);
  RunResult r;
  r.status = f.status;
  r.out = std::move(f.out);
  r.err = std::move(f.err);
  return r;
}

TEST_F(ToolTest, ABlankHivePathIsRefusedNamingWhereItCameFrom) {
  ok({"restore"});
  const std::string option =
      "tolvane: --hive: the hive path is empty; name a hive file (see tolvane --help)\n";
  const struct {
    Args args;
    std::map<std::string, std::string> env;
    int status;
    std::string err;
  } cases[] = {
      {{"--hive", "", "conduits"}, {}, 2, option},
      {{"--hive=", "conduits"}, {}, 2, option},
      {{"--hive", "  ", "settings"}, {}, 2, option},
      {{"conduits", "--hive="}, {}, 2, option},
      {{"conduits"},
       {{"TOLVANE_HIVE", " "}},
       1,
       "tolvane: TOLVANE_HIVE is set but empty; unset it or name a hive file in it\n"},
  };
  for (const auto& c : cases) {
    const RunResult r =
        runTool(c.args, c.env.empty() ? std::map<std::string, std::string>{{"TOLVANE_HIVE", hive()}}
                                      : c.env);
    EXPECT_EQ(c.status, r.status) << c.err;
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ("", r.out);
  }
  // A --hive that names a file overrides a blank variable.
  const RunResult r = runTool({"--hive", hive(), "conduits"}, {{"TOLVANE_HIVE", " "}});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("cldr"));
}

TEST_F(ToolTest, OutputThatCannotBeWrittenIsReportedWithItsCause) {
  ok({"restore"});
  const Args commands[] = {
      {"conduits"},
      {"settings"},
      {"conduits", "show", "cldr"},
      {"hive", "export", "Software", "-"},
      {"check"},
      {"history"},
      {"--json", "modules"},
      {"--help"},
      {"conduits", "--help"},
      {"--version"},
  };
  for (const Args& args : commands) {
    const RunResult r = shellTool(hive(), args, ">/dev/full");
    EXPECT_EQ(1, r.status) << args.front() << " " << r.err;
    const std::string line = "tolvane: cannot write output: No space left on device\n";
    if (args.front() == "--json") {
      EXPECT_NE(std::string::npos, r.err.find("\"message\":\"" + line.substr(0, line.size() - 1)))
          << r.err;
    } else {
      EXPECT_EQ(line, r.err) << args.front();
    }
  }
}

}  // namespace
}  // namespace tolvane::tooltest
