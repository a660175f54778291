// Messages that name their cause and rules that hold for every command: a
// blank hive path, output that cannot be written, parser errors about the
// argument they concern, numbers that are never octal, missing keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Args = std::vector<std::string>;

// The tool on `hive` with `redirect` applied to it.
RunResult shellTool(const std::string& hive, const Args& args, const std::string& redirect) {
  // The hive reaches the tool through the environment, so `args` stays exactly as a test wrote it.
  // `redirect` is shell syntax, such as ">/dev/full" for output or "<&-" for a closed input.
  return runToolRedirected(args, {{"TOLVANE_HIVE", hive}}, redirect);
}

// The table separates the two sources of a blank path by status: a blank --hive is a usage error
// and exits 2, a blank TOLVANE_HIVE exits 1.
TEST_F(ToolTest, ABlankHivePathIsRefusedNamingWhereItCameFrom) {
  ok({"restore"});
  // One text serves all the option cases. It begins with "tolvane:" even where --hive follows the
  // subcommand, as in "conduits --hive=", since the option belongs to the tool and not to
  // conduits.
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
    // A case without an environment of its own gets a TOLVANE_HIVE that names the restored hive.
    // The refusal can then come only from the option, and it shows that a blank option does not
    // fall back on a good variable.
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
    // /dev/full opens normally and fails each write with ENOSPC, which gives the cause in the
    // expected line. The error may surface only when buffered output is flushed, so a command that
    // ignored a failed flush would exit 0 here.
    const RunResult r = shellTool(hive(), args, ">/dev/full");
    EXPECT_EQ(1, r.status) << args.front() << " " << r.err;
    const std::string line = "tolvane: cannot write output: No space left on device\n";
    // Under --json the error is a JSON object on standard error. The search is for its message
    // member alone, without the line's final newline, and it expects compact JSON with no blank
    // after the colon.
    if (args.front() == "--json") {
      EXPECT_NE(std::string::npos, r.err.find("\"message\":\"" + line.substr(0, line.size() - 1)))
          << r.err;
    } else {
      EXPECT_EQ(line, r.err) << args.front();
    }
  }
}

