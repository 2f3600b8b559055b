// The health database in process: writes and queries, anchors and tombstones, statistics
// over calendar days across daylight-saving changes, values, and damaged files set aside.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <fstream>

#include "platform/base/DamagedDatabase.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/service/HDDatabase.h"
#include "platform/health/tests/StoreDamage.h"

using namespace platform;
using namespace platform::health;

namespace {

// 2027-03-28 00:00 in Europe/Berlin is 2027-03-27T23:00Z; that day has 23 hours.
constexpr double kBerlinSpringDay = 1806188400;

// GoogleTest builds a new fixture for each test, so every test starts with an empty store in a
// temporary root of its own and anchors count from 1. The path is kept beside the open database
// for the tests that close it, reopen it or change the file behind its back.
class HDDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = root_.path() / "Health" / "healthdb.sqlite";
    auto opened = HDDatabase::open(path_);
    // A fatal failure in SetUp keeps the test body from running, so the tests may use db_ without
    // a null check.
    ASSERT_TRUE(opened.ok()) << opened.error().description();
    db_ = std::move(*opened);
  }
  // Start and end are the same instant, so sorting or filtering by either date gives the same
  // answer for these samples.
  SMSample heart(double value, double at) { return SMSample::quantity("HeartRate", value, "count/min", at, at); }

  // Members are destroyed in reverse order: db_ goes before root_, so the database is closed
  // before its temporary root is given up. Keep root_ declared first.
  platform::testing::TemporaryDeviceRoot root_{"health-db"};
  std::filesystem::path path_;
  std::unique_ptr<HDDatabase> db_;
};

// Two heart rates and one sleep sample go in together. The heart-rate queries must leave the sleep
// sample out, although its span from 500 to 3000 covers both of the others.
TEST_F(HDDatabaseTest, SamplesComeBackAsWrittenAndPredicatesNarrowThem) {
  SMSample a = heart(60, 1000);
  a.metadata["Context"] = "Resting";
  SMSample b = heart(90, 2000);
  SMSample sleep;
  sleep.uuid = Uuid::random();
  sleep.type = "SleepAnalysis";
  sleep.kind = SMSampleKind::Category;
  sleep.categoryValue = 1;
  sleep.startDate = 500;
  sleep.endDate = 3000;
  // The samples carry no source themselves; the writer named here is stamped on them, which the
  // check of the source below relies on.
  ASSERT_TRUE(db_->insert({a, b, sleep}, "com.orvek.writer").ok());

  auto all = db_->samples("HeartRate", {}, 0, HDDatabase::Sort::StartAscending);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].uuid, a.uuid);
  EXPECT_EQ((*all)[0].metadata.at("Context"), "Resting");
  EXPECT_EQ((*all)[0].source, "com.orvek.writer");

  struct Case {
    const char* name;
    SMPredicate predicate;
    std::size_t expected;
  };
  SMPredicate resting;
  resting.metadataKey = "Context";
  resting.metadataValue = "Resting";
  // These two hold quotes and an OR that would be true for every row if they were pasted into the
  // SQL text. Zero matches shows that source and metadata key are compared as plain values.
  SMPredicate hostile;
  hostile.source = "x' OR 1=1 --";
  SMPredicate hostileKey;
  hostileKey.metadataKey = "Context') OR ('1'='1";
  SMPredicate one;
  one.uuids = {b.uuid};
  // The range 1500 to 2500 holds b at 2000 and not a at 1000. A range that matches nothing must
  // answer an empty list and not an error, which the ASSERT in the loop checks.
  const Case cases[] = {{"range", SMPredicate::between(1500, 2500), 1},
                        {"metadata", resting, 1},
                        {"hostile source is a value", hostile, 0},
                        {"hostile metadata key is a value", hostileKey, 0},
                        {"uuid", one, 1},
                        {"empty range", SMPredicate::between(3000, 4000), 0}};
  for (const Case& c : cases) {
    auto found = db_->samples("HeartRate", c.predicate, 0, HDDatabase::Sort::StartAscending);
    ASSERT_TRUE(found.ok()) << c.name;
    EXPECT_EQ(found->size(), c.expected) << c.name;
  }
  // The stored category is 1. Since 1 differs from 2 the sample is taken; if the comparison were
  // lost and equality used, the count would be 0.
  SMPredicate notAwake;
  notAwake.categoryValue = 2;
  notAwake.categoryComparison = SMComparison::NotEqual;
  EXPECT_EQ(db_->samples("SleepAnalysis", notAwake, 0, HDDatabase::Sort::StartAscending)->size(), 1u);
}

// The new sample b stands before the stored a in the batch, so by the time the duplicate is met b
// may already be written. The whole batch has to be undone, not just cut short at the duplicate.
TEST_F(HDDatabaseTest, ABatchWithAStoredUuidStoresNothing) {
  SMSample a = heart(60, 1000);
  ASSERT_TRUE(db_->insert({a}, "t").ok());
  SMSample b = heart(70, 2000);
  auto again = db_->insert({b, a}, "t");
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(db_->samples("HeartRate", {}, 0, HDDatabase::Sort::StartAscending)->size(), 1u);
  // The failed batch must not use up an anchor either: one stored sample, anchor 1. A client that
  // pages by anchor therefore sees no trace of the attempt.
  EXPECT_EQ(db_->currentAnchor(), 1);
}

