// The heart and sleep rooms' figures: each context's heart-rate range over an interval,
// the nights of sleep with their in-bed and asleep time, and who may ask for them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/health/SMHealthRooms.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/service/HDDatabase.h"
#include "platform/health/service/HDServer.h"

using namespace platform;
using namespace platform::health;

namespace health_rooms {
namespace {

constexpr double kDay = 1799971200;  // 2027-01-15T00:00Z
constexpr double kHour = 3600;

// Start and end are the same moment, so whether a reading falls inside an interval depends on that
// one moment alone.
SMSample reading(const char* type, double value, double at) { return SMSample::quantity(type, value, "count/min", at, at); }

// Fills a sample field by field for the types that carry no quantity. Only the workout type gets
// the Workout kind; every other type passed here becomes a Category sample. The device stays empty
// unless a test needs to tell a wrist session from a phone one.
SMSample session(const char* type, double start, double end, const std::string& device = "") {
  SMSample s;
  s.uuid = Uuid::random();
  s.type = type;
  s.kind = std::string(type) == kSMWorkoutType ? SMSampleKind::Workout : SMSampleKind::Category;
  s.startDate = start;
  s.endDate = end;
  s.device = device;
  return s;
}

// A sleep period is a category sample whose value says which state it records, so the same span
// can be stored as in bed, asleep or awake.
SMSample sleep(std::int64_t value, double start, double end) {
  SMSample s = session(kSMSleepAnalysisType, start, end);
  s.categoryValue = value;
  return s;
}

class HealthRoomsTest : public ::testing::Test {
 protected:
  // Runs before each test on a fresh fixture, so no test sees another's samples. A failed
  // assertion here keeps the test body from running with a null db_.
  void SetUp() override {
    auto opened = HDDatabase::open(root_.path() / "healthdb.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error().description();
    db_ = std::move(*opened);
  }
  // Declared before db_ so that it is destroyed after it: the database is closed before its
  // directory's owner goes away.
  platform::testing::TemporaryDeviceRoot root_{"health-rooms"};
  std::unique_ptr<HDDatabase> db_;
};

// Empty min and max mean that there were no readings, which is different from a reading of 0.
struct Range {
  std::optional<double> min, max;
  std::int64_t count;
};

TEST_F(HealthRoomsTest, EachContextTakesOnlyTheReadingsOfItsKindInTheInterval) {
  const double d = kDay;
  // Eight heart-rate readings carry a unit. The interval includes its start but not its end, so 40
  // (a second before) and 199 (exactly at 24 h) drop out, leaving 62, 131, 158, 170, 64 and 90.
  ASSERT_TRUE(db_->insert(
                     {
                         // Plain readings, one before the interval and one at its very end.
                         reading(kSMHeartRateType, 40, d - 1), reading(kSMHeartRateType, 62, d + kHour),
                         reading(kSMHeartRateType, 199, d + 24 * kHour),
                         // A wrist workout with two readings inside, one a second after it.
                         session(kSMWorkoutType, d + 6 * kHour, d + 7 * kHour, "Wrist1,1"),
                         reading(kSMHeartRateType, 131, d + 6 * kHour), reading(kSMHeartRateType, 158, d + 7 * kHour),
                         reading(kSMHeartRateType, 170, d + 7 * kHour + 1),
                         // Breathing: the wrist's session counts, the phone's does not.
                         session(kSMMindfulSessionType, d + 8 * kHour, d + 8 * kHour + 600, "Wrist1,1"),
                         reading(kSMHeartRateType, 64, d + 8 * kHour + 300),
                         session(kSMMindfulSessionType, d + 9 * kHour, d + 9 * kHour + 600, "Phone"),
                         reading(kSMHeartRateType, 90, d + 9 * kHour + 300),
                         reading(kSMRestingHeartRateType, 58, d + 5 * kHour),
                         reading(kSMWalkingHeartRateAverageType, 104, d + 10 * kHour),
                         reading(kSMWalkingHeartRateAverageType, 104, d + 11 * kHour),
                         // Readings stored without a unit hold no quantity, in the day and in the workout.
                         SMSample::quantity(kSMHeartRateType, 0, "", d + 2 * kHour, d + 2 * kHour),
                         SMSample::quantity(kSMHeartRateType, 0, "", d + 6 * kHour + 60, d + 6 * kHour + 60),
                     },
                     "com.orvek.writer")
                  .ok());
  // The last argument lists the contexts to withhold; empty here, so all of them get their
  // figures.
  auto found = db_->heartRateContexts(d, d + 24 * kHour, {});
  ASSERT_TRUE(found.ok()) << found.error().description();
  // The position in this array is the context number. A workout keeps a reading at its very end
  // (158 at 7 h) though the day does not, and 170 one second later is out. Were the reading
  // without a unit counted, the workout's minimum would be 0 and its count 3.
  const Range expected[] = {
      {62, 170, 6},  // every reading of the day
      {64, 64, 1},   // the wrist's breathing session only
      {131, 158, 2}, // inside the workout, its end included
      {104, 104, 2}, {58, 58, 1},
      {std::nullopt, std::nullopt, 0},  // no discordance events: no figures, not 0
  };
  // Fatal, because the loop below indexes up to 5.
  ASSERT_EQ(found->size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const auto& r = (*found)[k];
    EXPECT_EQ(r.context, static_cast<std::int64_t>(k));
    EXPECT_EQ(r.statistics.minimum, expected[k].min);
    EXPECT_EQ(r.statistics.maximum, expected[k].max);
    EXPECT_EQ(r.statistics.count, expected[k].count);
    EXPECT_EQ(r.statistics.startDate, d);
    // The round trip also covers context 5, whose missing minimum and maximum must come back as
    // missing.
    auto back = SMHeartRateContextResult::fromDictionary(r.toDictionary());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
  }
  // A kind the caller may not read is answered, without figures.
  auto hidden = db_->heartRateContexts(d, d + 24 * kHour, {0, 2});
  ASSERT_TRUE(hidden.ok());
  EXPECT_FALSE((*hidden)[0].statistics.minimum);
  EXPECT_FALSE((*hidden)[2].statistics.maximum);
  // Withheld contexts keep their places, so resting heart rate is still at index 4 and keeps its
  // value.
  EXPECT_EQ((*hidden)[4].statistics.minimum, 58);
  // An interval of zero length is an error rather than an empty answer.
  EXPECT_FALSE(db_->heartRateContexts(d, d, {}).ok());
}

TEST_F(HealthRoomsTest, NightsCountOverlappingSourcesOnceAndTurnAtSixInTheEvening) {
  const double evening = kDay - 6 * kHour;  // 2027-01-14T18:00Z
  ASSERT_TRUE(db_->insert(
                     {
                         sleep(kSMSleepInBed, kDay - 80 * 60, kDay + 6 * kHour),   // 22:40 to 06:00
                         sleep(kSMSleepInBed, kDay - 60 * 60, kDay + 6.5 * kHour), // another source, 23:00 to 06:30
                         sleep(kSMSleepAsleep, kDay - 30 * 60, kDay + 6 * kHour),  // 23:30 to 06:00
                         sleep(2, kDay + 3 * kHour, kDay + 3.25 * kHour),          // awake: neither
                         // A nap across the 18:00 turn: 17:00 to 19:00 next evening.
                         sleep(kSMSleepAsleep, kDay + 17 * kHour, kDay + 19 * kHour),
                     },
                     "com.orvek.writer")
                  .ok());
  std::vector<double> bounds;
  // Four bounds, each 18:00 and a day apart, delimit three nights: those starting on the 13th,
  // 14th and 15th.
  for (int i = -1; i < 3; ++i) bounds.push_back(evening + i * 24 * kHour);
  auto nights = db_->sleepNights(bounds);
  ASSERT_TRUE(nights.ok()) << nights.error().description();
  // The night before holds nothing and is left out.
  ASSERT_EQ(nights->size(), 2u);
  const auto& n = (*nights)[0];
  EXPECT_EQ(n.start, evening);
  // The two sources overlap, so their union runs from 22:40 to 06:30, 7 h 50 min. Adding them up
  // would give 14 h 50 min.
  EXPECT_EQ(n.inBed, 80 * 60 + 6.5 * kHour);
  EXPECT_EQ(n.asleep, 30 * 60 + 6 * kHour + kHour);  // the nap's first hour, before 18:00
  EXPECT_EQ(n.firstStart, kDay - 80 * 60);
  // The nap ends at 19:00, but a period is cut at the night's bound, so the last end is 18:00.
  EXPECT_EQ(n.lastEnd, kDay + 18 * kHour);
  // The nap's second hour falls to the next night, which has sleep but no in-bed period.
  EXPECT_EQ((*nights)[1].asleep, kHour);
  EXPECT_EQ((*nights)[1].inBed, 0);
  auto back = SMSleepNight::fromDictionary(n.toDictionary());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, n);
  // A dictionary holding only the start is refused rather than filled up with zeros.
  EXPECT_FALSE(SMSleepNight::fromDictionary(Dictionary{{"start", Value(1.0)}}));
}

TEST(HealthRoomsUnionTest, TheUnionOfPeriodsCountsEachSecondOnce) {
  // Overlap is where a plain sum goes wrong: 0 to 10 with 5 to 15 gives 15, not 20. With 0 to 30
  // and 5 to 10, the shorter period inside must not pull the running end back from 30.
  struct Case {
    std::vector<std::pair<double, double>> periods;
    double total;
  } cases[] = {
      {{}, 0},
      {{{0, 10}, {20, 30}}, 20},
      {{{0, 10}, {5, 15}}, 15},
      {{{0, 30}, {5, 10}}, 30},
      {{{10, 20}, {0, 10}}, 20},   // touching, out of order
      {{{5, 5}, {9, 3}}, 0},       // empty and reversed periods count nothing
  };
  for (const auto& c : cases) EXPECT_EQ(SMUnionDuration(c.periods), c.total);
}

// The service's handlers in process, for a caller without the all-data grant.
class InProcessChannel final : public ipc::Channel {
 public:
  explicit InProcessChannel(std::shared_ptr<HDServer::Service> service) : service_(std::move(service)) {}
  // Turns the service's callback into a blocking call: it hands the request to the handler, waits
  // for the answer and then passes it to done on the calling thread. The flag and the caller's
  // time-out are ignored; the wait has its own limit.
  void request(const ipc::MethodInfo& method, Array arguments, bool, std::chrono::milliseconds, Done done) override {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<Array>> answer;
    service_->serve(method.name, arguments, ipc::Answer([&](Result<Array> r) {
      std::lock_guard lock(m);
      answer = std::move(r);
      cv.notify_all();
    }));
    // Locked only after serve has returned, since a handler that answers on this same thread takes
    // the mutex itself and would otherwise deadlock. The predicate catches an answer that came
    // before the wait began.
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); });
    if (done && answer) done(std::move(*answer));
  }

 private:
  std::shared_ptr<HDServer::Service> service_;
};

