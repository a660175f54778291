// After a hive import the configuration check runs on the keys it changed:
// its findings are printed and the import exits 1; --strict refuses such a
// file and changes nothing. And hive export writes its file whole, 0600,
// replacing a link at the path rather than writing through it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Args = std::vector<std::string>;

// Stops in the middle of a key name. Each test file completes it with a text such as "Component9]"
// and the values for that key.
constexpr char kHeader[] = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\";

// Each test starts from a restored hive, imports small files made from kHeader and a body, and
// judges the result by exit status, messages and state(). The restored registrations matter:
// Component0 is the one the tests reach as "cldr".
class ImportCheckTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    ok({"restore"});
  }
  // The exported text serves as a snapshot: two equal strings mean the same keys and values below
  // Software. It has to be taken before the import it is compared with.
  std::string state() const { return ok({"hive", "export", "Software", "-"}); }
};

TEST_F(ImportCheckTest, AFileThatHidesARegistrationIsReportedAndStrictRefusesIt) {
  // The long value is 600 letters plus the terminator, hence the 601 bytes in the finding. In the
  // second body, "=-" deletes the value, which leaves Component0 without its "Creator".
  const struct {
    const char* name;
    std::string body;
    std::string finding;  // the start of the line printed
  } cases[] = {
      {"long value before Creator",
       "Component9]\r\n\"Aaa\"=\"" + std::string(600, 'x') + "\"\r\n\"Creator\"=dword:61626364\r\n",
       "Component9: its \"Creator\" comes after the value \"Aaa\" (601 bytes)"},
      {"Creator removed", "Component0]\r\n\"Creator\"=-\r\n",
       "Component0: named like a registration but holds no \"Creator\""},
  };
  for (const auto& c : cases) {
    const std::string file = path("in.reg");
    writeFile(file, kHeader + c.body);
    const std::string before = state();

    // The strict run comes first because it must change nothing. The plain import after it
    // therefore starts from the same state, and one snapshot serves both.
    RunResult r = tool({"hive", "import", "--strict", file});
    EXPECT_EQ(1, r.status) << c.name;
    EXPECT_EQ(0u, r.out.find(c.finding)) << r.out;
    EXPECT_EQ("hive import: " + file +
                  " would leave 1 problem in the configuration (above); --strict refused it and "
                  "nothing was changed\n",
              r.err);
    EXPECT_EQ(before, state()) << c.name;

    r = tool({"hive", "import", file});
    EXPECT_EQ(1, r.status) << c.name;
    // The import is confirmed before the finding is printed, since by then the change has been
    // made in spite of exit status 1.
    EXPECT_EQ(0u, r.out.find("imported " + file + "\n" + c.finding)) << r.out;
    EXPECT_EQ(
        "hive import: the configuration now has 1 problem (above; tolvane undo puts the "
        "import back, --strict refuses such a file)\n",
        r.err);
    EXPECT_NE(before, state()) << "nothing is rolled back without --strict";
    // Tests the advice given in the message and also clears the way for the next case, whose count
    // of exactly 1 problem would otherwise include this one.
    ok({"undo"});
    EXPECT_EQ(before, state());
  }
}

TEST_F(ImportCheckTest, ASoundFileAndOldProblemsElsewhereDoNotFailTheImport) {
  const std::string bad = path("bad.reg");
  // Component9 gets a value but no "Creator", which counts as a problem. The import fails but is
  // kept, so the problem is still in the hive when the good file arrives.
  writeFile(bad, std::string(kHeader) + "Component9]\r\n\"Priority\"=dword:00000001\r\n");
  EXPECT_EQ(1, tool({"hive", "import", bad}).status);
  const std::string good = path("good.reg");
  writeFile(good, std::string(kHeader) + "Component0]\r\n\"Colour\"=\"red\"\r\n");
  // Both runs must succeed, with --strict too, because the good file touches Component0 only and
  // the old problem lies in Component9.
  for (const Args& args : {Args{"hive", "import", good}, Args{"hive", "import", "--strict", good}})
    EXPECT_EQ("imported " + good + "\n", ok(args));
  EXPECT_EQ("red\n", ok({"conduits", "get", "cldr", "Colour", "--text"}));
}

TEST_F(ImportCheckTest, ExportReplacesALinkAtItsPathAndWritesMode0600) {
  namespace fs = std::filesystem;
  const std::string target = path("target.txt");
  writeFile(target, "keep me");
  const std::string file = path("out.reg");
  fs::create_symlink(target, file);
  ok({"hive", "export", "Software\\Tarvenco", file, "--force"});
  EXPECT_EQ("keep me", readFile(target));
  // Has to hold before the mode is read: stat follows links, so with a link still in place it
  // would report the mode of target.txt.
  EXPECT_FALSE(fs::is_symlink(file));
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  // The mask drops the file type bits, which st_mode holds as well.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(ok({"hive", "export", "Software\\Tarvenco", "-"}), readFile(file));
  // The dot at the end of "out.reg." matters: it matches names with something added after it, but
  // not out.reg itself, which is meant to be there.
  for (const auto& e : fs::directory_iterator(path(""))) {
    EXPECT_EQ(std::string::npos, e.path().filename().string().find("out.reg."))
        << "no temporary file is left: " << e.path();
  }
}

}  // namespace
}  // namespace tolvane::tooltest
