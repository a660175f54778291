// How the tool fails: for each kind of failure, one line on stderr naming
// what failed with the code's name and number, nothing on stdout, exit 1;
// for a command line it cannot parse, exit 2.
#include <gtest/gtest.h>

#include <fstream>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Args = std::vector<std::string>;

// One row is one test. What a row needs on the hive stands in its own setup, so rows can be added,
// moved or dropped without touching the others, and a new failure needs a row but no new code.
struct FailureCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // ASCII letters, digits and underscores, as GoogleTest demands of such names.
  const char* name;
  // Can decide which failure comes up. MissingSetting stores direct-port first, so the settings
  // key exists and modem-port alone is lacking (-1011); MissingSettingsKey only lists the
  // conduits, so reading pc-id ends at the absent key itself (-1006).
  std::vector<Args> setup;  // run first, each expected to succeed
  Args args;
  // Compared for equality, not searched for, so a reworded message, another code or a second line
  // fails the row. Rows such as SetEmptyText and TextOfANumber expect a line with no code at its
  // end.
  std::string line;  // the whole of stderr, without its newline
};

// The code depends on the operation as well as on the cause. An unregistered creator gives -1012
// to conduits show, get, set and unset but -1003 to conduits remove; an absent value gives -1011
// when read and -1002 when unset or cleared. The length rows for conduits and modules sit right on
// the limit: 512 characters is the shortest text refused and 256 the shortest value name refused.
const FailureCase kFailures[] = {
    {"UnregisteredConduitShow",
     {},
     {"conduits", "show", "abcd"},
     "abcd: creator is not registered (TVERR_BAD_CREATOR, -1012)"},
    {"UnregisteredConduitGet",
     {{"conduits", "install", "wxyz", "--type", "0"}},
     {"conduits", "get", "abcd", "Priority", "--dword"},
     "abcd: creator is not registered (TVERR_BAD_CREATOR, -1012)"},
    {"UnregisteredConduitSet",
     {},
     {"conduits", "set", "abcd", "Colour", "--text", "red"},
     "abcd: creator is not registered (TVERR_BAD_CREATOR, -1012)"},
    {"UnregisteredConduitRemove",
     {},
     {"conduits", "remove", "abcd"},
     "abcd: creator is not registered (TVERR_NOT_FOUND, -1003)"},
    {"ConduitIsNotAModule",
     {{"conduits", "install", "abcd", "--type", "0"}},
     {"modules", "show", "abcd"},
     "abcd: creator is not registered as a desktop module (TVERR_BAD_CREATOR, -1012)"},
    {"UnregisteredModuleRemove",
     {},
     {"modules", "remove", "abcd"},
     "abcd: creator is not registered as a desktop module (TVERR_BAD_CREATOR, -1012)"},
    {"MalformedCreatorShow",
     {},
     {"conduits", "show", "abcde"},
     "abcde: creator must be exactly four characters (TVERR_BAD_CREATOR, -1012)"},
    {"MalformedCreatorInstall",
     {},
     {"conduits", "install", "abc", "--type", "0"},
     "abc: creator must be exactly four characters (TVERR_BAD_CREATOR, -1012)"},
    {"MalformedModuleInstall",
     {},
     {"modules", "install", "toolong"},
     "toolong: creator must be exactly four characters (TVERR_BAD_CREATOR, -1012)"},
    {"ConduitAlreadyRegistered",
     {{"conduits", "install", "abcd", "--type", "0"}},
     {"conduits", "install", "abcd", "--type", "1"},
     "abcd: creator is already registered; remove it first or use conduits set "
     "(TVERR_ALREADY_EXISTS, -1005)"},
    {"ModuleAlreadyRegistered",
     {{"modules", "install", "abcd"}},
     {"modules", "install", "abcd"},
     "abcd: creator is already a desktop module; remove it first or use modules set "
     "(TVERR_ALREADY_EXISTS, -1005)"},
    {"BadPortKindSet",
     {},
     {"settings", "set", "port", "2", "COM3"},
     "port 2: port kind must be 0 (direct) or 1 (modem) (TVERR_BAD_PORT_KIND, -1016)"},
    {"BadPortKindGet",
     {{"settings", "set", "direct-port", "COM1"}},
     {"settings", "get", "port", "-1"},
     "port -1: port kind must be 0 (direct) or 1 (modem) (TVERR_BAD_PORT_KIND, -1016)"},
    {"MissingConduitValue",
     {{"conduits", "install", "abcd", "--type", "0"}},
     {"conduits", "get", "abcd", "Colour", "--text"},
     "abcd Colour: value is not set (TVERR_VALUE_MISSING, -1011)"},
    {"MissingModuleValue",
     {{"modules", "install", "abcd"}},
     {"modules", "get", "abcd", "Colour", "--text"},
     "abcd Colour: value is not set (TVERR_VALUE_MISSING, -1011)"},
    {"MissingSetting",
     {{"settings", "set", "direct-port", "COM1"}},
     {"settings", "get", "modem-port"},
     "modem-port: setting is not set (TVERR_VALUE_MISSING, -1011)"},
    {"MissingSettingsKey",
     {{"conduits"}},
     {"settings", "get", "pc-id"},
     "pc-id: the key that holds it does not exist (TVERR_KEY_OPEN_FAILED, -1006)"},
    {"ClearAbsentSetting",
     {{"settings", "set", "direct-port", "COM1"}},
     {"settings", "clear", "modem-port"},
     "modem-port: setting is not set (TVERR_DELETE_FAILED, -1002)"},
    {"SetEmptyText",
     {},
     {"settings", "set", "core-path", ""},
     "core-path: an empty text would remove the setting; use settings clear"},
    {"SetConduitCreator",
     {{"conduits", "install", "cldr", "--type", "0"}},
     {"conduits", "set", "cldr", "Creator", "--text", "x"},
     "cldr Creator: the creator is what names the conduit registration and is never set or unset; "
     "use "
     "conduits install and conduits remove"},
    {"SetModuleCreator",
     {{"modules", "install", "cldr"}},
     {"modules", "set", "cldr", "CREATOR", "--dword", "1"},
     "cldr CREATOR: the creator is what names the desktop module and is never set or unset; use "
     "modules install and modules remove"},
    {"UnsetModuleCreator",
     {{"modules", "install", "cldr"}},
     {"modules", "unset", "cldr", "creator"},
     "cldr creator: the creator is what names the desktop module and is never set or unset; use "
     "modules install and modules remove"},
    {"UnsetAbsentValue",
     {{"conduits", "install", "abcd", "--type", "0"}},
     {"conduits", "unset", "abcd", "Colour"},
     "abcd Colour: value is not set (TVERR_DELETE_FAILED, -1002)"},
    {"UnsetOfAnUnregisteredConduit",
     {},
     {"conduits", "unset", "abcd", "Colour"},
     "abcd: creator is not registered (TVERR_BAD_CREATOR, -1012)"},
    {"TextOfANumber",
     {{"conduits", "install", "abcd", "--type", "0", "--priority", "7"}},
     {"conduits", "get", "abcd", "Priority", "--text"},
     "abcd Priority: value is stored as REG_DWORD, not as a text; use --dword"},
    {"NumberOfAText",
     {{"modules", "install", "abcd", "--module", "m.dll"}},
     {"modules", "get", "abcd", "module", "--dword"},
     "abcd module: value is stored as REG_SZ, not as a 32-bit number; use --text"},
    {"TooLongText",
     {{"conduits", "install", "abcd", "--type", "0"}},
     {"conduits", "set", "abcd", "Arguments", "--text", std::string(512, 'a')},
     "abcd Arguments: a text of 512 characters or more could not be read back, so nothing was "
     "stored (TVERR_WRITE_FAILED, -1008)"},
    {"TooLongName",
     {{"modules", "install", "abcd"}},
     {"modules", "set", "abcd", std::string(256, 'N'), "--dword", "1"},
     // The name is cut in the message, to 80 characters and an ellipsis.
     "abcd " + std::string(80, 'N') +
         "\xe2\x80\xa6: a value name of more than 255 characters could not be read back, so "
         "nothing was "
         "stored (TVERR_WRITE_FAILED, -1008)"},
    {"TooLongSetting",
     {},
     {"settings", "set", "backup-conduit", std::string(600, 'b')},
     "backup-conduit: a text of 512 characters or more could not be read back, so nothing was "
     "stored (TVERR_WRITE_FAILED, -1008)"},
    {"TooLongInstallText",
     {},
     {"conduits", "install", "abcd", "--type", "0", "--arguments", std::string(512, 'a')},
     "abcd Arguments: a text of 512 characters or more could not be read back, so nothing was "
     "stored (TVERR_WRITE_FAILED, -1008)"},
    {"TooLongModuleInstallText",
     {},
     {"modules", "install", "abcd", "--file", std::string(512, 'f')},
     "abcd File0: a text of 512 characters or more could not be read back, so nothing was "
     "stored (TVERR_WRITE_FAILED, -1008)"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one ToolTest already has.
class FailureTest : public ToolTest, public ::testing::WithParamInterface<FailureCase> {};

// The setup goes through ok() and the command under test through tool(), which hands back the exit
// status and both streams for the test to judge.
TEST_P(FailureTest, PrintsOneLineAndExitsNonZero) {
  const FailureCase& c = GetParam();
  for (const Args& step : c.setup) ok(step);
  const RunResult r = tool(c.args);
  // Exactly 1, not merely non-zero: 2 is kept for command lines that cannot be parsed, so this
  // also proves that the row's arguments got past the parser.
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(c.line + "\n", r.err);
  EXPECT_EQ("", r.out);
}

// Without the name function the rows would be numbered, and inserting one would rename those after
// it. With it a row can be run alone, for example as
// Tool/FailureTest.PrintsOneLineAndExitsNonZero/BadPortKindSet.
INSTANTIATE_TEST_SUITE_P(Tool, FailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed command changes nothing that a later command could see.
TEST_F(ToolTest, ARefusedInstallLeavesTheRegistrationAlone) {
  // The two installs differ in their library, so a refused install that had still written its
  // values would show up as second.dll below.
  ok({"conduits", "install", "abcd", "--type", "0", "--conduit", "first.dll"});
  EXPECT_EQ(1,
            tool({"conduits", "install", "abcd", "--type", "0", "--conduit", "second.dll"}).status);
  EXPECT_EQ("first.dll\n", ok({"conduits", "get", "abcd", "Conduit", "--text"}));
  // The count catches the other way to go wrong, a second registration of abcd stored beside the
  // first.
  EXPECT_EQ(1u, json({"conduits"}).size());
}

// The cases share one hive and run no setup, because the last check needs the hive file never to
// have been created. A call to ok() in here that opens the hive would break that check.
TEST_F(ToolTest, CommandLinesThatCannotBeParsedExitWithTwo) {
  // The number cases stand one step outside what 32 bits hold: 4294967296 is one more than the
  // largest unsigned value and -2147483649 one less than the smallest signed one. "twelve" is no
  // number at all, and format 3 is neither 4 nor 5.
  const Args cases[] = {
      {},
      {"frobnicate"},
      {"conduits", "install", "abcd"},                                  // no --type
      {"conduits", "set", "abcd", "X"},                                 // no value
      {"conduits", "set", "abcd", "X", "--text", "t", "--dword", "1"},  // both
      {"conduits", "set", "abcd", "X", "--dword", "4294967296"},        // beyond 32 bits
      {"conduits", "install", "abcd", "--type", "0", "--integrate", "4294967296"},
      {"conduits", "install", "abcd", "--type", "0", "--integrate", "-2147483649"},
      {"conduits", "get", "abcd", "X", "--text", "--dword"},
      {"conduits", "remove"},
      {"hive", "export", "Software", "f", "--format", "3"},
      {"settings", "set", "pc-id", "twelve"},
  };
  for (const Args& args : cases) {
    // Rebuilt only for the failure messages, since the cases have no names. The empty command line
    // shows up as plain "tolvane".
    std::string cmd;
    for (const auto& a : args) cmd += " " + a;
    const RunResult r = tool(args);
    EXPECT_EQ(2, r.status) << "tolvane" << cmd;
    // One line, whatever is wrong.
    ASSERT_FALSE(r.err.empty()) << "tolvane" << cmd;
    EXPECT_EQ(std::string::npos, r.errLine().find('\n')) << "tolvane" << cmd << ": " << r.err;
    // back() on an empty string is undefined, which is why the emptiness check before it is an
    // ASSERT that ends the test and not an EXPECT.
    EXPECT_EQ('\n', r.err.back()) << "tolvane" << cmd;
  }
  // A stream opened for reading does not create the file, so good() is false exactly when there is
  // no readable hive at that path.
  EXPECT_FALSE(std::ifstream(hive()).good()) << "a refused command line opened the hive";
}

// Help wins over missing arguments: "conduits install --help" names neither a creator nor a type
// and exits 0, while "conduits install abcd" without --type exits 2 in the test above.
TEST_F(ToolTest, HelpAndVersionSucceed) {
  for (const Args& args : std::vector<Args>{{"--help"},
                                            {"conduits", "--help"},
                                            {"conduits", "install", "--help"},
                                            {"settings", "set", "--help"},
                                            {"hive", "check", "--help"}}) {
    const RunResult r = tool(args);
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("Usage:")) << r.out;
  }
  // Only the library version is pinned, so the tool's own version can change without touching this
  // test.
  const RunResult v = tool({"--version"});
  EXPECT_EQ(0, v.status);
  EXPECT_NE(std::string::npos, v.out.find("(library version 2)")) << v.out;
}

}  // namespace
}  // namespace tolvane::tooltest
