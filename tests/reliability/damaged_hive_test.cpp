// A damaged hive: a hive file cut short, overwritten with noise in its
// header or in a page, or something that is not our database at all (a text,
// zeros, a program, another program's SQLite database). Every export that
// reaches the registry returns a negative code, nothing crashes, and the
// file is left byte for byte as it was, never rewritten or removed.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <tolvane/tolvane.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/hive/sqlite_hive.h"
#include "reliability/fault_cases.h"
#include "reliability/hive_check.h"
#include "support/temp_dir.h"

namespace tolvane::reliability {
namespace {

// One export bound to its arguments, so that a loop can run them all alike; the name goes into the
// failure message.
struct Call {
  const char* name;
  std::function<int32_t()> run;
};

// Every export that reaches the registry, with ordinary arguments.
std::vector<Call> everyRegistryCall() {
  // The calls run after this function has returned, so their buffers must be static. They are
  // shared: each call may overwrite what an earlier one left, which does no harm as only the
  // return codes are looked at.
  static char text[512];
  static int32_t number;
  static CreatorListEntry list[100];
  // Turns a getter that takes a buffer and a size into a call without arguments. The size is set
  // to 512 afresh on each run, so whatever one getter stores there cannot shrink the buffer the
  // next one is offered.
  auto sized = [](auto get) {
    return [get] {
      int32_t size = sizeof text;
      return get(text, &size);
    };
  };
  return {
      {"TvSetCreatorPriority", [] { return TvSetCreatorPriority("cldr", 1); }},
      {"TvGetCreatorPriority", [] { return TvGetCreatorPriority("cldr", &number); }},
      {"TvSetCreatorIntegrate", [] { return TvSetCreatorIntegrate("cldr", 1); }},
      {"TvGetCreatorIntegrate", [] { return TvGetCreatorIntegrate("cldr", &number); }},
      {"TvSetCreatorName", [] { return TvSetCreatorName("cldr", "x.dll"); }},
      {"TvGetCreatorName",
       sized([](char* b, int32_t* s) { return TvGetCreatorName("cldr", b, s); })},
      {"TvSetCreatorFile", [] { return TvSetCreatorFile("cldr", "x"); }},
      {"TvGetCreatorFile",
       sized([](char* b, int32_t* s) { return TvGetCreatorFile("cldr", b, s); })},
      {"TvSetCreatorDirectory", [] { return TvSetCreatorDirectory("cldr", "x"); }},
      {"TvGetCreatorDirectory",
       sized([](char* b, int32_t* s) { return TvGetCreatorDirectory("cldr", b, s); })},
      {"TvSetCreatorRemote", [] { return TvSetCreatorRemote("cldr", "x"); }},
      {"TvGetCreatorRemote",
       sized([](char* b, int32_t* s) { return TvGetCreatorRemote("cldr", b, s); })},
      {"TvSetCreatorUser", [] { return TvSetCreatorUser("cldr", "x"); }},
      {"TvGetCreatorUser",
       sized([](char* b, int32_t* s) { return TvGetCreatorUser("cldr", b, s); })},
      {"TvSetCreatorTitle", [] { return TvSetCreatorTitle("cldr", "x"); }},
      {"TvGetCreatorTitle",
       sized([](char* b, int32_t* s) { return TvGetCreatorTitle("cldr", b, s); })},
      {"TvSetCreatorInfo", [] { return TvSetCreatorInfo("cldr", "x"); }},
      {"TvGetCreatorInfo",
       sized([](char* b, int32_t* s) { return TvGetCreatorInfo("cldr", b, s); })},
      {"TvSetCreatorModule", [] { return TvSetCreatorModule("cldr", "x"); }},
      {"TvGetCreatorModule",
       sized([](char* b, int32_t* s) { return TvGetCreatorModule("cldr", b, s); })},
      {"TvSetCreatorArgument", [] { return TvSetCreatorArgument("cldr", "x"); }},
      {"TvGetCreatorArgument",
       sized([](char* b, int32_t* s) { return TvGetCreatorArgument("cldr", b, s); })},
      {"TvSetCreatorValueDword", [] { return TvSetCreatorValueDword("cldr", "N", 1); }},
      {"TvGetCreatorValueDword", [] { return TvGetCreatorValueDword("cldr", "N", &number, 0); }},
      {"TvSetCreatorValueString", [] { return TvSetCreatorValueString("cldr", "S", "x"); }},
      {"TvGetCreatorValueString", sized([](char* b, int32_t* s) {
         // A default is offered here, yet the tests still want a negative code: damage must not
         // pass for a value that is merely absent.
         return TvGetCreatorValueString("cldr", "S", b, s, "default");
       })},
      {"TvInstallConduit",
       [] {
         TvMemHandle h = fullBlock("dmgd", 0);
         // The code is kept in rc so that the block can be freed whether or not the installation
         // succeeded.
         const int32_t rc = TvInstallConduit(h);
         GlobalFree(h);
         return rc;
       }},
      {"TvInstallCreator", [] { return TvInstallCreator("dmgd", 0); }},
      {"TvGetConduitCount", [] { return TvGetConduitCount(); }},
      {"TvRemoveConduitByCreatorID", [] { return TvRemoveConduitByCreatorID("cldr"); }},
      {"TvRemoveConduitByName", [] { return TvRemoveConduitByName("calcond.dll"); }},
      {"TvGetConduitByCreator",
       [] {
         // Starting from null tells a call that handed out a block from one that failed before
         // doing so; only a block handed out is freed.
         TvMemHandle h = nullptr;
         const int32_t rc = TvGetConduitByCreator("cldr", &h);
         if (h) GlobalFree(h);
         return rc;
       }},
      {"TvGetConduitCreatorID",
       sized([](char* b, int32_t* s) { return TvGetConduitCreatorID(0, b, s); })},
      {"TvGetCreatorType", [] { return TvGetCreatorType("cldr"); }},
      {"TvGetCreatorIDList",
       [] {
         // Counted in entries, to match list[100], not in bytes as for the text getters.
         int32_t size = 100;
         return TvGetCreatorIDList(list, &size);
       }},
      {"TvGetCreatorRegPath",
       sized([](char* b, int32_t* s) { return TvGetCreatorRegPath("cldr", b, s); })},
      {"TvSetComPort", [] { return TvSetComPort(0, "COM1"); }},
      {"TvGetComPort", sized([](char* b, int32_t* s) { return TvGetComPort(0, b, s); })},
      {"TvSetBackupConduit", [] { return TvSetBackupConduit("b.dll"); }},
      {"TvGetBackupConduit", sized([](char* b, int32_t* s) { return TvGetBackupConduit(b, s); })},
      {"TvSetNotifierDll", [] { return TvSetNotifierDll(0, "n.dll"); }},
      {"TvGetNotifierDll", sized([](char* b, int32_t* s) { return TvGetNotifierDll(0, b, s); })},
      {"TvSetPCIdentifier", [] { return TvSetPCIdentifier(1); }},
      {"TvGetPCIdentifier", [] { return TvGetPCIdentifier(&number); }},
      {"TvGetCorePath", sized([](char* b, int32_t* s) { return TvGetCorePath(b, s); })},
      {"TvSetCorePath", [] { return TvSetCorePath("/x"); }},
      {"TvGetWyncrestExecPath",
       sized([](char* b, int32_t* s) { return TvGetWyncrestExecPath(b, s); })},
      {"TvSetWyncrestExecPath", [] { return TvSetWyncrestExecPath("/x"); }},
      {"TvRestoreWyncrestSettings(0)", [] { return TvRestoreWyncrestSettings(0); }},
      {"TvRestoreWyncrestSettings(1)", [] { return TvRestoreWyncrestSettings(1); }},
      {"UiGetCount", [] { return UiGetCount(); }},
      {"UiGetCreatorIDList",
       [] {
         int32_t size = 100;
         return UiGetCreatorIDList(list, &size);
       }},
      {"UiGetCreatorID", sized([](char* b, int32_t* s) { return UiGetCreatorID(0, b, s); })},
      {"UiInstallCreator", [] { return UiInstallCreator("dmgd"); }},
      {"UiRemoveByCreatorID", [] { return UiRemoveByCreatorID("cldr"); }},
      {"UiSetCreatorModule", [] { return UiSetCreatorModule("cldr", "x"); }},
      {"UiGetCreatorModule",
       sized([](char* b, int32_t* s) { return UiGetCreatorModule("cldr", b, s); })},
      {"UiSetCreatorDirectory", [] { return UiSetCreatorDirectory("cldr", "x"); }},
      {"UiGetCreatorDirectory",
       sized([](char* b, int32_t* s) { return UiGetCreatorDirectory("cldr", b, s); })},
      {"UiSetCreatorFile", [] { return UiSetCreatorFile("cldr", "x"); }},
      {"UiGetCreatorFile",
       sized([](char* b, int32_t* s) { return UiGetCreatorFile("cldr", b, s); })},
      {"UiSetCreatorDword", [] { return UiSetCreatorDword("cldr", "N", 1); }},
      {"UiGetCreatorDword", [] { return UiGetCreatorDword("cldr", "N", &number, 0); }},
      {"UiSetCreatorString", [] { return UiSetCreatorString("cldr", "S", "x"); }},
      {"UiGetCreatorString",
       sized([](char* b, int32_t* s) { return UiGetCreatorString("cldr", "S", b, s, "default"); })},
  };
}

// A healthy hive with the defaults and more in it, closed (so that all of
// it is in the main file), and its bytes.
std::string healthyHive(const std::string& path) {
  {
    // The inner block ends before the file is read. Its objects go in reverse order: first the
    // UseRegistry that points at the hive, then the hive itself, which closes the database.
    auto hive = platform::makeSqliteHive(path);
    UseRegistry use(hive.get());
    livedIn();
    // Forty values of 300 characters add 12000 bytes of text, close to three pages of 4096, which
    // helps the file reach the size the tests ask for. The fill letter runs from a to z and starts
    // over at i = 26.
    for (int i = 0; i < 40; ++i)
      EXPECT_EQ(0,
                TvSetCreatorValueString("cost", ("Pad" + std::to_string(i)).c_str(),
                                        std::string(300, static_cast<char>('a' + i % 26)).c_str()));
  }
  // A log left beside the file would spoil the tests: SQLite prefers a page found in the log to
  // the one in the main file, so damage written to the main file could stay hidden.
  EXPECT_FALSE(fileExists(path + "-wal")) << "the last connection leaves no log behind";
  return fileBytes(path);
}

// The same seed gives the same bytes on each run, as the standard fixes the output of mt19937, so
// a failure can be repeated. Each byte is the low eight bits of one draw.
std::string noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Builds a sound SQLite database with a table of its own. SQLite opens such a file without
// complaint, so the refusal has to come from the hive noticing that the contents are not its own.
// It has a file name of its own and leaves the hive in the same folder alone.
std::string foreignDatabase(const test::TempDir& dir) {
  const std::string path = dir.file("foreign.db");
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('not a hive');", nullptr,
               nullptr, nullptr);
  sqlite3_close(db);
  return fileBytes(path);
}

// A way to spoil a hive: make returns the whole new contents of the file, derived from the healthy
// bytes or unrelated to them, and leaves the writing to the test.
struct Damage {
  const char* name;
  std::function<std::string(const std::string& healthy, const test::TempDir& dir)> make;
};

// The list is built at the first call and lives until the program ends, so references into it stay
// valid. The helpers capture their numbers by value, because the functions they return outlive
// them.
const std::vector<Damage>& damages() {
  auto cut = [](size_t n) {
    return [n](const std::string& h, const test::TempDir&) { return h.substr(0, n); };
  };
  // Noise over `length` bytes from `at` (negative: from the end).
  auto overwrite = [](long at, size_t length) {
    return [at, length](const std::string& h, const test::TempDir&) {
      std::string d = h;
      // For a file of 40960 bytes, at = -4096 gives 40960 - 4096 = 36864, the start of the last
      // page; at = 100 is used as it is. The offset also seeds the noise, so different places get
      // different bytes.
      const size_t from = at >= 0 ? static_cast<size_t>(at) : h.size() - static_cast<size_t>(-at);
      // As many bytes go in as come out, so the file keeps its length. That holds only while the
      // range lies inside the file; past its end, replace would make it longer.
      d.replace(from, length, noise(length, static_cast<uint32_t>(from)));
      return d;
    };
  };
  // The numbers follow SQLite's layout with pages of 4096 bytes. The file header is the first 100
  // bytes, the other 3996 complete the first page, and the second and third pages start at 4096
  // and 8192.
  static const std::vector<Damage> all = {
      {"CutToOneByte", cut(1)},
      {"CutToFiftyBytes", cut(50)},
      {"CutInsideTheFirstPage", cut(1000)},
      {"CutToTheFirstPage", cut(4096)},
      {"CutInHalf",
       [](const std::string& h, const test::TempDir&) { return h.substr(0, h.size() / 2); }},
      {"CutByOneByte",
       [](const std::string& h, const test::TempDir&) { return h.substr(0, h.size() - 1); }},
      {"NoiseEverywhere",
       [](const std::string& h, const test::TempDir&) { return noise(h.size(), 1); }},
      {"NoiseOverTheHeader", overwrite(0, 100)},
      {"NoiseOverTheSchemaPage", overwrite(100, 3996)},
      {"NoiseOverTheSecondPage", overwrite(4096, 4096)},
      {"NoiseOverTheThirdPage", overwrite(8192, 4096)},
      {"NoiseOverTheLastPage", overwrite(-4096, 4096)},
      {"AText", [](const std::string&,
                   const test::TempDir&) { return std::string("[settings]\nport=COM1\n"); }},
      {"Zeros", [](const std::string&, const test::TempDir&) { return std::string(8192, '\0'); }},
      {"AProgram",
       [](const std::string&, const test::TempDir&) {
         // This is the running test program itself, cut to its first 64 KiB; a smaller file would
         // be taken whole.
         return fileBytes("/proc/self/exe").substr(0, 65536);
       }},
      {"AnotherProgramsDatabase",
       [](const std::string&, const test::TempDir& d) { return foreignDatabase(d); }},
  };
  return all;
}

// The parameter is an index into damages(), looked up by both the test body and damageName.
class DamagedHive : public testing::TestWithParam<size_t> {};

TEST_P(DamagedHive, EveryCallFailsAndTheFileStaysAsItWas) {
  const Damage& damage = damages()[GetParam()];
  test::TempDir dir;
  const std::string path = dir.file("hkcu.sqlite");
  const std::string healthy = healthyHive(path);
  // The overwriting cases rely on this: the furthest fixed range, the third page, ends at byte
  // 12288 and must lie inside the file.
  ASSERT_GT(healthy.size(), 4u * 4096u) << "the hive should span several pages";
  const std::string damaged = damage.make(healthy, dir);
  // A damage that changed nothing would leave a healthy hive, and the calls below would then
  // succeed for good reason.
  ASSERT_NE(healthy, damaged);
  writeFile(path, damaged);

  {
    auto hive = platform::makeSqliteHive(path);
    UseRegistry use(hive.get());
    // All calls share one hive object, so the later ones also show that an earlier failure does
    // not let them through. A wrong code lets the loop go on, while a changed file stops the test,
    // as the calls after it would run on other contents. Comparing after each call names the one
    // that did it.
    for (const Call& call : everyRegistryCall()) {
      EXPECT_LT(call.run(), 0) << call.name << " on a hive with damage " << damage.name;
      ASSERT_TRUE(fileExists(path)) << "removed by " << call.name;
      // The comparison sits inside ASSERT_TRUE so that a failure does not print the binary
      // contents of two files.
      ASSERT_TRUE(fileBytes(path) == damaged) << "changed by " << call.name;
    }
  }
  EXPECT_TRUE(fileBytes(path) == damaged) << "changed when the hive was closed";
}

// Noise over any one page but the first: whichever table or index the page
// belongs to, the damage is found before anything is read or written.
TEST(DamagedHivePages, NoiseOverAnyOnePageIsFound) {
  test::TempDir dir;
  const std::string path = dir.file("hkcu.sqlite");
  const std::string healthy = healthyHive(path);
  const size_t pages = healthy.size() / 4096;
  ASSERT_GE(pages, 4u);
  const std::vector<Call> calls = everyRegistryCall();
  // Pages count from 0 here and from 1 in the messages: page = 1 replaces bytes 4096 to 8191 and
  // is reported as page 2. The loop starts there because the first page has its own cases in
  // damages().
  for (size_t page = 1; page < pages; ++page) {
    // Each turn starts from the healthy bytes again, so just one page is bad at a time.
    std::string damaged = healthy;
    damaged.replace(page * 4096, 4096, noise(4096, static_cast<uint32_t>(page)));
    writeFile(path, damaged);
    {
      // A new hive object for each page means that nothing remembered from the previous damage can
      // decide the result. It is closed at the end of the block, before the file is compared and
      // before the next turn rewrites it.
      auto hive = platform::makeSqliteHive(path);
      UseRegistry use(hive.get());
      for (const Call& call : calls) {
        EXPECT_LT(call.run(), 0) << call.name << ", noise over page " << page + 1 << " of "
                                 << pages;
      }
    }
    // Checked once for each page, after all the calls and the closing, so a failure tells the page
    // but not the call.
    ASSERT_TRUE(fileBytes(path) == damaged) << "page " << page + 1 << ": the file was changed";
  }
}

// GoogleTest wants parameter names that are unique and made of letters and digits, so a new entry
// in damages() needs such a name, without spaces.
std::string damageName(const testing::TestParamInfo<size_t>& info) {
  return damages()[info.param].name;
}

// Range leaves out its end, so the 16 damages give the indices 0 to 15; an entry added to the list
// gets its test without a change here.
INSTANTIATE_TEST_SUITE_P(EveryDamage, DamagedHive, testing::Range<size_t>(0, damages().size()),
                         damageName);

}  // namespace
}  // namespace tolvane::reliability

#endif  // !_WIN32