TEST_F(ToolTest, NumbersAreDecimalOrHexadecimalNeverOctal) {
  ok({"restore"});
  // What is given and what is read back. The value is kept in 32 bits and shown signed: 4294967295
  // is 0xffffffff and comes back as -1. "010" gives 10 where an octal reading would give 8, and
  // "09" would not be octal at all.
  const struct {
    std::string given;
    std::string stored;
  } accepted[] = {
      {"010", "10"},        {"09", "9"},      {"0x1F", "31"},
      {"0X1f", "31"},       {"0", "0"},       {"4294967295", "-1"},
      {"0xffffffff", "-1"}, {"-0x10", "-16"}, {"-2147483648", "-2147483648"},
  };
  for (const auto& c : accepted) {
    // The "--" ends the options, so that "-0x10" and "-2147483648" arrive as values and are not
    // taken for option names.
    ok({"settings", "set", "pc-id", "--", c.given});
    EXPECT_EQ(c.stored + "\n", ok({"settings", "get", "pc-id"})) << c.given;
  }
  // The number that selects a notifier follows the same rule as a value: "010" writes the entry
  // that "10" reads, and none appears under 8.
  ok({"settings", "set", "notifier", "010", "ten.dll"});
  EXPECT_EQ("ten.dll\n", ok({"settings", "get", "notifier", "10"}));
  EXPECT_EQ(tool({"settings", "get", "notifier", "8"}).status, 1);  // not Notifier8

  const std::string notANumber =
      "is not a number: give decimal digits, or 0x and hexadecimal digits";
  // The range joins signed and unsigned 32 bits, so 4294967296 and -2147483649 are each one step
  // outside it. The long run of nines does not fit 64 bits either, yet must still be called out of
  // range, not "not a number".
  const struct {
    std::string given;
    std::string why;
  } refused[] = {
      {"abc", "\"abc\" " + notANumber},
      {"0x", "\"0x\" " + notANumber},
      {"1e3", "\"1e3\" " + notANumber},
      {"0x1g", "\"0x1g\" " + notANumber},
      {"+", "\"+\" " + notANumber},
      {"4294967296", "\"4294967296\" is out of range (-2147483648 to 4294967295)"},
      {"-2147483649", "\"-2147483649\" is out of range (-2147483648 to 4294967295)"},
      {"99999999999999999999999",
       "\"99999999999999999999999\" is out of range (-2147483648 to 4294967295)"},
  };
  for (const auto& c : refused) {
    const RunResult r = tool({"settings", "set", "pc-id", "--", c.given});
    EXPECT_EQ(2, r.status) << c.given;
    EXPECT_EQ("tolvane settings set pc-id: value: " + c.why +
                  " (see tolvane settings set pc-id --help)\n",
              r.err);
  }
  // This is the last entry of the accepted table, left in the hive by that loop. Adding an entry
  // after it there changes what must be expected here.
  EXPECT_EQ("-2147483648\n", ok({"settings", "get", "pc-id"}));  // unchanged by the refusals

  // Options take the same numbers: an export format of 05 is format 5.
  EXPECT_EQ(ok({"hive", "export", "Software", "-", "--format", "5"}),
            ok({"hive", "export", "Software", "-", "--format", "05"}));
  // The bounds in the message are those of the option concerned, here 4 to 5, and no longer the
  // 32-bit range that pc-id reports.
  const RunResult r = tool({"hive", "export", "Software", "-", "--format", "6"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(
      "tolvane hive export: --format: \"6\" is out of range (4 to 5) (see tolvane hive "
      "export --help)\n",
      r.err);
}

TEST_F(ToolTest, ParserMessagesNameTheArgumentTheyAreAbout) {
  ok({"restore"});
  // The registration has to exist, so that the messages below are about the arguments and not
  // about an unknown creator. The last check of the test also reads it back.
  ok({"conduits", "install", "abcd", "--type", "0"});
  // Each line starts with the full command that was being parsed, then the argument if one is at
  // fault, and ends with the help to ask for. A bare --hive has no subcommand yet, so its line
  // starts with "tolvane:" alone.
  const struct {
    Args args;
    std::string line;
  } cases[] = {
      {{"conduits", "set", "abcd", "Size", "--dword", "abc"},
       "tolvane conduits set: --dword: \"abc\" is not a number: give decimal digits, or 0x and "
       "hexadecimal digits (see tolvane conduits set --help)"},
      {{"conduits", "set", "abcd", "Size", "--dword", "4294967296"},
       "tolvane conduits set: --dword: \"4294967296\" is out of range (-2147483648 to "
       "4294967295) (see tolvane conduits set --help)"},
      {{"conduits", "set", "abcd", "Size", "--dword"},
       "tolvane conduits set: --dword: a value is required (see tolvane conduits set --help)"},
      {{"conduits", "set", "abcd", "Size"},
       "tolvane conduits set: give one of --text or --dword (see tolvane conduits set --help)"},
      {{"conduits", "set", "abcd", "Size", "--text", "x", "--dword", "1"},
       "tolvane conduits set: give only one of --text or --dword (see tolvane conduits set "
       "--help)"},
      {{"conduits", "get", "abcd", "Colour"},
       "tolvane conduits get: give one of --text or --dword (see tolvane conduits get --help)"},
      {{"conduits", "remove", "abcd", "--library", "x"},
       "tolvane conduits remove: give only one of creator or --library (see tolvane conduits "
       "remove --help)"},
      {{"conduits", "remove"},
       "tolvane conduits remove: give one of creator or --library (see tolvane conduits remove "
       "--help)"},
      {{"conduits", "show", "abcd", "more"},
       "tolvane conduits show: unexpected argument \"more\" (see tolvane conduits show --help)"},
      {{"conduits", "--bogus"},
       "tolvane conduits: unknown option \"--bogus\" (see tolvane conduits --help)"},
      {{"--hive"}, "tolvane: --hive: a value is required (see tolvane --help)"},
  };
  for (const auto& c : cases) {
    const RunResult r = tool(c.args);
    EXPECT_EQ(2, r.status) << c.line;
    // Comparing the whole of standard error also proves that no usage text or second message
    // follows the line.
    EXPECT_EQ(c.line + "\n", r.err);
  }
  // Nothing was written by the refused commands.
  EXPECT_EQ(nullptr, shownValue(json({"conduits", "show", "abcd"}), "Size"));
}

TEST_F(ToolTest, LongArgumentsAreCutInMessages) {
  // Long enough to flood a terminal, yet below the 128 KiB that Linux allows for a single
  // argument; a much longer string would fail to start the tool at all.
  const std::string huge(100000, 'a');
  // The first 80 characters and then an ellipsis, which is the three bytes e2 80 a6 in UTF-8. The
  // limit counts characters, not bytes: in the last case "ab", one two-byte letter and 77 more
  // make 80 characters in 81 bytes.
  const std::string cut = std::string(80, 'a') + "\xe2\x80\xa6";
  const struct {
    Args args;
    std::string line;
  } cases[] = {
      {{"conduits", "show", huge},
       cut + ": creator must be exactly four characters (TVERR_BAD_CREATOR, -1012)"},
      {{"settings", "set", "pc-id", huge},
       "tolvane settings set pc-id: value: \"" + cut +
           "\" is not a number: give decimal digits, or 0x and hexadecimal digits (see tolvane "
           "settings set pc-id --help)"},
      {{"conduits", "show", "ab\xc3\xa9" + huge},
       "ab\xc3\xa9" + std::string(77, 'a') +
           "\xe2\x80\xa6: creator must be exactly four "
           "characters (TVERR_BAD_CREATOR, -1012)"},
  };
  for (const auto& c : cases) {
    const RunResult r = tool(c.args);
    // Only a non-zero status is asked for, because the table mixes a bad creator reported with an
    // error code and a value that the parser refuses.
    EXPECT_NE(0, r.status);
    EXPECT_EQ(c.line + "\n", r.err);
  }
}

TEST_F(ToolTest, AKeyGivenThatIsNotThereIsAnError) {
  ok({"restore"});
  // With slashes the whole text is one key name directly under the root, so nothing is found. The
  // note in brackets belongs to this case; the next one, written with backslashes, must not carry
  // it.
  const std::string slashes =
      "HKEY_CURRENT_USER\\Software/Tarvenco/Quendel: no such key in either current or defaults "
      "(keys are separated by backslashes; a / is part of a key's name)\n";
  // For diff a status of 1 means that the two sides differ, so a missing key needs 2 to be told
  // apart from that. For watch the same mistake exits 1. In each message the root is written out,
  // also where HKCU was given.
  const struct {
    Args args;
    int status;
    std::string err;
  } cases[] = {
      {{"diff", "current", "defaults", "--key", "Software/Tarvenco/Quendel"}, 2, slashes},
      {{"diff", "current", "defaults", "--key", "HKCU\\Software\\Nope"},
       2,
       "HKEY_CURRENT_USER\\Software\\Nope: no such key in either current or defaults\n"},
      {{"watch", "Software\\Nope"},
       1,
       "HKEY_CURRENT_USER\\Software\\Nope: no such key in " + hive() + "\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = tool(c.args);
    EXPECT_EQ(c.status, r.status) << c.err;
    EXPECT_EQ(c.err, r.err);
  }
  // A key that one side holds, and the whole root, are compared as ever.
  ok({"settings", "set", "direct-port", "COM4"});
  for (const std::string key : {"Software\\Tarvenco\\Quendel\\Wyncrest Manager", ""}) {
    const RunResult r = tool({"diff", "current", "defaults", "--key", key});
    // Status 1 is a result here, not a failure: the port was set in the current hive only, so COM4
    // has to turn up among the differences.
    EXPECT_EQ(1, r.status) << key << r.err;
    EXPECT_NE(std::string::npos, r.out.find("COM4")) << key;
  }
}

TEST_F(ToolTest, DryRunsExitOneWhenTheyWouldChangeSomething) {
  ok({"restore"});
  EXPECT_EQ(0, tool({"restore", "--dry-run"}).status);  // nothing left to fill in
  ok({"conduits", "remove", "cldr"});
  // Removing cldr opens a gap that restore would fill. The dry run reports it as "key added" and
  // exits 1, with nothing on standard error because the command itself succeeded.
  RunResult r = tool({"restore", "--dry-run"});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("key added")) << r.out;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(1, tool({"--json", "restore", "--dry-run"}).status);

  const std::string file = path("add.reg");
  // A small registry file with CRLF line ends, holding one key that the restored hive lacks, so
  // that importing it is certain to be a change.
  writeFile(file, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n\"A\"=\"1\"\r\n");
  r = tool({"hive", "import", "--dry-run", file});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Software\\Other")) << r.out;
  ok({"hive", "import", file});
  // The same file now gives 0, after the real import: the status depends on what the hive already
  // holds, not on what the file contains.
  EXPECT_EQ(0, tool({"hive", "import", "--dry-run", file}).status);  // already there
}

TEST_F(ToolTest, OneRuleForRemovalsTypesAndFilesThatExist) {
  ok({"restore"});
  // calcond.dll is a library of the default configuration, so the upper-case spelling fails by
  // letter case alone. In the last case "-1" follows --type and must be read as its value, out of
  // range, and not as an unknown option.
  const struct {
    Args args;
    int status;
    std::string err;
  } cases[] = {
      {{"conduits", "remove", "--library", "nosuch.dll"},
       1,
       "nosuch.dll: no registration has this conduit library (letter case counts)"},
      {{"conduits", "remove", "--library", "CALCOND.DLL"},
       1,
       "CALCOND.DLL: no registration has this conduit library (letter case counts)"},
      {{"conduits", "install", "qqqq", "--type", "7"},
       2,
       "tolvane conduits install: --type: \"7\" is out of range (0 to 3) (see tolvane conduits "
       "install --help)"},
      {{"conduits", "install", "qqqq", "--type", "-1"},
       2,
       "tolvane conduits install: --type: \"-1\" is out of range (0 to 3) (see tolvane conduits "
       "install --help)"},
  };
  for (const auto& c : cases) {
    const RunResult r = tool(c.args);
    EXPECT_EQ(c.status, r.status) << c.err;
    EXPECT_EQ(c.err + "\n", r.err);
  }
  // The refused installs must leave no registration behind, not even a partly written one.
  EXPECT_EQ(std::string::npos, ok({"conduits"}).find("qqqq"));
  EXPECT_NE(std::string::npos, ok({"conduits"}).find("calcond.dll"));  // nothing removed

  // An export, like a backup, replaces a file only with --force.
  const std::string file = path("out.reg");
  // The content is neither a hive nor a registry file, so finding it intact afterwards shows that
  // the target was not truncated before the check for its existence.
  writeFile(file, "keep");
  for (const Args& command :
       {Args{"hive", "export", "Software", file}, Args{"hive", "backup", file}}) {
    const RunResult r = tool(command);
    EXPECT_EQ(1, r.status) << command[1];
    EXPECT_EQ(file + " exists (give --force to replace it)\n", r.err);
    EXPECT_EQ("keep", readFile(file));
  }
  Args forced = {"hive", "export", "Software", file, "--force"};
  ok(forced);
  // Position 0 means that the file now begins with the registry header; the old "keep" is gone
  // rather than added to.
  EXPECT_EQ(0u, readFile(file).find("REGEDIT4"));
}

TEST_F(ToolTest, BackupToStandardOutputAndToWhatIsNotAFile) {
  ok({"restore"});
  // "-" is standard output: the copy is a hive that reads as the original.
  const RunResult r = tool({"hive", "backup", "-"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // The length of 16 is needed: an SQLite file starts with a 16-byte header whose last byte is
  // NUL, and a string built from the bare literal would stop after 15.
  EXPECT_EQ(0u, r.out.find(std::string("SQLite format 3\0", 16)));
  const std::string copy = path("copy.sqlite");
  writeFile(copy, r.out);
  // Matching bytes at the start are not enough, so the captured output is written to a file and
  // opened as a hive, which must list the same conduits.
  EXPECT_EQ(ok({"conduits"}), runTool({"--hive", copy, "conduits"}).out);
  EXPECT_FALSE(std::ifstream(path("-")).good());

  // A folder or a FIFO is never replaced, --force or not.
  const std::string folder = path("folder");
  const std::string fifo = path("fifo");
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  // Opening a FIFO for writing blocks until somebody reads from it. A command that opened its
  // target before looking at its type would hang here instead of failing.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const struct {
    Args args;
    std::string err;
  } cases[] = {
      {{"hive", "backup", folder, "--force"},
       folder + " is a folder, not a regular file; name a file to write"},
      {{"hive", "backup", fifo, "--force"}, fifo + " is not a regular file; name a file to write"},
      {{"hive", "export", "Software", folder, "--force"},
       folder + " is a folder, not a regular file; name a file to write"},
  };
  for (const auto& c : cases) {
    const RunResult f = tool(c.args);
    EXPECT_EQ(1, f.status) << c.err;
    EXPECT_EQ(c.err + "\n", f.err);
  }
  // The folder must still be one after the two forced commands aimed at it, neither removed nor
  // replaced by a file.
  struct stat st;
  ASSERT_EQ(0, ::stat(folder.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(ToolTest, WhatStandsAtTheHivePathIsNamedForWhatItIs) {
  ok({"restore"});
  const std::string folder = path("folder");
  const std::string fifo = path("fifo");
  const std::string linked = path("linked.sqlite");
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  // From here on the test's own hive has two names too, and by the rule checked below it would be
  // refused itself. That is why restore runs before this and no later step uses hive().
  ASSERT_EQ(0, ::link(hive().c_str(), linked.c_str()));
  // The name alone has 500 bytes, beyond the limit of 480 whatever folder path() puts before it.
  const std::string tooLong = path(std::string(500, 'h'));
  const std::string code = " (TVERR_KEY_OPEN_FAILED, -1006)\n";
  const struct {
    std::string hive;
    std::string err;
  } cases[] = {
      {folder, "the hive is not a regular file: " + folder + " is a folder" + code},
      {fifo, "the hive is not a regular file: " + fifo + code},
      {linked, "the hive has 2 names (hard links) and a hive must have one: " + linked + code},
  };
  for (const auto& c : cases) {
    const RunResult r = runTool({"conduits"}, {{"TOLVANE_HIVE", c.hive}});
    EXPECT_EQ(1, r.status) << c.err;
    EXPECT_EQ(c.err, r.err);
  }
  // A path beyond the hive's limit, cut in the message as every long argument.
  RunResult r = runTool({"--hive", tooLong, "conduits"});
  EXPECT_EQ(1, r.status);
  // The message counts the bytes of the full path but shows only its first 80 characters, so the
  // size has to come from tooLong and not from the shortened text.
  EXPECT_EQ(
      0u, r.err.find("the hive path is too long (" + std::to_string(tooLong.size()) +
                     " bytes; the most is 480): " + tooLong.substr(0, 80) + "\xe2\x80\xa6" + code))
      << r.err;
  // No hive path at all.
  r = runTool({"conduits"}, {{"TOLVANE_HIVE", ""}, {"HOME", ""}, {"XDG_CONFIG_HOME", ""}});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("no hive path: set TOLVANE_HIVE, XDG_CONFIG_HOME or HOME, or give --hive" + code,
            r.err);
}

TEST_F(ToolTest, DiffOfStandardInputThatIsClosedOrEmpty) {
  ok({"restore"});
  // The shell's "<&-" starts the tool with no descriptor 0 at all. This is told apart from an
  // input that is open but ends at once, which is the second half of the test. Both exit 2, as 1
  // would mean a difference.
  RunResult r = shellTool(hive(), {"diff", "-", "current"}, "<&-");
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("standard input is closed: pipe a registry file in or name one\n", r.err);
  const std::string nothing;
  r = runTool({"diff", "-", "current"}, {{"TOLVANE_HIVE", hive()}}, &nothing);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("(standard input) is empty: it is neither a hive nor a registry file\n", r.err);
}

TEST_F(ToolTest, ReadingABackupCopyLeavesItByteForByte) {
  ok({"restore"});
  const std::string copy = path("copy.sqlite");
  ok({"hive", "backup", copy});
  // Taken before the first read of the copy, so that the comparison at the end covers each diff in
  // between, both those with the copy on the left and the one with it on the right.
  const std::string before = readFile(copy);
  EXPECT_EQ("", ok({"diff", copy, "current"}));
  // This changes only the live hive. The copy now differs from it, while it still equals the
  // defaults it was taken from.
  ok({"conduits", "remove", "note"});
  EXPECT_EQ(1, tool({"diff", copy, "current"}).status);
  EXPECT_EQ(0, tool({"diff", "defaults", copy}).status);  // the copy is the default state
  EXPECT_EQ(before, readFile(copy));
  // SQLite may create -wal, -shm and -journal files beside a database it opens. A reader that left
  // one of them, or a -tvgen file, would have touched the backup's folder even with the copy
  // itself unchanged.
  for (const char* suffix : {"-wal", "-shm", "-tvgen", "-journal"})
    EXPECT_FALSE(std::ifstream(copy + suffix).good()) << suffix;
}

TEST_F(ToolTest, WithJsonStandardOutputIsOneDocumentOrTheDataAskedFor) {
  ok({"restore"});
  // The line of a command that only changes something, as a document.
  RunResult r = tool({"--json", "conduits", "install", "wxyz", "--type", "0"});
  ASSERT_EQ(0, r.status) << r.err;
  // The defaults occupy Component0 to Component3, so the new registration lands in Component4.
  // Parsing all of standard output also fails if a plain line is printed next to the document.
  EXPECT_EQ(
      nlohmann::json({{"message", "installed wxyz under Software\\Tarvenco\\Quendel\\Component4"}}),
      nlohmann::json::parse(r.out));
  r = tool({"--json", "restore"});
  const nlohmann::json restored = nlohmann::json::parse(r.out);
  EXPECT_EQ(false, restored["changed"]);
  EXPECT_EQ(8, restored["conduits"]["kept"]);  // the seven defaults and wxyz
  // A failure prints no document on standard output, only its error.
  r = tool({"--json", "conduits", "remove", "--library", "none.dll"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  // The error is a document as well: parse() throws if standard error holds anything besides that
  // one object.
  EXPECT_EQ("none.dll: no registration has this conduit library (letter case counts)",
            nlohmann::json::parse(r.err)["error"]["message"]);
  // Data sent to standard output on purpose stays what it is.
  EXPECT_EQ(0u, tool({"--json", "hive", "export", "Software", "-"}).out.find("REGEDIT4\r\n"));
  EXPECT_EQ(0u, tool({"--json", "hive", "backup", "-"}).out.find("SQLite format 3"));
}

TEST_F(ToolTest, AResetWithNothingToResetLeavesNoHistory) {
  ok({"restore"});
  // Only the number of entries is compared, before and after, so the test does not depend on what
  // restore itself recorded.
  const size_t saved = json({"history"}).size();
  EXPECT_EQ("nothing to reset: the configuration already held every default\n",
            ok({"restore", "--reset"}));
  EXPECT_EQ(saved, json({"history"}).size());
  ok({"conduits", "set", "cldr", "Priority", "--dword", "9"});
  // Counted again after the set, so that the one entry more at the end can only be the reset's.
  // Priority 9 is not the default, which makes cldr the one registration rewritten and leaves 6 of
  // the 7 kept.
  const size_t afterSet = json({"history"}).size();
  EXPECT_EQ("rewrote 1, kept 6 conduit registrations; kept 4 desktop modules\n",
            ok({"restore", "--reset"}));
  EXPECT_EQ(afterSet + 1, json({"history"}).size());
}

}  // namespace
}  // namespace tolvane::tooltest