// Anchors are one rising count shared by additions and deletions. Five samples take 1 to 5, the
// first page of 3 ends at anchor 3, the next call starts after 3 and ends at 5, and the deletion
// takes 6.
TEST_F(HDDatabaseTest, AnchoredQueriesAnswerAdditionsAndTombstonesInOrderAndInPages) {
  std::vector<SMSample> batch;
  for (int i = 0; i < 5; ++i) batch.push_back(heart(60 + i, 1000 + i));
  ASSERT_TRUE(db_->insert(batch, "t").ok());
  auto first = db_->anchored("HeartRate", {}, 0, 3);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->added.size(), 3u);
  EXPECT_EQ(first->anchor, 3);
  // The anchor of one answer is passed back to get the next. A limit of 0 means no limit, so this
  // call answers both remaining samples.
  auto rest = db_->anchored("HeartRate", {}, first->anchor, 0);
  EXPECT_EQ(rest->added.size(), 2u);
  EXPECT_EQ(rest->anchor, 5);

  std::set<std::string> types;
  // The random UUID names nothing stored. It is neither counted nor an error, so the result is 1,
  // and the set receives the type of the sample that really went.
  ASSERT_EQ(*db_->remove({batch[1].uuid, Uuid::random()}, types), 1);
  EXPECT_EQ(types, std::set<std::string>{"HeartRate"});
  auto after = db_->anchored("HeartRate", {}, rest->anchor, 0);
  EXPECT_TRUE(after->added.empty());
  // The deleted sample was added at anchor 2, before the anchor asked from, so it comes back as a
  // tombstone alone and not as an addition.
  ASSERT_EQ(after->deleted.size(), 1u);
  EXPECT_EQ(after->deleted[0], batch[1].uuid);
  EXPECT_EQ(after->anchor, 6);
  // Nothing new: the same anchor, nothing answered.
  auto none = db_->anchored("HeartRate", {}, after->anchor, 0);
  EXPECT_TRUE(none->added.empty() && none->deleted.empty());
  EXPECT_EQ(none->anchor, 6);
}

TEST_F(HDDatabaseTest, DailyStatisticsFollowLocalDaysAcrossDaylightSaving) {
  // Hourly samples over three Berlin days around the spring change: 24, 23, 24 hours.
  const double start = kBerlinSpringDay - 86400;
  std::vector<SMSample> batch;
  // Seventy-one hourly samples, 24 + 23 + 24, fill the three local days exactly. The value changes
  // from 50 to 80 at the local midnight, so a sample put in the wrong day would change that day's
  // average or minimum as well as its count.
  for (double t = start; t < start + 71 * 3600; t += 3600) batch.push_back(heart(t < kBerlinSpringDay ? 50 : 80, t));
  ASSERT_TRUE(db_->insert(batch, "t").ok());
  auto days = db_->statisticsCollection("HeartRate", {}, kSMStatisticsAverage | kSMStatisticsMin | kSMStatisticsMax,
                                        start, {SMCalendarUnit::Day, 1}, "Europe/Berlin", start, start + 71 * 3600);
  ASSERT_TRUE(days.ok()) << days.error().description();
  ASSERT_EQ(days->size(), 3u);
  EXPECT_EQ((*days)[0].count, 24);
  EXPECT_EQ((*days)[1].count, 23);
  // With fixed steps of 86400 seconds the second interval would also start here, but it would end
  // an hour late and count 24 samples; the checks on its length and count tell the two apart.
  EXPECT_DOUBLE_EQ((*days)[1].startDate, kBerlinSpringDay);
  EXPECT_DOUBLE_EQ((*days)[1].endDate - (*days)[1].startDate, 23 * 3600);
  EXPECT_EQ((*days)[2].count, 24);
  EXPECT_DOUBLE_EQ(*(*days)[0].average, 50);
  EXPECT_DOUBLE_EQ(*(*days)[1].minimum, 80);
  // The sum was not among the options asked for, so it is absent and not 0.
  EXPECT_FALSE((*days)[1].sum.has_value());
  // Intervals without data are left out.
  auto sparse = db_->statisticsCollection("HeartRate", {}, kSMStatisticsSum, start - 5 * 86400,
                                          {SMCalendarUnit::Day, 1}, "Europe/Berlin", start - 5 * 86400, start + 86400);
  // The range covers six days, of which the first five hold nothing. The one interval answered is
  // the day of 24 samples at 50, a sum of 1200.
  ASSERT_EQ(sparse->size(), 1u);
  EXPECT_DOUBLE_EQ(*(*sparse)[0].sum, 50 * 24);
}