TEST(HealthRoomsServiceTest, AnAppGetsOnlyTheFiguresOfTypesItMayReadAndBadRangesAreRefused) {
  platform::testing::TemporaryDeviceRoot root("health-rooms-service");
  // Both callers' services are made from this one server, so the app queries the samples that the
  // admin saves.
  auto server = HDServer::create({root.path() / "healthdb.sqlite", {}});
  HDCaller other;
  other.identity = "com.orvek.other-app";
  HDCaller admin;
  admin.identity = "com.orvek.admin";
  admin.allData = true;
  ipc::Client<SMHealthServiceInterface> app(std::make_shared<InProcessChannel>(HDServer::makeService(server, other)));
  ipc::Client<SMHealthServiceInterface> tool(std::make_shared<InProcessChannel>(HDServer::makeService(server, admin)));
  using I = SMHealthServiceInterface;
  const double d = kDay;
  ASSERT_TRUE(tool.call(I::kSaveSamples, encodeSamples({reading(kSMHeartRateType, 70, d + kHour),
                                                        reading(kSMRestingHeartRateType, 55, d + kHour),
                                                        sleep(kSMSleepAsleep, d - kHour, d + 5 * kHour)}))
                  .ok());
  // The app's only grant is for resting heart rate; heart rate and sleep stay closed to it.
  ASSERT_TRUE(tool.call(I::kSetAuthorization, std::string("com.orvek.other-app"), std::string(kSMRestingHeartRateType), true, false).ok());
  auto mine = app.call(I::kHeartRateContexts, d, d + 86400);
  ASSERT_TRUE(mine.ok()) << mine.error().description();
  // The app still gets all six contexts; those it may not read come back without figures instead
  // of failing the call.
  ASSERT_EQ(mine->size(), 6u);
  auto kind = [&](std::size_t k) { return (*mine)[k]; };
  EXPECT_FALSE(kind(0).statistics.minimum);  // heart rate is not the app's to read
  EXPECT_EQ(kind(4).statistics.minimum, 55);
  // Sleep nights concern a single type, so without a grant the whole call fails, unlike the
  // contexts above.
  EXPECT_FALSE(app.call(I::kSleepNights, d, d + 86400, std::string("UTC")).ok());

  auto all = tool.call(I::kHeartRateContexts, d, d + 86400);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->at(0).statistics.maximum, 70);
  // The range covers two calendar days, yet only the night holding sleep is returned. It begins at
  // 18:00 UTC on the 14th, and 23:00 to 05:00 makes its 6 hours.
  auto nights = tool.call(I::kSleepNights, d - 86400, d + 86400, std::string("UTC"));
  ASSERT_TRUE(nights.ok()) << nights.error().description();
  ASSERT_EQ(nights->size(), 1u);
  EXPECT_EQ(nights->at(0).asleep, 6 * kHour);
  EXPECT_EQ(nights->at(0).start, d - 6 * kHour);
  // Three refusals: an end before its start, a span of 900 days and an unknown time zone. All
  // three calls are made before the first check.
  for (auto bad : {tool.call(I::kHeartRateContexts, d, d - 1).ok(),
                   tool.call(I::kSleepNights, d, d + 900 * 86400.0, std::string("UTC")).ok(),
                   tool.call(I::kSleepNights, d, d + 86400, std::string("Nowhere/Atlantis")).ok()})
    EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace health_rooms
