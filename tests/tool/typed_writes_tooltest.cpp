// The values the library knows take only their own type and range through
// the family commands (--force for repairs), and installs take only
// creators the library gives back as the same text.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Args = std::vector<std::string>;

// Each test starts from a hive that `restore` has filled, which is why cldr can be changed here
// without being installed first. state() exports everything below Software to standard output, so
// two equal results show that the commands between them changed nothing there.
class TypedWriteTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    ok({"restore"});
  }
  std::string state() const { return ok({"hive", "export", "Software", "-"}); }
};

TEST_F(TypedWriteTest, AKnownValueOfTheWrongTypeIsRefusedInOneLineUnlessForced) {
  const struct {
    Args args;
    std::string err;
  } cases[] = {
      {{"conduits", "set", "cldr", "Priority", "--text", "1"},
       "cldr Priority: the library reads \"Priority\" as a 32-bit number (REG_DWORD), not "
       "REG_SZ; --force writes it anyway"},
      {{"conduits", "set", "cldr", "integrate", "--text", "1"},
       "cldr integrate: the library reads \"Integrate\" as a 32-bit number (REG_DWORD), not "
       "REG_SZ; --force writes it anyway"},
      {{"conduits", "set", "cldr", "Conduit", "--dword", "5"},
       "cldr Conduit: the library reads \"Conduit\" as a text (REG_SZ), not REG_DWORD; --force "
       "writes it anyway"},
      {{"conduits", "set", "cldr", "Arguments", "--dword", "5"},
       "cldr Arguments: the library reads \"Arguments\" as a text (REG_SZ), not REG_DWORD; "
       "--force writes it anyway"},
      {{"modules", "set", "cldr", "File0", "--dword", "5"},
       "cldr File0: the library reads \"File0\" as a text (REG_SZ), not REG_DWORD; --force "
       "writes it anyway"},
      {{"settings", "set", "notifier", "100", "x.dll"},
       "notifier 100: notifiers are numbered 0 to 99 (the ones settings lists); --force writes "
       "it anyway"},
      {{"settings", "set", "notifier", "--", "-1", "x.dll"},
       "notifier -1: notifiers are numbered 0 to 99 (the ones settings lists); --force writes "
       "it anyway"},
  };
  // One snapshot serves all the refusals: none may write, so comparing once after the loop is
  // enough.
  const std::string before = state();
  for (const auto& c : cases) {
    const RunResult r = tool(c.args);
    EXPECT_EQ(1, r.status) << c.err;
    // The whole of standard error is compared, so a second line or a missing newline fails too.
    EXPECT_EQ(c.err + "\n", r.err);
  }
  EXPECT_EQ(before, state());
  // Unknown names take any type; known ones the right type.
  ok({"conduits", "set", "cldr", "Size", "--text", "big"});
  ok({"conduits", "set", "cldr", "Priority", "--dword", "1"});
  // 99 is the last number in the range and passes without --force, while 100 needs it below.
  ok({"settings", "set", "notifier", "99", "x.dll"});
  // Repairs.
  ok({"conduits", "set", "cldr", "Conduit", "--dword", "5", "--force"});
  ok({"settings", "set", "notifier", "100", "x.dll", "--force"});
  // Reading by number still works for the forced 100, although the listing ends at 99.
  EXPECT_EQ("x.dll\n", ok({"settings", "get", "notifier", "100"}));
  // What was forced, check names.
  const RunResult r = tool({"check"});
  // The expected text is the whole output, so it also shows that Size, stored as text above, is no
  // problem: just the two forced writes are named.
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "Component0: the library reads \"Conduit\" as a text (REG_SZ), not REG_DWORD; write "
      "it anew with its type, or remove it (tolvane key unset)\n"
      "Wyncrest Manager: \"Notifier100\" is never listed: notifiers are numbered 0 to 99; "
      "set it under a number from 0 to 99, or remove it (tolvane key unset)\n",
      r.out);
}

TEST_F(TypedWriteTest, InstallsRefuseCreatorsThatDoNotComeBackAsTheSameText) {
  const std::string before = state();
  // Each creator is four bytes long, so length alone cannot be the reason for the refusal: a tab,
  // two bytes that are not UTF-8, one two-byte character (ab plus c3 a9 is three characters), and
  // a DEL. The last literal is split because \x7f would otherwise take the letters abc as further
  // hex digits.
  for (const std::string& creator :
       {std::string("ab\tc"), std::string("ab\xff\xfe"), std::string("ab\xc3\xa9"),
        std::string("\x7f"
                    "abc")}) {
    for (const char* family : {"conduits", "modules"}) {
      Args install{family, "install", creator};
      // The conduits install requires --type; without it the command would fail for that reason
      // instead of for the creator.
      if (std::string(family) == "conduits") install.insert(install.end(), {"--type", "0"});
      const RunResult r = tool(install);
      EXPECT_EQ(1, r.status) << family;
      EXPECT_NE(std::string::npos,
                r.err.find("so the library could not give it back as the same four characters"))
          << r.err;
      // The message quotes the creator, and a raw tab from it must not reach the terminal.
      EXPECT_EQ(std::string::npos, r.err.find('\t')) << "escaped";
    }
  }
  EXPECT_EQ(before, state());
  ok({"conduits", "list"});  // the listing stays sound
  ok({"check"});
}

}  // namespace
}  // namespace tolvane::tooltest