TEST_F(HDDatabaseTest, StatisticsInAUnitCountEverySampleConvertedAndRefuseOnesThatDoNotConvert) {
  // One person's heights as three scales wrote them: 180 cm, 1.70 m and 6 ft (1.8288 m).
  ASSERT_TRUE(db_->insert({SMSample::quantity("Height", 180, "cm", 1000, 1000),
                           SMSample::quantity("Height", 1.70, "m", 2000, 2000),
                           SMSample::quantity("Height", 6, "ft", 3000, 3000),
                           // Stored without a unit: no quantity, so in no unit's figures.
                           SMSample::quantity("Height", 0, "", 2500, 2500)},
                          "t")
                  .ok());
  // All four figures, for the cases that ask for everything. The sum is requested as well but has
  // no column in the table below.
  const std::int64_t all = kSMStatisticsAverage | kSMStatisticsMin | kSMStatisticsMax | kSMStatisticsSum;
  struct Case {
    const char* name;
    SMPredicate predicate;
    std::int64_t options;
    const char* unit;
    std::int64_t count;
    // An empty optional means that the figure must be absent, which is a different expectation
    // from a figure of 0.
    std::optional<double> average, minimum, maximum;
  };
  // In metres the three heights are 1.80, 1.70 and 1.8288, an average of about 1.776. The height
  // without a unit lies at 2500, inside the range 1500 to 3500, and is still left out, so the
  // narrowed case counts 2.
  const Case cases[] = {
      {"every unit read in metres", {}, all, "m", 3, (1.80 + 1.70 + 1.8288) / 3, 1.70, 1.8288},
      {"the same in centimetres", {}, all, "cm", 3, (180 + 170 + 182.88) / 3, 170, 182.88},
      {"the predicate narrows", SMPredicate::between(1500, 3500), all, "m", 2, (1.70 + 1.8288) / 2, 1.70, 1.8288},
      {"only the figures asked for", {}, kSMStatisticsAverage, "m", 3, (1.80 + 1.70 + 1.8288) / 3, {}, {}},
      {"no sample, no figures", SMPredicate::between(5000, 6000), all, "m", 0, {}, {}, {}},
  };
  for (const Case& c : cases) {
    auto found = db_->statistics("Height", c.predicate, c.options, c.unit);
    ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().description();
    EXPECT_EQ(found->count, c.count) << c.name;
    // Presence is compared first, and fatally, because the lines after it dereference the figure
    // whenever the case expects one.
    ASSERT_EQ(found->average.has_value(), c.average.has_value()) << c.name;
    if (c.average) {
      // A tolerance is used because the converted values and their average are rounded
      // floating-point results, which need not match the literal arithmetic bit for bit.
      EXPECT_NEAR(*found->average, *c.average, 1e-9) << c.name;
    }
    ASSERT_EQ(found->minimum.has_value(), c.minimum.has_value()) << c.name;
    if (c.minimum) {
      EXPECT_NEAR(*found->minimum, *c.minimum, 1e-9) << c.name;
    }
    ASSERT_EQ(found->maximum.has_value(), c.maximum.has_value()) << c.name;
    if (c.maximum) {
      EXPECT_NEAR(*found->maximum, *c.maximum, 1e-9) << c.name;
    }
  }
  // A unit of another dimension, asked for or stored, is an error and never a figure
  // that quietly leaves those samples out.
  auto wrongAsk = db_->statistics("Height", {}, all, "kg");
  ASSERT_FALSE(wrongAsk.ok());
  EXPECT_EQ(wrongAsk.error().code(), kSMHealthErrorInvalidArgument);
  // A count is no length, so this one row turns a query in metres, which answered before, into an
  // error. It differs from the row without a unit, which is skipped in silence.
  ASSERT_TRUE(db_->insert({SMSample::quantity("Height", 3, "count", 4000, 4000)}, "t").ok());
  auto wrongStored = db_->statistics("Height", {}, all, "m");
  ASSERT_FALSE(wrongStored.ok());
  EXPECT_EQ(wrongStored.error().code(), kSMHealthErrorInvalidArgument);
  // The plain statistics still answer the stored numbers as they are.
  EXPECT_EQ(db_->statistics("Height", {}, kSMStatisticsAverage)->count, 5);
}

TEST_F(HDDatabaseTest, PlainStatisticsLeaveQuantitiesWithoutAUnitOutOfTheFiguresExceptForStandHours) {
  // Two heart rates and one stored without a unit, which holds no quantity; stand hours are
  // stored without a unit on purpose, an idle hour as 0, and count as they are.
  const double day = 1800000000;
  // The heart rate at day + 90000 lies past day + 86400, so it belongs to the second interval and
  // is the sole sample there. The other five fall in the first.
  ASSERT_TRUE(db_->insert({SMSample::quantity("HeartRate", 60, "count/min", day + 100, day + 100),
                           SMSample::quantity("HeartRate", 80, "count/min", day + 200, day + 200),
                           SMSample::quantity("HeartRate", 0, "", day + 300, day + 300),
                           SMSample::quantity("HeartRate", 0, "", day + 90000, day + 90000),
                           SMSample::quantity(kSMStandHourType, 1, "", day + 100, day + 3700),
                           SMSample::quantity(kSMStandHourType, 0, "", day + 3700, day + 7300)},
                          "t")
                  .ok());
  const std::int64_t all = kSMStatisticsAverage | kSMStatisticsMin | kSMStatisticsMax | kSMStatisticsSum;
  struct Case {
    const char* type;
    std::int64_t count;
    std::optional<double> average, minimum, maximum;
    double sum;
  };
  // The heart rate stored without a unit is counted, giving 3, yet the figures come from 60 and 80
  // alone: average 70 and minimum 60, where taking it as 0 would give about 46.7 and 0. For stand
  // hours the 0 is a real value, so 1 and 0 average 0.5.
  const Case cases[] = {
      {"HeartRate", 3, 70, 60, 80, 140},
      {kSMStandHourType, 2, 0.5, 0, 1, 1},
  };
  // One check serves both the plain statistics and the daily collection, so the two ways of
  // computing must agree. Exact equality works because 70, 140 and 0.5 are represented exactly as
  // doubles.
  auto check = [](const char* what, const SMStatistics& got, const Case& c) {
    EXPECT_EQ(got.count, c.count) << what;
    EXPECT_EQ(got.average, c.average) << what;
    EXPECT_EQ(got.minimum, c.minimum) << what;
    EXPECT_EQ(got.maximum, c.maximum) << what;
    // The expected sum is wrapped in an optional so that an absent sum fails the comparison
    // instead of being read as a number.
    EXPECT_EQ(got.sum, std::optional<double>(c.sum)) << what;
  };
  for (const Case& c : cases) {
    auto plain = db_->statistics(c.type, SMPredicate::between(day, day + 86400), all);
    ASSERT_TRUE(plain.ok()) << c.type;
    check(c.type, *plain, c);
    // The anchor is 08:00 UTC, not midnight. Intervals are counted from it, so this one spans day
    // to day + 86400, the same samples as the predicate above.
    auto days = db_->statisticsCollection(c.type, {}, all, day, {SMCalendarUnit::Day, 1}, "UTC", day, day + 86400);
    ASSERT_TRUE(days.ok()) << c.type;
    ASSERT_EQ(days->size(), 1u) << c.type;
    check(c.type, (*days)[0], c);
  }
  // A day holding only a quantity without a unit is counted with no figures at all.
  auto next = db_->statisticsCollection("HeartRate", {}, all, day, {SMCalendarUnit::Day, 1}, "UTC", day + 86400, day + 2 * 86400);
  ASSERT_TRUE(next.ok());
  // The interval is answered although it has no average, minimum or maximum: a stored sample is
  // enough to keep it, while an interval without samples would be left out.
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ((*next)[0].count, 1);
  EXPECT_FALSE((*next)[0].average || (*next)[0].minimum || (*next)[0].maximum);
  auto alone = db_->statistics("HeartRate", SMPredicate::between(day + 86400, day + 2 * 86400), all);
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(alone->count, 1);
  EXPECT_FALSE(alone->average || alone->minimum || alone->maximum);
}

