/*
 * Checks how log values are masked, where the masking switch gets its setting, how log lines are
 * stored and trimmed in SQLite, and how two performance samples subtract. The switch is static
 * state of ZDTLog and outlives a test, so the tests that depend on it set it first. The storage
 * tests add a ZDTSQLogging to an in-memory file, log through it, wait for its trims and then count
 * rows with SQL.
 */
#include "shared/toolkit/ZDTLog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>

#include "platform/base/UserDefaults.h"
#include "shared/toolkit/ZDTSQFile.h"
#include "shared/toolkit/ZDTSQLogging.h"

namespace toolkit::zdt_log {
namespace {

namespace fs = std::filesystem;

TEST(ZDTLogTest, ObfuscatedValuesAreStableMarksThatHideTheText) {
  ZDTLog::setObfuscate(true);
  auto lunch = ZDTObfuscateForLog("Lunch");
  ASSERT_TRUE(lunch);
  EXPECT_TRUE(std::regex_match(*lunch, std::regex(R"(\[[0-9a-f]{8}\])"))) << *lunch;
  // A std::string gives the same mark as the literal: the mark depends on the text, not on the
  // argument's type.
  EXPECT_EQ(ZDTObfuscateForLog(std::string("Lunch")), lunch);
  EXPECT_NE(ZDTObfuscateForLog("Dinner"), lunch);
  EXPECT_EQ(ZDTObfuscateForLog(42), ZDTObfuscateForLog("42")) << "a number is marked from its text";
  EXPECT_EQ(ZDTObfuscateForLog(platform::Value(42)), ZDTObfuscateForLog("42"));
  // A missing value gets no mark at all, so it stays distinct from a hidden one.
  EXPECT_EQ(ZDTObfuscateForLog(std::optional<std::string_view>()), std::nullopt);
  EXPECT_EQ(ZDTObfuscateForLog(platform::Value()), std::nullopt);

  ZDTLog::setObfuscate(false);
  EXPECT_EQ(ZDTObfuscateForLog("Lunch"), "Lunch");
  EXPECT_EQ(ZDTObfuscateForLog(42), "42");
}

TEST(ZDTLogTest, AFacilitySetsTheSwitchFromItsSubsystemsPreference) {
  // mkdtemp writes the folder's name over the X's, so the pattern must be a mutable string.
  std::string pattern = (fs::temp_directory_path() / "zdtlog-XXXXXX").string();
  fs::path root = mkdtemp(pattern.data());
  setenv("DEVICE_ROOT", root.c_str(), 1);

  // Starting from false, the true below can only come from making the facility.
  ZDTLog::setObfuscate(false);
  auto facility = ZDTLog::facilityWithSubsystem("com.orvek.toolkit.test", "daemon");
  EXPECT_TRUE(ZDTLog::obfuscate()) << "on by default on a device that is not internal";
  EXPECT_EQ(facility->sq_log_facility->trimAmount(), 30000u);
  EXPECT_EQ(facility->sq_log_facility->trimProbabilityDenominator(), 1000u);

  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("Obfuscate", false, "com.orvek.toolkit.test"));
  // Made for its side effect alone: the preference is read again and turns the switch off.
  ZDTLog::facilityWithSubsystem("com.orvek.toolkit.test", "ics");
  EXPECT_FALSE(ZDTLog::obfuscate());
  fs::remove_all(root);
}

class ZDTSQLoggingTest : public ::testing::Test {
 protected:
  std::shared_ptr<ZDTSQFile> file = ZDTSQFile::open(":memory:");

  std::int64_t count(const std::string& sql) {
    // Stays -1 if the block never runs, which no count(*) can give.
    std::int64_t n = -1;
    file->parseSql(sql, [&](ZDTSQStatement& s) {
      // The fetch reads the row this step arrives at, so the query must yield one.
      s.step();
      n = s.fetchInteger();
      return SQLITE_OK;
    });
    return n;
  }
};

TEST_F(ZDTSQLoggingTest, LinesAreStoredWithTheirNamesAndTrimmedToTheNewestRows) {
  auto log = std::make_shared<ZDTSQLogging>("com.orvek.toolkit.test", "daemon");
  log->setTrimProbabilityDenominator(10);
  log->setTrimAmount(30);
  file->addSchema(log);

  for (int i = 1; i <= 50; ++i) {
    // Odd and even lines name different folders but the same basename, so the names table must end
    // with one row.
    const char* path = i % 2 ? "/src/a/Engine.cpp" : "/src/b/Engine.cpp";
    log->logLevel(5, path, i, "sync", ZDTMachTimeSeconds(), "line %d moved %{public}@ to %@", i,
                  std::string("public"), std::string("Lunch with Ana"));
  }
  // Counting before the trims end could still see rows that are about to go.
  log->waitForTrims();
  // Trims started at lines 1, 11, 21, 31 and 41; the last kept rows 11 to 50.
  EXPECT_EQ(count("select count(*) from log_messages"), 40);
  // With the count, this shows that the oldest went: 50 lines less rows 1 to 10 leaves 40.
  EXPECT_EQ(count("select min(rowid) from log_messages"), 11);
  EXPECT_EQ(count("select count(*) from filenames"), 1) << "one basename, one row";
  EXPECT_EQ(count("select count(*) from log_messages_ex where file = 'Engine.cpp' and function = 'sync'"), 40);

  std::string message;
  file->parseSql("select message from log_messages_ex where line = 50", [&](ZDTSQStatement& s) {
    s.step();
    message = s.fetchString().value_or("");
    return SQLITE_OK;
  });
  // The number and the %{public}@ argument are written out; the plain %@ is withheld.
  EXPECT_EQ(message, "line 50 moved public to <private>");
}

TEST_F(ZDTSQLoggingTest, ALogWithoutASubsystemIsKeptButNotInTheJoinedView) {
  auto log = std::make_shared<ZDTSQLogging>(std::nullopt, "daemon");
  file->addSchema(log);
  EXPECT_EQ(log->subsystemIndex(), ZDTSQLogging::kNoRow);
  log->logLevel(3, "f.cpp", 1, "fn", 0.0, "plain");
  log->waitForTrims();
  // The row is there, with -1 in place of a subsystem, and so finds no partner in the view.
  EXPECT_EQ(count("select subsystem from log_messages"), -1);
  EXPECT_EQ(count("select count(*) from log_messages_ex"), 0);
}

TEST(ZDTPerfTest, ADifferenceOfSamplesMeasuresTheTimeBetweenThem) {
  auto before = ZDTPerf::sample();
  ASSERT_TRUE(before);
  // Wall time is in nanoseconds; moving the sample back saves the test a real wait.
  before->wallTime -= 1'000'000'000;  // as if taken a second earlier
  auto delta = ZDTPerf::nowMinusPrevious(*before);
  EXPECT_GE(delta.wallTime, 1'000'000'000);
  EXPECT_LT(delta.wallTime, 2'000'000'000);
  EXPECT_GE(delta.cpuTime, 0);
  EXPECT_NE(delta.description().find("wall="), std::string::npos);
}

}  // namespace
}  // namespace toolkit::zdt_log
