// Hive files made to harm whoever opens them: a trigger, a view (a
// recursive one too), an extra table or index in the schema, a file with the
// hive's identity but none of its tables, keys nested past the registry's
// limit. The library refuses each with every call and leaves the file byte
// for byte as it was (no log made beside it); hive check names it; restoring
// from it leaves the live hive as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <tolvane/tolvane.h>

#include <string>

#include "admin/hive_admin.h"
#include "security/second_account.h"
#include "support/temp_dir.h"

namespace tolvane::security {
namespace {

const std::string kRefusedRead = "V " + std::to_string(TVERR_KEY_OPEN_FAILED) + " 0";
const std::string kRefusedWrite = "R " + std::to_string(TVERR_KEY_OPEN_FAILED);

bool runSql(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  // A self-contained file: the log folded in and gone.
  ok = ok && sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// A chain of `levels` keys below the root, written as the hive stores keys.
std::string deepChain(int levels) {
  std::string sql = "BEGIN;";
  for (int i = 0; i < levels; ++i) {
    sql += "INSERT INTO keys(id, parent, name, fold) VALUES(" + std::to_string(1000 + i) + ", " +
           std::to_string(i == 0 ? 1 : 999 + i) + ", x'6b', x'6b');";
  }
  return sql + "COMMIT;";
}

struct Hostile {
  const char* what;
  std::string sql;    // run on a sound hive holding the creator "hh01"
  const char* cause;  // in hive check's line
};

const Hostile kHostile[] = {
    {"a trigger that rewrites every value",
     "CREATE TRIGGER t AFTER INSERT ON vals BEGIN UPDATE vals SET data = x'00'; END;",
     "holds a trigger that is not the hive's (t)"},
    {"a trigger that deletes everything",
     "CREATE TRIGGER wipe AFTER UPDATE ON vals BEGIN DELETE FROM keys WHERE id > 1; END;",
     "holds a trigger that is not the hive's (wipe)"},
    {"a recursive view",
     "CREATE VIEW spin AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c)"
     " SELECT x FROM c;",
     "holds a view that is not the hive's (spin)"},
    {"an extra table", "CREATE TABLE extra(a);", "holds a table that is not the hive's (extra)"},
    {"an extra index", "CREATE INDEX vals_by_type ON vals(type);",
     "holds a index that is not the hive's (vals_by_type)"},
    {"keys nested 600 levels deep", deepChain(600), "nest deeper than 512 levels"},
};

class HostileHive : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileHive, IsRefusedByEveryCallLeftByteForByteAndNamedByHiveCheck) {
  const Hostile& h = GetParam();
  test::TempDir dir;
  const std::string hive = dir.file("h.sqlite");
  ASSERT_EQ("R 0", callOnHive(hive, "install hh01"));
  ASSERT_EQ("R 0", callOnHive(hive, "set hh01 5"));
  ASSERT_TRUE(runSql(hive, h.sql)) << h.what;
  ASSERT_EQ("absent", entryState(hive + "-wal"));
  const std::string before = entryState(hive);

  EXPECT_EQ(kRefusedRead, callOnHive(hive, "get hh01")) << h.what;
  EXPECT_EQ(kRefusedWrite, callOnHive(hive, "set hh01 6")) << h.what;
  EXPECT_EQ(before, entryState(hive)) << h.what;
  EXPECT_EQ("absent", entryState(hive + "-wal")) << h.what;
  EXPECT_EQ("absent", entryState(hive + "-shm")) << h.what;

  const admin::HiveReport report = admin::checkHive(hive);
  ASSERT_FALSE(report.problems.empty()) << h.what;
  EXPECT_NE(std::string::npos, report.problems.front().find(h.cause)) << report.problems.front();

  // Restoring from it changes nothing of a sound hive.
  const std::string live = dir.file("live.sqlite");
  ASSERT_EQ("R 0", callOnHive(live, "install hh01"));
  const admin::Status restored = admin::restoreHive(live, hive, nullptr);
  EXPECT_FALSE(restored.ok()) << h.what;
  EXPECT_NE(std::string::npos, restored.reason.find(h.cause)) << restored.reason;
  EXPECT_EQ("V 0 2", callOnHive(live, "get hh01"));
  EXPECT_TRUE(admin::checkHive(live).problems.empty());
}

INSTANTIATE_TEST_SUITE_P(Security, HostileHive, ::testing::ValuesIn(kHostile));

TEST(HostileHiveFiles, AFileWithTheHivesIdentityButNoTablesIsLeftByteForByte) {
  test::TempDir dir;
  const std::string hive = dir.file("h.sqlite");
  ASSERT_TRUE(runSql(hive,
                     "PRAGMA application_id=1414941774; PRAGMA user_version=1;"
                     "CREATE TABLE x(a); DROP TABLE x;"));
  const std::string before = entryState(hive);
  EXPECT_EQ(kRefusedRead, callOnHive(hive, "get hh02"));
  EXPECT_EQ(kRefusedWrite, callOnHive(hive, "install hh02"));
  EXPECT_EQ(before, entryState(hive));
  EXPECT_EQ("absent", entryState(hive + "-wal"));
  EXPECT_EQ("absent", entryState(hive + "-shm"));
  const admin::HiveReport report = admin::checkHive(hive);
  ASSERT_FALSE(report.problems.empty());
  EXPECT_NE(std::string::npos, report.problems.front().find("its schema lacks the hive's "))
      << report.problems.front();
}

// What a restore carries over is the rows: nothing else of the file (an
// extra setting, free pages of deleted content) reaches the live hive.
TEST(HostileHiveFiles, ARestoreCarriesOnlyTheRowsOfTheFile) {
  test::TempDir dir;
  const std::string file = dir.file("backup.sqlite");
  ASSERT_EQ("R 0", callOnHive(file, "install rr01"));
  ASSERT_EQ("R 0", callOnHive(file, "set rr01 7"));
  ASSERT_TRUE(runSql(file,
                     "PRAGMA secure_delete=OFF; CREATE TABLE gone(a);"
                     "INSERT INTO gone VALUES('left in a free page'); DROP TABLE gone;"));
  const std::string live = dir.file("live.sqlite");
  ASSERT_EQ("R 0", callOnHive(live, "install rr02"));
  const admin::Status restored = admin::restoreHive(live, file, nullptr);
  ASSERT_TRUE(restored.ok()) << restored.reason;
  EXPECT_EQ("V 0 7", callOnHive(live, "get rr01"));
  EXPECT_EQ("V " + std::to_string(TVERR_BAD_CREATOR) + " 0", callOnHive(live, "get rr02"));
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(live.c_str(), &db));
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA freelist_count", -1, &s, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(s));
  EXPECT_EQ(0, sqlite3_column_int(s, 0)) << "no free page of the file came along";
  sqlite3_finalize(s);
  sqlite3_close(db);
}

}  // namespace
}  // namespace tolvane::security