TEST_F(HDDatabaseTest, MonthBoundariesAreCountedFromTheAnchor) {
  // 2027-01-31T00:00Z: the next boundaries are the last days of the following months, not
  // a drift of 31 days at a time.
  const double jan31 = 1801353600;
  // Eighty days from the anchor reach 21 April. The boundaries inside are 31 January, 28 February
  // and 31 March; the fourth, 30 April, lies 89 days on, past the end, so the last interval is
  // closed as well.
  auto bounds = calendarBoundaries(jan31, {SMCalendarUnit::Month, 1}, "UTC", jan31, jan31 + 80 * 86400.0);
  ASSERT_GE(bounds.size(), 4u);
  EXPECT_DOUBLE_EQ(bounds[1] - bounds[0], 28 * 86400.0);  // to 2027-02-28
  // Stepping on from 28 February would give 28 March, 56 days. Counting two months from the anchor
  // gives 31 March, 59 days.
  EXPECT_DOUBLE_EQ(bounds[2] - bounds[0], 59 * 86400.0);  // to 2027-03-31
  // An interval of zero days would never move forward, so the answer is an empty list and the call
  // still ends.
  EXPECT_TRUE(calendarBoundaries(jan31, {SMCalendarUnit::Day, 0}, "UTC", jan31, jan31 + 10).empty());
}

TEST_F(HDDatabaseTest, ValuesKeepPropertyListsAndAuthorizationDefaultsToNone) {
  // A dictionary holding an array of integers checks that nested values and their kinds come back
  // equal, not merely a single scalar.
  Dictionary favourites{{"FavoriteDataUnits", Value(Array{Value(86), Value(8)})}};
  ASSERT_TRUE(db_->setValue("defaults", "k", Value(favourites)));
  EXPECT_EQ(*db_->value("defaults", "k"), Value(favourites));
  // Storing a null value makes the key read as null. The read itself still succeeds, so a caller
  // has to look at the value and not at the result's success.
  ASSERT_TRUE(db_->setValue("defaults", "k", Value()));
  EXPECT_TRUE(db_->value("defaults", "k")->isNull());
  // The first argument is not free text: "defaults" is accepted and "samples" refused, so this
  // call gives no way to write over the samples.
  EXPECT_FALSE(db_->setValue("samples", "k", Value(1)));
  // An app the store has no record of may neither read nor write; the missing record is an
  // ordinary answer and not an error.
  EXPECT_FALSE(db_->authorization("com.orvek.other", "HeartRate").read);
  ASSERT_TRUE(db_->setAuthorization("com.orvek.other", "HeartRate", {true, false}));
  EXPECT_TRUE(db_->authorization("com.orvek.other", "HeartRate").read);
  // Read and write are kept apart: granting the first leaves the second off.
  EXPECT_FALSE(db_->authorization("com.orvek.other", "HeartRate").write);
}

// The privacy settings' list: what each app may do and what it asked for, which a grant
// taken back leaves standing, so the switch stays offered (off).
TEST_F(HDDatabaseTest, AuthorizationsByAppKeepWhatWasAskedForAfterAGrantIsTakenBack) {
  // What is asked for here, both for steps and read alone for heart rate, is the record that the
  // two calls after it must leave standing while they lower the grants.
  ASSERT_TRUE(db_->setAuthorizations("com.example.Tallyo", {{"StepCount", {true, true}}, {"HeartRate", {true, false}}}));
  ASSERT_TRUE(db_->setAuthorization("com.example.Tallyo", "StepCount", {false, true}));
  ASSERT_TRUE(db_->setAuthorization("com.example.Tallyo", "HeartRate", {false, false}));
  ASSERT_TRUE(db_->setAuthorization("com.example.Brisk", "BodyMass", {false, true}));
  // A record from before requests were kept: what it grants counts as asked for.
  ASSERT_TRUE(db_->setAuthorization("com.example.Older", "StepCount", {true, false}));
  // A second connection edits the file while db_ stays open, because the state wanted here, a
  // grant with no request beside it, is one that setAuthorization does not leave behind.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "DELETE FROM authorization_requests WHERE app = 'com.example.Older'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  auto found = db_->authorizationsByApp();
  ASSERT_TRUE(found.ok()) << found.error().description();
  using R = HDDatabase::AuthorizationRecord;
  // Grant and request are compared flag by flag, four in all, so a request that followed its grant
  // down would be seen.
  auto same = [](const R& a, const R& b) {
    return a.granted.read == b.granted.read && a.granted.write == b.granted.write &&
           a.requested.read == b.requested.read && a.requested.write == b.requested.write;
  };
  const struct {
    const char* app;
    const char* type;
    // The first pair is what is granted, the second what was asked for. Tallyo's steps read
    // {false, true} and {true, true}: the read grant is gone but its request remains.
    R expected;
  } cases[] = {
      {"com.example.Tallyo", "StepCount", {{false, true}, {true, true}}},
      {"com.example.Tallyo", "HeartRate", {{false, false}, {true, false}}},
      {"com.example.Brisk", "BodyMass", {{false, true}, {false, true}}},
      {"com.example.Older", "StepCount", {{true, false}, {true, false}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(found->count(c.app) && found->at(c.app).count(c.type)) << c.app << " " << c.type;
    EXPECT_TRUE(same(found->at(c.app).at(c.type), c.expected)) << c.app << " " << c.type;
  }
  // The loop proves that the expected entries are there; these two sizes prove that there are no
  // others.
  EXPECT_EQ(found->size(), 3u);
  EXPECT_EQ(found->at("com.example.Tallyo").size(), 2u);
}

// A file that cannot be examined yields 07777, which no masked mode can equal, so a missing file
// fails a comparison with 0600 instead of passing unnoticed.
mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 07777;
}

TEST_F(HDDatabaseTest, ADamagedDatabaseIsSetAsideOnceWithItsReasonAndAFreshOneKeepsWhatComesAfter) {
  std::vector<SMSample> batch;
  for (int i = 0; i < 2000; ++i) batch.push_back(heart(60, 1000 + i));
  ASSERT_TRUE(db_->insert(batch, "t").ok());
  // The store is closed before its log is folded into the main file, so that copying this one file
  // takes all 2000 samples along.
  db_.reset();
  platform::health::testing::foldLogIntoFile(path_);
  const std::filesystem::path good = path_.string() + ".good";
  std::filesystem::copy_file(path_, good);
  for (const platform::health::testing::StoreDamage& d : platform::health::testing::storeDamages()) {
    // What the round before left behind, its set-aside copy and notice included, is cleared first.
    // Otherwise the name ending in .damaged would be taken already and the checks below would meet
    // the old round's files.
    for (const auto& e : std::filesystem::directory_iterator(path_.parent_path()))
      if (e.path() != good) std::filesystem::remove(e.path());
    std::filesystem::copy_file(good, path_);
    d.apply(path_);
    // The bytes are read before the open, since the open moves the damaged file away and puts a
    // new one at this path.
    const auto damagedBytes = files::readFile(path_);
    ASSERT_TRUE(damagedBytes.ok());

    auto opened = HDDatabase::open(path_);
    // Damage does not make the open fail. The caller gets a working, empty store and learns of the
    // loss from the notice alone.
    ASSERT_TRUE(opened.ok()) << d.name << ": " << opened.error().description();
    // The damaged bytes are kept as they were, under their own name, with the reason.
    const std::filesystem::path aside = path_.string() + ".damaged";
    auto asideBytes = files::readFile(aside);
    ASSERT_TRUE(asideBytes.ok()) << d.name;
    EXPECT_EQ(*asideBytes, *damagedBytes) << d.name;
    // This call looks at the notice without using it up; the take at the end of the round still
    // finds it.
    auto notice = files::damagedDatabaseNotice(path_);
    ASSERT_TRUE(notice) << d.name;
    EXPECT_EQ(notice->setAsideAt, aside) << d.name;
    EXPECT_NE(notice->reason.find("did not read"), std::string::npos) << d.name << ": " << notice->reason;
    // Nothing of the damaged file is answered; what is written now is kept, after a reopen too.
    EXPECT_TRUE((*opened)->samples("HeartRate", {}, 0, HDDatabase::Sort::StartAscending)->empty()) << d.name;
    const SMSample after = heart(72, 5000);
    ASSERT_TRUE((*opened)->insert({after}, "t").ok()) << d.name;
    // This resets the database pointer inside the result, which closes the store. The reopen then
    // has to read the new sample back from disk.
    opened->reset();
    auto reopened = HDDatabase::open(path_);
    ASSERT_TRUE(reopened.ok()) << d.name;
    auto kept = (*reopened)->samples("HeartRate", {}, 0, HDDatabase::Sort::StartAscending);
    ASSERT_TRUE(kept.ok()) << d.name;
    // One sample, the new one: neither the 2000 old ones nor a second fresh store may turn up
    // after the reopen.
    ASSERT_EQ(kept->size(), 1u) << d.name;
    EXPECT_EQ(kept->at(0).uuid, after.uuid) << d.name;
    // Set aside once: the reopen moved nothing more, and the notice is told once.
    EXPECT_FALSE(std::filesystem::exists(path_.string() + ".damaged-1")) << d.name;
    EXPECT_TRUE(files::takeDamagedDatabaseNotice(path_)) << d.name;
    // Taking the notice removes it, so the second take finds none and a user would be told of the
    // loss one time.
    EXPECT_FALSE(files::takeDamagedDatabaseNotice(path_)) << d.name;
  }
}

// The store's folder and files are its user's only, an older store's wider ones narrowed.
TEST_F(HDDatabaseTest, TheStoresFolderAndFilesAreItsUsersOnly) {
  // A write comes first so that SQLite's -wal and -shm companions exist; the loop below fails for
  // a file that is not there.
  ASSERT_TRUE(db_->insert({heart(60, 1000)}, "t").ok());
  EXPECT_EQ(modeOf(path_.parent_path()), 0700u);
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_EQ(modeOf(path_.string() + suffix), 0600u) << suffix;
  db_.reset();
  // The modes are widened with the store closed, to stand for an older one. Closing may have
  // removed the two companions, in which case the chmod for them does nothing.
  for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((path_.string() + suffix).c_str(), 0644);
  ::chmod(path_.parent_path().c_str(), 0755);
  auto reopened = HDDatabase::open(path_);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(modeOf(path_.parent_path()), 0700u);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // After a reopen the companions need not exist yet, so they are checked only when present.
    if (std::filesystem::exists(path_.string() + suffix)) {
      EXPECT_EQ(modeOf(path_.string() + suffix), 0600u) << suffix;
    }
  }
  // A damaged store's copy and its notice are as private.
  reopened->reset();
  // Eight thousand bytes of x have no SQLite header, so the next open takes the damage path. The
  // file is made readable to others first, to show that the copy set aside is narrowed too.
  std::ofstream(path_, std::ios::trunc) << std::string(8192, 'x');
  ::chmod(path_.c_str(), 0644);
  // The opened store is a temporary and is closed at the end of this statement; the modes are then
  // read from files at rest.
  ASSERT_TRUE(HDDatabase::open(path_).ok());
  EXPECT_EQ(modeOf(path_), 0600u);
  EXPECT_EQ(modeOf(path_.string() + ".damaged"), 0600u);
  // This third file holds the notice. It needs the same privacy because it tells about the store.
  EXPECT_EQ(modeOf(path_.string() + ".set-aside"), 0600u);
}

}  // namespace

namespace {

// Newest first by end date, a page of `limit` after the keyset of the page before.
std::vector<SMSample> pageAfter(HDDatabase& db, const std::vector<SMSample>& before, std::int64_t limit) {
  // With no page before, the predicate stays empty and the newest samples are answered. The loop
  // in the test stops at the first empty page, so it never starts over by passing one in.
  SMPredicate p;
  if (!before.empty()) {
    // Both halves of the key are needed. The date alone would either skip the rest of the samples
    // ending at that instant or list them again; the anchor tells them apart.
    p.afterEndDate = before.back().endDate;
    p.afterAnchor = before.back().anchor;
  }
  // The sort has to be the one the key was taken from, end date and then anchor, both falling;
  // with another order the last sample of a page would not mark where the next begins.
  auto page = db.samples("HeartRate", p, limit, HDDatabase::Sort::EndDescending);
  EXPECT_TRUE(page.ok());
  // A failed query answers an empty page, which ends the caller's loop instead of repeating the
  // same request for ever.
  return page.ok() ? *page : std::vector<SMSample>{};
}

}  // namespace

TEST_F(HDDatabaseTest, KeysetPagesNeitherRepeatNorLoseSamplesEndingTogether) {
  // Five samples end at the same instant across the boundary of the first page of three.
  std::vector<SMSample> written;
  // These take anchors 1 to 5, the next two 6 and 7. The pages are then 6, 5, 4, next 3, 2, 1, and
  // last 7. Anchor 7 is higher than 4 but ends earlier, so anchors may be compared only between
  // equal end dates.
  for (int i = 0; i < 5; ++i) written.push_back(heart(60 + i, 5000));
  written.push_back(heart(50, 9000));
  written.push_back(heart(55, 1000));
  ASSERT_TRUE(db_->insert(written, "w").ok());
  std::vector<SMSample> all, page;
  while (!(page = pageAfter(*db_, page, 3)).empty()) all.insert(all.end(), page.begin(), page.end());
  ASSERT_EQ(all.size(), written.size());
  std::set<Uuid> seen;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_TRUE(seen.insert(all[i].uuid).second) << "listed twice at " << i;
    if (i) {
      // Neighbours must fall strictly, by end date or, where that is equal, by anchor. This also
      // holds across the seams between pages.
      EXPECT_TRUE(all[i - 1].endDate > all[i].endDate ||
                  (all[i - 1].endDate == all[i].endDate && all[i - 1].anchor > all[i].anchor));
    }
  }
  EXPECT_EQ(all.front().value, 50);
  EXPECT_EQ(all.back().value, 55);
  // A keyset anchor without its date does not read.
  Dictionary lone{{"afterAnchor", Value(std::int64_t{3})}};
  EXPECT_FALSE(SMPredicate::fromDictionary(lone));
  SMPredicate p;
  p.afterEndDate = 5000;
  p.afterAnchor = 4;
  // The pair survives the trip through a dictionary, so a client can ask for the next page over
  // the bus with the same key.
  EXPECT_EQ(SMPredicate::fromDictionary(p.toDictionary())->afterAnchor, std::optional<std::int64_t>(4));
}

TEST_F(HDDatabaseTest, TypeWideDeletionTakesOnlyWhatThePredicateTakesAndLeavesTombstones) {
  SMSample early = heart(60, 1000), late = heart(70, 9000);
  SMSample steps = SMSample::quantity("StepCount", 10, "count", 1000, 1000);
  ASSERT_TRUE(db_->insert({early, late, steps}, "w").ok());
  // The anchor is taken before the deletion, so the anchored query further down answers what the
  // deletion did and none of the three additions.
  const std::int64_t anchor = db_->currentAnchor();
  std::set<std::string> types;
  // The range 0 to 5000 takes the early heart rate. The steps at the same instant stay, because
  // their type is not in the list.
  auto removed = db_->removeMatching({"HeartRate"}, SMPredicate::between(0, 5000), types);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 1);
  EXPECT_EQ(types, std::set<std::string>{"HeartRate"});
  auto left = db_->samples("HeartRate", {}, 0, HDDatabase::Sort::StartAscending);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].uuid, late.uuid);
  auto changes = db_->anchored("HeartRate", {}, anchor, 0);
  ASSERT_TRUE(changes.ok());
  EXPECT_EQ(changes->deleted, std::vector<Uuid>{early.uuid});
  // Every type at once; a type with nothing to delete is no error.
  types.clear();
  // An empty predicate takes everything of the types listed. The late heart rate and the steps are
  // what remains, so 2 go; body mass has no samples and adds 0.
  removed = db_->removeMatching({"HeartRate", "StepCount", "BodyMass"}, {}, types);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 2);
  EXPECT_TRUE(db_->samples("StepCount", {}, 0, HDDatabase::Sort::StartAscending)->empty());
}

TEST_F(HDDatabaseTest, LatestSamplesAreEachTypesNewestStartingInTheDay) {
  // 1800000000 is 08:00 UTC, so taking off eight hours gives midnight at the start of that day.
  const double day = 1800000000 - 8 * 3600;
  SMSample yesterday = heart(50, day - 60), morning = heart(61, day + 3600), noon = heart(72, day + 12 * 3600);
  SMSample tie = heart(73, day + 12 * 3600);  // written after noon: the later anchor wins
  SMSample steps = SMSample::quantity("StepCount", 300, "count", day + 7200, day + 9000);
  // This sample starts exactly at the end of the range and must not count: the end is exclusive,
  // so a sample at midnight belongs to the next day alone.
  SMSample tomorrow = SMSample::quantity("StepCount", 1, "count", day + 86400, day + 86400);
  ASSERT_TRUE(db_->insert({yesterday, morning, noon, tie, steps, tomorrow}, "w").ok());
  auto latest = db_->latestSamples(day, day + 86400);
  ASSERT_TRUE(latest.ok());
  ASSERT_EQ(latest->size(), 2u);
  // The answers come with heart rate before steps. Noon and tie start together, and the one
  // written later is chosen, which keeps the answer the same from call to call.
  EXPECT_EQ((*latest)[0].uuid, tie.uuid);
  EXPECT_EQ((*latest)[1].uuid, steps.uuid);
  // Days without samples answer an empty list, with no entry for types that have data on other
  // days.
  EXPECT_TRUE(db_->latestSamples(day - 5 * 86400, day - 4 * 86400)->empty());
}

namespace {

TEST_F(HDDatabaseTest, ANewSourceIsToldOnceAndADatabaseMadeBeforeTheSourceListGetsItsSourcesFromWhatItHolds) {
  ASSERT_TRUE(db_->insert({heart(60, 1000)}, "com.orvek.writer").ok());
  // Taking the change also clears it, so each check here covers just what happened since the take
  // before.
  EXPECT_TRUE(db_->takeSourceListChange());
  EXPECT_FALSE(db_->takeSourceListChange()) << "told once";
  ASSERT_TRUE(db_->insert({heart(61, 1100)}, "com.orvek.writer").ok());
  EXPECT_FALSE(db_->takeSourceListChange()) << "a known writer changes no list";
  ASSERT_TRUE(db_->setAuthorization("com.example.asker", "HeartRate", {true, false}).ok());
  // An app becomes a source by asking for access, before it has written a sample; its second
  // request, for steps, adds nothing new to the list.
  EXPECT_TRUE(db_->takeSourceListChange());
  ASSERT_TRUE(db_->setAuthorization("com.example.asker", "StepCount", {true, true}).ok());
  EXPECT_FALSE(db_->takeSourceListChange());

  // A file of a store that kept no list of its sources: its samples and requests tell them,
  // and everything it held still reads.
  db_.reset();
  {
    // The database was closed first, so the missing table is met at the next open, which is where
    // the list is rebuilt.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE sources", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  auto opened = HDDatabase::open(path_);
  ASSERT_TRUE(opened.ok()) << opened.error().description();
  db_ = std::move(*opened);
  auto known = db_->knownSources();
  ASSERT_TRUE(known.ok());
  // The asker has no samples and can come only from its authorization record; the writer comes
  // from its samples. The names are answered in alphabetical order.
  EXPECT_EQ(*known, (std::vector<std::string>{"com.example.asker", "com.orvek.writer"}));
  auto samples = db_->samples("HeartRate", {}, 0, HDDatabase::Sort::StartAscending);
  ASSERT_TRUE(samples.ok());
  EXPECT_EQ(samples->size(), 2u);
  ASSERT_TRUE(db_->insert({heart(62, 1200)}, "com.orvek.writer").ok());
  // Two things are shown at once: the writer counts as known after the rebuild, and the rebuild
  // itself left no change waiting to be told.
  EXPECT_FALSE(db_->takeSourceListChange());
  ASSERT_TRUE(db_->insert({heart(63, 1300)}, "com.orvek.other").ok());
  EXPECT_TRUE(db_->takeSourceListChange());
}

}  // namespace

namespace {

TEST_F(HDDatabaseTest, ADeletionThatLeavesAWriterWithoutSamplesIsToldAndOneThatLeavesSomeIsNot) {
  ASSERT_TRUE(db_->insert({heart(60, 1000), heart(61, 1100)}, "com.orvek.writer").ok());
  ASSERT_TRUE(db_->insert({heart(70, 1200)}, "com.orvek.other").ok());
  (void)db_->takeSourceListChange();
  std::set<std::string> types;
  SMPredicate fromWriter;
  // The same predicate serves the lookup, the deletion and the repeat that finds nothing, so the
  // other writer's sample stays out of all three.
  fromWriter.source = "com.orvek.writer";
  auto first = db_->samples("HeartRate", fromWriter, 1, HDDatabase::Sort::StartAscending);
  ASSERT_TRUE(first.ok() && first->size() == 1u);
  // One of the writer's two samples goes. The change left by the inserts was taken just before, so
  // a change seen now could come from this deletion alone.
  ASSERT_TRUE(db_->remove({first->front().uuid}, types).ok());
  EXPECT_FALSE(db_->takeSourceListChange()) << "the writer still has a sample";
  auto gone = db_->removeMatching({"HeartRate"}, fromWriter, types);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone, 1);
  // The last sample of the writer is gone, so the list of sources with data is different, and that
  // is told as a new writer would be.
  EXPECT_TRUE(db_->takeSourceListChange());
  EXPECT_FALSE(db_->takeSourceListChange()) << "told once";
  // A deletion that finds nothing, and one the store refuses, tell nothing.
  ASSERT_TRUE(db_->removeMatching({"HeartRate"}, fromWriter, types).ok());
  EXPECT_FALSE(db_->takeSourceListChange());
  std::set<std::string> all;
  // Everything is removed without naming types or a predicate; the other writer had one sample
  // left, so this too leaves a writer without any.
  ASSERT_TRUE(db_->obliterate(all).ok());
  EXPECT_TRUE(db_->takeSourceListChange()) << "the other writer went with every sample";
}

}  // namespace

namespace {

TEST_F(HDDatabaseTest, EachDeviceOfASourceIsListedWithItsMakerModelAndIdentifierAndAPredicateTakesItsSamplesAlone) {
  // The device name is a field of the sample, while maker, model and local identifier travel as
  // metadata. The model is the same for all, so it cannot be what separates two devices.
  const auto fromDevice = [&](double value, double at, const std::string& name, const std::string& maker, const std::string& local) {
    SMSample s = heart(value, at);
    s.device = name;
    s.metadata[kSMMetadataKeyDeviceManufacturer] = maker;
    s.metadata[kSMMetadataKeyDeviceModel] = "M1";
    s.metadata[kSMMetadataKeyDeviceLocalIdentifier] = local;
    return s;
  };
  // Two devices of one name and identifier told apart by their maker, and one sample with
  // no device at all.
  ASSERT_TRUE(db_->insert({fromDevice(60, 1000, "Band", "Corvane", "dev-1"), fromDevice(61, 1100, "Band", "Corvane", "dev-1"),
                           fromDevice(62, 1200, "Band", "Lintry", "dev-1"), heart(63, 1300)},
                          "com.orvek.writer")
                  .ok());
  auto listed = db_->sampleSources();
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> lines;
  // Each entry becomes one line of text with its number of heart rates last, so a single
  // comparison covers fields, counts and order. The lookup by type throws if the entry has no
  // heart rates.
  for (const auto& e : *listed)
    lines.push_back(e.device + "|" + e.manufacturer + "|" + e.model + "|" + e.localIdentifier + "|" +
                    std::to_string(e.types.at("HeartRate")));
  // The sample without a device gets an entry of its own with empty fields, and it sorts first.
  // The two Corvane samples share an entry with a count of 2, while the Lintry one, alike in all
  // but its maker, stands apart.
  EXPECT_EQ(lines, (std::vector<std::string>{"||||1", "Band|Corvane|M1|dev-1|2", "Band|Lintry|M1|dev-1|1"}));

  // Name and identifier are given but no maker, so the predicate takes both bands: 2 + 1 = 3. A
  // predicate has room for one metadata pair, which here goes to the identifier.
  SMPredicate band;
  band.device = "Band";
  band.metadataKey = kSMMetadataKeyDeviceLocalIdentifier;
  band.metadataValue = "dev-1";
  auto taken = db_->samples("HeartRate", band, 0, HDDatabase::Sort::StartAscending);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->size(), 3u);
  // The device narrows on the bus as well; a device that is not a text is refused.
  auto again = SMPredicate::fromDictionary(band.toDictionary());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->device, "Band");
  // A number where the device name belongs makes the whole predicate unreadable. Dropping just
  // that part would leave a wider predicate, which matters when it is used to delete.
  EXPECT_FALSE(SMPredicate::fromDictionary(Dictionary{{"device", Value(std::int64_t{3})}}));
  std::set<std::string> types;
  auto removed = db_->removeMatching({"HeartRate"}, band, types);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 3);
  // The sample without a device is the one left; a predicate that names a device does not match
  // samples that have none.
  EXPECT_EQ(db_->samples("HeartRate", {}, 0, HDDatabase::Sort::StartAscending)->size(), 1u);
}

}  // namespace
