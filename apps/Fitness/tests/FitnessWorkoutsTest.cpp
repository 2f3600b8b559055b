// The workouts tab's rules without a store: swim splits, sets and strokes, distance splits,
// the heart-rate buckets, the value texts, the provider's months, statistics and filter,
// and the lists' picker, batches and reused cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "apps/Fitness/core/FIUIUnitManager.h"
#include "apps/Fitness/core/FWWorkoutModel.h"
#include "apps/Fitness/tests/FitnessTestWorkouts.h"
#include "apps/Fitness/core/FWWorkoutsListDataProvider.h"
#include "apps/Fitness/core/FitnessConstants.h"
#include "apps/Fitness/workouts/FWNoHeartRateDataViewController.h"
#include "apps/Fitness/workouts/FWWorkoutDetail.h"
#include "apps/Fitness/workouts/FWWorkoutsScreens.h"
#include "platform/base/UserDefaults.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/healthui/SMRouteMapGenerator.h"
#include "platform/healthui/SMUnitPreferenceController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"

namespace fitness_workouts_test {

using namespace fitness;
using platform::health::SMSample;

namespace {

// Every quantity is made in "m", stroke counts and heart rates too, because the tests care only
// about the number. A negative style leaves the stroke key out altogether, so "no style recorded"
// stays distinct from a recorded style 0. Each call draws a new UUID, so two samples with equal
// values are still two samples.
SMSample quantity(const char* type, double value, double start, double end, int style = -1) {
  SMSample s = SMSample::quantity(type, value, "m", start, end);
  s.uuid = platform::Uuid::random();
  if (style >= 0) s.metadata[kFWStrokeStyleKey] = std::to_string(style);
  return s;
}

using fitness::testing::workout;

constexpr double kJan15 = 1800000000;  // 2027-01-15 08:00 UTC
constexpr double kDay = 86400;

// The search is case-sensitive and looks for the lower-case spellings that printf's %f and
// std::to_string write for NaN and infinity.
bool noNaN(const std::string& text) { return text.find("nan") == std::string::npos && text.find("inf") == std::string::npos; }

// The samples are 30 yards long so that none ends on a split boundary of 50 or 100. A sample that
// crosses a boundary has to be cut, and its strokes and seconds divided in proportion to the yards
// on each side.
TEST(FitnessSwimmingTest, SplitsCarryDistanceStrokesAndTimeAcrossSamplesAndTheLastIsScaledToAFullSplit) {
  // Four samples of 30 yards, 20 s and 15 strokes each.
  const double yard = 0.9144;
  // Distances and strokes are built with identical intervals, because the pool case pairs the two
  // lists and gives no splits when they do not match.
  std::vector<SMSample> distances, strokes;
  for (int i = 0; i < 4; ++i) {
    distances.push_back(quantity(kFWDistanceSwimmingType, 30 * yard, i * 20.0, i * 20.0 + 20));
    strokes.push_back(quantity(kFWSwimmingStrokeCountType, 15, i * 20.0, i * 20.0 + 20, kStrokeFreestyle));
  }
  SMSample pool = workout("Swimming", true, 0, 80, {{"swimLocation", "1"}});
  // The last argument is the length of the user's unit in metres, so the distances stored in
  // metres come back as yards and the splits are cut at 25, 50 and 100 yards.
  auto splits = FWSwimmingSplits(pool, strokes, distances, yard);
  // The size is checked before the first lookup, because operator[] on a map would add an empty
  // list for a missing key and hide its absence.
  ASSERT_EQ(splits.size(), 3u);
  const auto& fifty = splits[50];
  ASSERT_EQ(fifty.size(), 3u);
  // The first 50 takes all of sample one (30 yards, 20 s, 15 strokes) and 20 of the 30 yards of
  // sample two (13.33 s, 10 strokes), which makes 33.33 s and 25 strokes.
  EXPECT_NEAR(fifty[0].duration, 100.0 / 3, 1e-9);
  EXPECT_EQ(fifty[0].strokeCount, 25);
  // The second 50 starts with the 10 yards left of sample two (6.67 s, 5 strokes), takes sample
  // three whole and then 10 yards of sample four, again 33.33 s and 25 strokes.
  EXPECT_NEAR(fifty[1].duration, 100.0 / 3, 1e-6);
  EXPECT_EQ(fifty[1].strokeCount, 25);
  // 120 yards less two full splits leaves 20 yards of sample four, with two thirds of its 20 s and
  // of its 15 strokes. The partial split is kept with its true values.
  EXPECT_NEAR(fifty[2].distanceInUserUnit, 20, 1e-9);
  EXPECT_NEAR(fifty[2].duration, 40.0 / 3, 1e-6);
  EXPECT_EQ(fifty[2].strokeCount, 10);
  // Scaling multiplies by 50 / 20 = 2.5, so 13.33 s become 33.33 s and 10 strokes become 25. That
  // makes a short last split comparable with the full ones.
  EXPECT_NEAR(fifty[2].durationScaledToFillSplit(), 100.0 / 3, 1e-6);
  EXPECT_EQ(fifty[2].strokeCountScaledToFillSplit(), 25);
  const auto& hundred = splits[100];
  ASSERT_EQ(hundred.size(), 2u);
  // A 100 takes three whole samples (90 yards, 60 s, 45 strokes) and a third of the fourth (10
  // yards, 6.67 s, 5 strokes).
  EXPECT_NEAR(hundred[0].duration, 200.0 / 3, 1e-6);
  EXPECT_EQ(hundred[0].strokeCount, 50);
  EXPECT_NEAR(hundred[1].distanceInUserUnit, 20, 1e-9);
  EXPECT_EQ(hundred[1].strokeCount, 10);
  // 25s: every sample fills one and carries 5 yards.
  EXPECT_EQ(splits[25].size(), 5u);
}

// The pairing rule depends on where the swim took place: a pool swim with unequal lists is refused
// as a whole, while open water fills the gap with an empty stroke sample. With a unit of 1 the
// split lengths are plain metres.
TEST(FitnessSwimmingTest, UnpairedPoolSamplesGiveNoSplitsOpenWaterPairsThemAndZeroDistancesGiveNoNaN) {
  std::vector<SMSample> distances{quantity(kFWDistanceSwimmingType, 100, 0, 60), quantity(kFWDistanceSwimmingType, 100, 60, 120)};
  std::vector<SMSample> strokes{quantity(kFWSwimmingStrokeCountType, 40, 0, 60, kStrokeFreestyle)};
  SMSample pool = workout("Swimming", true, 0, 120, {{"swimLocation", "1"}});
  EXPECT_TRUE(FWSwimmingSplits(pool, strokes, distances, 1).empty());
  // Open water: the second distance gets an empty stroke sample, so its split has no
  // strokes and is dropped.
  SMSample open = workout("Swimming", false, 0, 120, {{"swimLocation", "2"}});
  auto splits = FWSwimmingSplits(open, strokes, distances, 1);
  // All three lengths keep their entry in the map even when some of their splits were dropped, so
  // callers can look up a length without testing for it.
  ASSERT_EQ(splits.size(), 3u);
  EXPECT_EQ(splits[100].size(), 1u);
  EXPECT_EQ(splits[100][0].strokeCount, 40);
  // Zero distances: strokes and time wait, nothing is divided by zero.
  std::vector<SMSample> zeros{quantity(kFWDistanceSwimmingType, 0, 0, 30), quantity(kFWDistanceSwimmingType, 0, 30, 60),
                              quantity(kFWDistanceSwimmingType, 50, 60, 90)};
  // Each stroke sample matches a distance sample one to one, including the two of zero metres, so
  // the pool pairing accepts them.
  std::vector<SMSample> zeroStrokes{quantity(kFWSwimmingStrokeCountType, 10, 0, 30, 2), quantity(kFWSwimmingStrokeCountType, 10, 30, 60, 2),
                                    quantity(kFWSwimmingStrokeCountType, 10, 60, 90, 2)};
  // All three lengths are checked, since the 50 metres fall differently in each: two full splits
  // at 25, one full split at 50 and one half-filled split at 100, which is the one that has to be
  // scaled up.
  for (const auto& [length, list] : FWSwimmingSplits(pool, zeroStrokes, zeros, 1))
    for (const auto& s : list) {
      EXPECT_TRUE(std::isfinite(s.duration)) << length;
      EXPECT_TRUE(std::isfinite(s.durationScaledToFillSplit())) << length;
      // A split of zero distance could not be scaled to its full length without a division by
      // zero, so none may be returned.
      EXPECT_GT(s.distanceInUserUnit, 0) << length;
    }
  EXPECT_EQ(FWSwimmingSplits(pool, zeroStrokes, zeros, 1)[50].size(), 1u);
  // The strokes of the two zero-distance samples are carried into the next split that has
  // distance: 10 + 10 + 10 = 30. Dropping them would lose strokes the swimmer made.
  EXPECT_EQ(FWSwimmingSplits(pool, zeroStrokes, zeros, 1)[50][0].strokeCount, 30);
}

// A single style, a mixture and no style at all are three different answers: an empty list or one
// without any styles gives unknown, not mixed.
TEST(FitnessSwimmingTest, TheDominantStrokeNeedsNineTenthsOfTheStyledSamples) {
  struct Case {
    std::vector<int> styles;  // -1: no style
    int dominant;
  };
  const Case cases[] = {
      {{2, 2, 2, 2, 2, 2, 2, 2, 2, 4}, kStrokeFreestyle},                      // 9 / 9
      {std::vector<int>(18, 2), kStrokeFreestyle},                              // one style
      {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 4}, kStrokeMixed},  // 18 / 20
      {{2, 2, 3}, kStrokeFreestyle},                                           // 2 / 2
      {{2, 3}, kStrokeMixed},
      {{}, kStrokeUnknown},
      {{-1, -1}, kStrokeUnknown},
      {{2, 2, 2, -1, -1, -1, -1, 3}, kStrokeFreestyle},                        // unstyled samples do not count: 3 / 3
  };
  for (const Case& c : cases) {
    std::vector<SMSample> samples;
    // Strokes and interval are the same for every sample, so only the styles can decide the
    // result. The -1 of the table goes straight to quantity, which then writes no style key.
    for (int s : c.styles) samples.push_back(quantity(kFWSwimmingStrokeCountType, 10, 0, 1, s));
    // The message names a case by its number of styles; a failure that prints 2 can be either {2,
    // 3} or {-1, -1}.
    EXPECT_EQ(FWDominantStrokeStyle(samples), c.dominant) << c.styles.size();
  }
}

// The workout's event text feeds two separate calculations: the lap events with the lap length
// give the distance by stroke, and the segment events give the bounds of the sets.
TEST(FitnessSwimmingTest, PoolDistancesComeFromLapsAndSetsTakeEachSampleOnce) {
  // Events are "type:start:end" with an optional style at the end, joined by semicolons. Type 7 is
  // a set here and type 3 a lap, so the two sets run from 0 to 100 s and from 150 to 250 s, with
  // 50 s of rest between them.
  std::string events = "7:0:100;7:150:250";
  for (int i = 0; i < 4; ++i) events += ";3:" + std::to_string(i * 25) + ":" + std::to_string(i * 25 + 25) + ":2";
  // Two breaststroke laps come first, then three entries that must add nothing: a lap without a
  // style, a word that is no event, and a lap whose start is no number. That last one carries
  // style 2, so reading its start as 0 would raise freestyle from 100 to 125.
  events += ";3:150:200:4;3:200:250:4;3:0:1;junk;3:x:1:2";
  SMSample pool = workout("Swimming", true, 0, 250, {{"swimLocation", "1"}, {"lapLength", "25"}, {"events", events}});
  auto byStroke = FWPoolDistanceByStrokeStyle(pool);
  ASSERT_EQ(byStroke.size(), 2u);  // the lap without a style books nothing
  // Four laps of 25 m are 100 m of freestyle, and the two laps in the second set are 50 m of
  // breaststroke. The metres come from counting laps; no distance samples are passed in.
  EXPECT_DOUBLE_EQ(byStroke[kStrokeFreestyle], 100);
  EXPECT_DOUBLE_EQ(byStroke[kStrokeBreaststroke], 50);
  // Without a lap length a count of laps cannot become metres, so the answer is an empty map
  // instead of zeros per stroke. The sets below still work on this workout, because they need only
  // the segment events and the samples.
  pool.metadata.erase("lapLength");
  EXPECT_TRUE(FWPoolDistanceByStrokeStyle(pool).empty());
  // A stroke sample across both sets counts only in the first.
  std::vector<SMSample> strokes{quantity(kFWSwimmingStrokeCountType, 10.5, 10, 20, 2), quantity(kFWSwimmingStrokeCountType, 7, 90, 160, 2),
                                quantity(kFWSwimmingStrokeCountType, 8, 170, 180, 4)};
  std::vector<SMSample> distances{quantity(kFWDistanceSwimmingType, 50, 0, 50), quantity(kFWDistanceSwimmingType, 50, 160, 200)};
  auto sets = FWSwimmingSets(pool, strokes, distances);
  ASSERT_EQ(sets.size(), 2u);
  // 10.5 + 7 = 17.5 strokes are told as 18, since a set's count is a whole number.
  EXPECT_EQ(sets[0].strokeCount, 11 + 7);
  EXPECT_EQ(sets[1].strokeCount, 8);
  // Each distance sample lies inside one set, 0 to 50 s and 160 to 200 s, so the first set gets 50
  // m and not the sum.
  EXPECT_DOUBLE_EQ(sets[0].distanceMeters, 50);
  // Rest is the gap to the start of the next set, 150 - 100 = 50 s. The last set has no next one,
  // so its rest is 0 although the workout may go on.
  EXPECT_DOUBLE_EQ(sets[0].restingDuration(), 50);
  EXPECT_DOUBLE_EQ(sets[1].restingDuration(), 0);
  EXPECT_EQ(sets[1].dominantStrokeStyle, kStrokeBreaststroke);
}

// These calculations share one risk, a division by a distance or a time of zero, so each is given
// ordinary numbers first and then the degenerate input.
TEST(FitnessWorkoutValuesTest, DistanceSplitsHeartRateBucketsAndTextsStayFinite) {
  // 2.5 km in pieces of 500 m a 150 s, with a still moment: two whole kilometres and a half.
  std::vector<SMSample> pieces;
  for (int i = 0; i < 5; ++i) pieces.push_back(quantity(kFWDistanceWalkingRunningType, 500, i * 150.0, i * 150.0 + 150));
  // The still sample has neither metres nor seconds and sits at 300 s, exactly where the first
  // kilometre ends. It must not open a split of its own or divide by its zero distance.
  pieces.insert(pieces.begin() + 2, quantity(kFWDistanceWalkingRunningType, 0, 300, 300));
  auto splits = FWSplitsFromDistanceSamples(pieces, 1000);
  ASSERT_EQ(splits.size(), 3u);
  // Two pieces of 500 m at 150 s each fill a kilometre in 300 s. The fifth piece stays as a last
  // split with its real 500 m, not padded to 1000.
  EXPECT_DOUBLE_EQ(splits[0].duration, 300);
  EXPECT_DOUBLE_EQ(splits[2].distanceMeters, 500);
  // Time without any distance gives no split at all, not one of zero metres.
  EXPECT_TRUE(FWSplitsFromDistanceSamples({quantity(kFWDistanceWalkingRunningType, 0, 0, 10)}, 1000).empty());
  // Heart rate: a sample at the very end is in the last bucket; one outside counts nowhere.
  std::vector<SMSample> beats{quantity(kFWHeartRateType, 100, 0, 0), quantity(kFWHeartRateType, 160, 960, 960),
                              quantity(kFWHeartRateType, 200, 961, 961), quantity(kFWHeartRateType, 50, -1, -1)};
  // 960 s in 96 buckets makes each 10 s wide. The beat at 960 s works out as index 96, one past
  // the end, so it has to be put in bucket 95; the beats at -1 and 961 s are outside the workout
  // and must be skipped, not clamped to the edges.
  auto buckets = FWHeartRateBuckets(beats, 0, 960);
  ASSERT_EQ(buckets.size(), 96u);
  EXPECT_EQ(buckets[0], 100);
  EXPECT_EQ(buckets[95], 160);
  // A bucket without beats holds no value instead of 0, so a chart can leave a gap there and not
  // draw a heart rate of zero.
  EXPECT_EQ(std::count_if(buckets.begin(), buckets.end(), [](const auto& b) { return b.has_value(); }), 2);
  EXPECT_TRUE(FWHeartRateBuckets(beats, 500, 500).empty());  // a zero-length workout is not charted
  // Half a second is already too short to be charted, so the check is more than a test for zero
  // length.
  EXPECT_FALSE(FWHeartRateIntervalIsAdequate(500, 500.5));
  // Each beat counts for the time until the next one, and the last until the end: 100 for 300 s
  // and 160 for 100 s give 115. A plain mean of the two samples would be 130.
  EXPECT_DOUBLE_EQ(*FWWeightedAverageHeartRate({quantity(kFWHeartRateType, 100, 0, 0), quantity(kFWHeartRateType, 160, 300, 300)}, 0, 400),
                   (100 * 300 + 160 * 100) / 400.0);
  // Without samples the answer is no value, so callers have to test it before they read it.
  EXPECT_FALSE(FWWeightedAverageHeartRate({}, 0, 10));
  // The texts: nothing that is not a sensible number becomes "nan".
  const double bad[] = {NAN, INFINITY, -1, 0, 1e300};
  for (double v : bad) {
    EXPECT_TRUE(noNaN(FWWorkoutFormattingManager::formatDuration(v))) << v;
    EXPECT_TRUE(noNaN(FWWorkoutFormattingManager::formatDistance(v, false))) << v;
    // The bad value goes first into the distance and then into the duration, as pace divides one
    // by the other and either can spoil the result.
    EXPECT_TRUE(noNaN(FWWorkoutFormattingManager::formatPace(600, v, 1000))) << v;
    EXPECT_TRUE(noNaN(FWWorkoutFormattingManager::formatPace(v, 1000, 100))) << v;
    EXPECT_TRUE(noNaN(FWWorkoutFormattingManager::formatHeartRate(v))) << v;
    EXPECT_TRUE(noNaN(FWWorkoutFormattingManager::formatEnergy(v))) << v;
  }
  // 312 s over the one kilometre is 5 minutes and 12 seconds. The third argument is the length the
  // pace is told for, so 100 gives a swimmer's pace per 100 m, with the seconds padded to two
  // digits.
  EXPECT_EQ(FWWorkoutFormattingManager::formatPace(312, 1000, 1000), "5'12\"/KM");
  EXPECT_EQ(FWWorkoutFormattingManager::formatPace(125, 100, 100), "2'05\"/100M");
  EXPECT_EQ(FWWorkoutFormattingManager::formatPace(600, 0, 1000), FWWorkoutFormattingManager::kPlaceholder);
  EXPECT_EQ(FWWorkoutFormattingManager::formatDistance(1250, true), "1,250 M");
  // Weather: an index outside the known ones draws nothing.
  EXPECT_TRUE(FWWeatherConditionGlyph(30, 28));
  // The numbers include one below zero and several above the known ones, so an index read from a
  // sample must be checked at both ends before it picks a glyph.
  for (int unknown : {99, 44, -1, 48}) EXPECT_FALSE(FWWeatherConditionGlyph(unknown, 28)) << unknown;
}

// Segments by their rules: segment events win over markers, a marker within half a second of
// the last boundary starts none, fewer than two give none, and the paused part of a segment
// is no part of its time.
TEST(FitnessSegmentsTest, BoundsFollowEventsOrMarkersAndElapsedTimeLeavesPausesOut) {
  // Event times are absolute, while the table below counts from the workout's start. Adding t when
  // the text is written and subtracting it from the results lets the cases use small round
  // numbers.
  const double t = kJan15;
  // Builds a 30-minute outdoor run with the given events. The list may be out of time order, as in
  // the case with a marker at 600 before a pause at 500, so the code under test may not rely on
  // sorted events.
  auto events = [&](std::vector<std::tuple<int, double, double>> list) {
    std::string text;
    for (const auto& [type, from, to] : list)
      text += (text.empty() ? "" : ";") + std::to_string(type) + ":" + std::to_string(t + from) + ":" + std::to_string(t + to);
    return workout("Running", false, t, 1800, {{"events", text}});
  };
  // The event types used here are 1 for a pause, 2 for a resume, 4 for a marker and 7 for a
  // segment. For a pause over the marker, 500 to 700 s is split at 600: the first segment loses
  // 100 of its 600 s and the second 100 of its 1200. A pause without a resume lasts to the
  // workout's end, so one from 1500 s costs 300 s, and pausing again at 1600 changes nothing.
  const struct {
    const char* name;
    std::vector<std::tuple<int, double, double>> events;
    std::vector<std::pair<double, double>> bounds;  // from the start
    std::vector<double> elapsed;
  } cases[] = {
      {"two markers", {{4, 600, 600}, {4, 1200, 1200}}, {{0, 600}, {600, 1200}, {1200, 1800}}, {600, 600, 600}},
      {"one segment event", {{7, 0, 900}}, {}, {}},
      {"segment events win", {{7, 0, 900}, {7, 900, 1800}, {4, 300, 300}}, {{0, 900}, {900, 1800}}, {900, 900}},
      {"a marker 0.4 s after the start", {{4, 0.4, 0.4}}, {}, {}},
      {"a marker 0.4 s after the last", {{4, 600, 600}, {4, 600.4, 600.4}}, {{0, 600}, {600, 1800}}, {600, 1200}},
      {"a marker 0.5 s after the start counts", {{4, 0.5, 0.5}}, {{0, 0.5}, {0.5, 1800}}, {0.5, 1799.5}},
      {"a pause inside the second", {{4, 600, 600}, {1, 700, 700}, {2, 820, 820}}, {{0, 600}, {600, 1800}}, {600, 1080}},
      {"a pause over the marker", {{4, 600, 600}, {1, 500, 500}, {2, 700, 700}}, {{0, 600}, {600, 1800}}, {500, 1100}},
      {"paused to the end", {{4, 600, 600}, {1, 1500, 1500}, {1, 1600, 1600}}, {{0, 600}, {600, 1800}}, {600, 900}},
      {"a resume while running changes nothing", {{4, 600, 600}, {2, 100, 100}}, {{0, 600}, {600, 1800}}, {600, 1200}},
  };
  for (const auto& c : cases) {
    const auto segments = FWWorkoutSegmentBounds(events(c.events));
    // This stops the test on a different count, as the loop below reads the expected bounds by the
    // same index.
    ASSERT_EQ(segments.size(), c.bounds.size()) << c.name;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      // Exact comparison works because the expected bounds are whole or half seconds, which a
      // double holds exactly even next to a time of 1800000000. The 0.4 s markers never become a
      // bound.
      EXPECT_DOUBLE_EQ(segments[i].startDate - t, c.bounds[i].first) << c.name << " " << i;
      EXPECT_DOUBLE_EQ(segments[i].endDate - t, c.bounds[i].second) << c.name << " " << i;
      EXPECT_NEAR(segments[i].elapsedTime, c.elapsed[i], 1e-6) << c.name << " " << i;
    }
  }
  // Fake markers: thirds of the workout, whatever markers it has.
  const auto fake = FWWorkoutSegmentBounds(events({{4, 100, 100}}), true);
  ASSERT_EQ(fake.size(), 3u);
  EXPECT_DOUBLE_EQ(fake[1].startDate - t, 600);
  EXPECT_DOUBLE_EQ(fake[2].startDate - t, 1200);
  // A segment that was all paused takes its whole length for its pace.
  FWWorkoutSegment paused{t, t + 60, 0, 100, {}};
  EXPECT_DOUBLE_EQ(paused.paceDuration(), 60);
  // Distances over a segment take each sample's share inside it.
  const std::vector<SMSample> d{quantity("DistanceWalkingRunning", 100, t, t + 60), quantity("DistanceWalkingRunning", 100, t + 60, t + 120)};
  // The interval starts halfway through the first sample and ends with the second, so it takes 50
  // of the first 100 m and all of the second.
  EXPECT_DOUBLE_EQ(FWDistanceOverInterval(d, t + 30, t + 120), 150);
}

// Each text in the unit it is asked in, the metric ones unchanged.
TEST(FitnessUnitsTest, DistancesPacesAndEnergiesInEachUnit) {
  using F = FWWorkoutFormattingManager;
  // The imperial values follow from the metric ones: 5000 / 1609.344 = 3.107 miles, 500 / 0.9144 =
  // 546.8 yards, and 330 kcal * 4.184 = 1380.7 kJ. A pace is scaled the other way, since a mile is
  // longer than a kilometre: 300 s * 1.609 = 482.8 s, or 8'03". An unknown unit gives the
  // placeholder alone, while a missing energy keeps its unit after the placeholder.
  const struct {
    std::string got, want;
  } cases[] = {
      {F::formatDistanceInUnit(5000, "km"), "5.00 KM"},
      {F::formatDistanceInUnit(5000, "mi"), "3.11 MI"},
      {F::formatDistanceInUnit(500, "m"), "500 M"},
      {F::formatDistanceInUnit(500, "yd"), "547 YD"},
      {F::formatDistanceInUnit(1250, "m"), "1,250 M"},
      {F::formatDistanceInUnit(1000, "furlong"), F::kPlaceholder},
      {F::formatPaceInUnit(300, 1000, "km", 1), "5'00\"/KM"},
      {F::formatPaceInUnit(300, 1000, "mi", 1), "8'03\"/MI"},
      {F::formatPaceInUnit(125, 100, "m", 100), "2'05\"/100M"},
      {F::formatPaceInUnit(125, 100, "yd", 100), "1'54\"/100YD"},
      {F::formatPaceInUnit(125, 0, "yd", 100), F::kPlaceholder},
      {F::formatEnergyInUnit(330, "kcal"), "330 KCAL"},
      {F::formatEnergyInUnit(330, "kJ"), "1381 KJ"},
      {F::formatEnergyInUnit(std::nullopt, "kJ"), std::string(F::kPlaceholder) + " KJ"},
      {F::formatPace(312, 1000, 1000), "5'12\"/KM"},
      {F::formatDistance(1250, true), "1,250 M"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // A manager's units reach the workout's texts: a run in miles, a swim in yards.
  auto units = std::make_shared<FIUIUnitManager>(FIUIUnitManager::metric());
  // The distance unit is chosen per distance type, so a run and a swim can differ. Elevation and
  // energy have one unit each for all workouts.
  units->setUnits({{"DistanceWalkingRunning", "mi"}, {"DistanceSwimming", "yd"}}, "ft", "kJ");
  FWWorkoutFormattingManager f;
  f.setUnitManager(units);
  // The metadata mixes its units: "distance" is in kilometres, while "lapLength" and
  // "elevationAscended" are in metres. 22.86 m is 25 yards and 30.48 m is 100 feet, chosen so that
  // the converted texts come out round.
  const auto run = workout("Running", false, kJan15, 1800, {{"distance", "5.0"}, {"energy", "330"}, {"elevationAscended", "30.48"}});
  const auto swim = workout("Swimming", true, kJan15, 1500, {{"distance", "0.5"}, {"lapLength", "22.86"}});
  EXPECT_EQ(f.distanceText(run), "3.11 MI");
  EXPECT_EQ(f.energyText(run), "1381 KJ");
  EXPECT_EQ(f.distanceText(swim), "547 YD");
  // 1800 s over 5 km is 360 s per kilometre, and * 1.609344 that is 579.4 s per mile, told as
  // 9'39".
  EXPECT_EQ(f.localizedPace(1800, 5000, run), "9'39\"/MI");
  // The styled texts for a display context put the unit directly after the number, unlike the
  // plain ones above.
  EXPECT_EQ(f.formattedDistanceForWorkout(swim, kFWWorkoutDetailDisplayContext).string(), "547YD");
  EXPECT_EQ(f.formattedPoolLengthForWorkout(swim, kFWWorkoutDetailDisplayContext)->string(), "25YD");
  EXPECT_EQ(f.formattedElevationGainForWorkout(run, kFWWorkoutDetailDisplayContext)->string(), "100FT");
  EXPECT_NE(f.formattedPaceOrSpeedForWorkout(swim, kFWWorkoutDetailDisplayContext).string().find("yd"), std::string::npos);
  EXPECT_EQ(f.shareTextForWorkout(run), "Outdoor Run: 3.11 MI");
}

// The units the health app keeps for each distance type (its unit screens') are the ones the
// workouts read; an earlier version's choice under the bare type name still counts.
TEST(FitnessUnitsTest, TheWorkoutsReadTheDistanceUnitsTheHealthAppKeeps) {
  // The default below must be read before any unit is stored, so the test starts on a device root
  // of its own.
  platform::testing::TemporaryDeviceRoot root;
  EXPECT_EQ(FIUIUnitManager().userDistanceUnitForDistanceType("DistanceWalkingRunning"), "km");
  platform::healthui::SMUnitPreferenceController preferences;
  ASSERT_TRUE(preferences.setUnitForDistanceType("mi", "DistanceWalkingRunning"));
  ASSERT_TRUE(preferences.setUnitForDistanceType("yd", "DistanceSwimming"));
  // This writes the older form of the choice directly, under the bare type name in the health
  // app's domain, as setUnitForDistanceType is not the call that is meant to be tested here.
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue("DistanceCycling", platform::Value(std::string("mi")), platform::healthui::kSMUnitPreferencesDomain)
                  .ok());
  // A new manager is made after the writes, so the result does not depend on whether a manager
  // reads the settings when it is built or later.
  const FIUIUnitManager units;
  EXPECT_EQ(units.userDistanceUnitForDistanceType("DistanceWalkingRunning"), "mi");
  EXPECT_EQ(units.userDistanceUnitForDistanceType("DistanceSwimming"), "yd");
  EXPECT_EQ(units.userDistanceUnitForDistanceType("DistanceCycling"), "mi");
}

// The provider has no store behind it; tests hand it added samples and deleted UUIDs through
// apply, just as an answer to a query would. The clock comes before the provider, so it is
// destroyed after it.
class FitnessWorkoutsProviderTest : public ::testing::Test {
 protected:
  platform::dispatch::testing::ManualClock clock{kJan15};
  // A fixed time zone keeps the months the same on every machine; in local time a workout near
  // midnight could fall into another month.
  std::shared_ptr<FWWorkoutsListDataProvider> provider = std::make_shared<FWWorkoutsListDataProvider>(nullptr, "UTC");
  // January: two runs and a swim; December: a ride; November 2026: a walk.
  std::vector<SMSample> three() {
    // The order matters to the tests, which delete by index: 0 and 1 are the runs, 2 the swim, 3
    // the ride and 4 the walk. Each call makes new UUIDs, so a test that deletes must keep the
    // vector it applied. The walk has no distance on purpose.
    return {workout("Running", false, kJan15 - 2 * kDay, 1800, {{"distance", "5.0"}}),
            workout("Running", false, kJan15 - 5 * kDay, 1200, {{"distance", "3.0"}}),
            workout("Swimming", true, kJan15 - 6 * kDay, 1500, {{"distance", "0.5"}}),
            workout("Cycling", false, kJan15 - 30 * kDay, 2700, {{"distance", "18.4"}}),
            workout("Walking", false, kJan15 - 70 * kDay, 2400)};
  }
};

// The handlers, the months and the statistics are checked against the same provider as it goes
// from a first load through a filter and an addition to a removal, so each count below builds on
// the steps before it.
TEST_F(FitnessWorkoutsProviderTest, MonthsYearsAndStatisticsFollowTheFilterAndHandlersSeeOneSnapshot) {
  int updates = 0, animated = 0, filtered = 0;
  std::size_t monthsSeenByHandler = 0;
  // The handler reads the provider while it is being called, which shows that the months are
  // complete before anyone is told. A screen that reloads from a handler depends on this order.
  provider->addUpdateHandler([&] {
    ++updates;
    monthsSeenByHandler = provider->sortedDateComponentKeys().size();
  });
  provider->addAnimatedUpdateHandler([&] { ++animated; });
  provider->addFilterActionFinishedHandler([&] { ++filtered; });
  auto all = three();
  provider->apply(all, {});
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(monthsSeenByHandler, 3u);
  ASSERT_EQ(provider->sortedYearDateComponents().size(), 2u);
  EXPECT_EQ(provider->sortedYearDateComponents()[0].year, 2027);
  EXPECT_EQ(provider->sortedDateComponentKeys(), (std::vector<FWMonthKey>{{2027, 1}, {2026, 12}, {2026, 11}}));
  auto jan = provider->workoutStatisticsForMonthAndYear({2027, 1});
  EXPECT_EQ(jan.workoutCount, 3);
  // 1800 + 1200 + 1500 s for January; the year 2026 below adds the ride and the walk, 2700 + 2400
  // s. The 0 in the year's key means that no month is named.
  EXPECT_DOUBLE_EQ(jan.totalDuration, 4500);
  EXPECT_DOUBLE_EQ(provider->workoutStatisticsForYear({2026, 0}).totalDuration, 5100);
  // The most used type first.
  EXPECT_EQ(provider->sortedTypeIdentifiers().front(), (FWWorkoutTypeKey{"Running", false}));
  provider->setCurrentFilteredTypeIdentifier({"Running", false});
  EXPECT_EQ(filtered, 1);
  EXPECT_EQ(provider->workoutsForMonth({2027, 1}).size(), 2u);
  // The two runs of 5 and 3 km average 4000 m. The swim no longer counts, though it is still in
  // January.
  EXPECT_DOUBLE_EQ(provider->workoutStatisticsForMonthAndYear({2027, 1}).averageDistanceMeters(), 4000);
  // Months stay (every month with any workout) but count nothing of the filter; the year of
  // 2026 has no run, so no start of month.
  EXPECT_EQ(provider->sortedDateComponentKeys().size(), 3u);
  EXPECT_EQ(provider->workoutStatisticsForMonthAndYear({2026, 12}).workoutCount, 0);
  EXPECT_FALSE(provider->workoutStatisticsForYear({2026, 0}).startOfMonth);
  // A later addition is an animated update; a removal a full one that tells the deleted UUID.
  provider->apply({workout("Running", false, kJan15 - kDay, 600)}, {});
  EXPECT_EQ(animated, 1);
  std::vector<std::string> deleted;
  // The observer writes into a local vector, and the notification centre outlives this test, so
  // the token has to be removed before the test ends.
  auto token = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      FitnessWorkoutWasDeletedNotification, nullptr, [&](const platform::ui::NSNotification& n) { deleted.push_back(n.userInfo["uuid"].stringValue()); });
  // One UUID is known and one was never added. Only the known one may be announced, or listeners
  // would be told of a deletion of something they never had.
  provider->apply({}, {all[3].uuid, platform::Uuid::random()});
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  // The first load and this removal are the two updates; changing the filter and the animated
  // addition counted as neither.
  EXPECT_EQ(updates, 2);
  EXPECT_EQ(deleted, (std::vector<std::string>{all[3].uuid.string()}));
  // The ride was December's only workout, so its month goes with it and January and November
  // remain.
  EXPECT_EQ(provider->sortedDateComponentKeys().size(), 2u);
}

// The calls are written to one list instead of counted, so that the order of the handlers can be
// checked as well as their number.
TEST_F(FitnessWorkoutsProviderTest, AnAnswerWithNothingNewRunsNoHandlerAndALostFilterKindFallsBackToAll) {
  std::vector<std::string> calls;
  provider->addUpdateHandler([&] { calls.push_back("update"); });
  provider->addAnimatedUpdateHandler([&] { calls.push_back("animated"); });
  provider->addFilterActionFinishedHandler([&] { calls.push_back("filter"); });
  int posted = 0;
  auto token = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      "FitnessActivityWorkoutsChangedNotification", nullptr, [&](const platform::ui::NSNotification&) { ++posted; });
  auto all = three();
  provider->apply(all, {});
  // The first load has run its handlers and posted its notification; both records are emptied so
  // that only what follows is seen.
  calls.clear();
  posted = 0;
  // A resumed query that adds and deletes nothing.
  provider->apply({}, {});
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(posted, 0);
  // The filtered kind loses one of its two, then its last: the filter stands, then falls back.
  provider->setCurrentFilteredTypeIdentifier({"Running", false});
  calls.clear();
  provider->apply({}, {all[0].uuid});
  EXPECT_EQ(provider->currentFilteredTypeIdentifier(), (FWWorkoutTypeKey{"Running", false}));
  // One run is left, so the filter still has something to show and a removal is an ordinary
  // update.
  EXPECT_EQ(calls, (std::vector<std::string>{"update"}));
  calls.clear();
  // Removing the last run leaves the filter with a kind that no longer exists. It has to be reset
  // before the update handlers run, or a screen would reload with a filter that matches nothing.
  provider->apply({}, {all[1].uuid});
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_TRUE(provider->currentFilteredTypeIdentifier().isEmpty());
  // The filter handler comes first and the update second, so whoever hears the update already
  // finds the new filter in place.
  EXPECT_EQ(calls, (std::vector<std::string>{"filter", "update"}));
  EXPECT_EQ(provider->workoutsForMonth({2027, 1}).size(), 1u);  // the swim
  // The ride and the walk count again, since the filter is back to all workouts.
  EXPECT_EQ(provider->workoutStatisticsForYear({2026, 0}).workoutCount, 2);
}

class FitnessWorkoutsScreensTest : public FitnessWorkoutsProviderTest {
 protected:
  // The screens get the fixture's own provider, so an apply in a test reaches a screen that is
  // already shown. The formatting object is new each time.
  FWWorkoutsContext context() {
    FWWorkoutsContext c;
    c.provider = provider;
    c.formatting = std::make_shared<FWWorkoutFormattingManager>();
    return c;
  }
  // There is no window to drive layout, so the steps are made by hand: frame, then the
  // controller's layout call, then the table's. The height of 5000 points keeps every row of the
  // test data visible, so that all of them get a cell.
  std::shared_ptr<FWWorkoutsListViewController> shownList() {
    auto list = std::make_shared<FWWorkoutsListViewController>(context());
    list->view()->setFrame({0, 0, 375, 5000});
    list->viewWillLayoutSubviews();
    list->tableView()->layoutIfNeeded();
    return list;
  }
};

TEST_F(FitnessWorkoutsScreensTest, ThePickerRefusesUnpairedChoicesAndPicksWhatItShows) {
  // Titles and keys are parallel lists joined by index. Two titles with one key would leave a row
  // without a filter to set, so no picker is made; the same goes for two empty lists.
  EXPECT_FALSE(FWFilterPickerViewController::createFilterViewControllerStackForWorkouts({"All", "Run"}, {FWWorkoutTypeKey{}}, {}, {}));
  EXPECT_FALSE(FWFilterPickerViewController::createFilterViewControllerStackForWorkouts({}, {}, {}, {}));
  auto picker = FWFilterPickerViewController::createFilterViewControllerStackForWorkouts(
      {"All", "Outdoor Run"}, {FWWorkoutTypeKey{}, FWWorkoutTypeKey{"Running", false}}, {"Running", false}, {});
  ASSERT_TRUE(picker);
  // The selection is found by looking up the current filter among the keys, not passed as an
  // index.
  EXPECT_EQ(picker->selectedIndex(), 1u);
}

TEST_F(FitnessWorkoutsScreensTest, AddedAndDeletedWorkoutsAreOneBatchTheTableAcceptsAndRowsShowOnlyTheirWorkout) {
  auto all = three();
  provider->apply(all, {});
  auto list = shownList();
  auto& table = *list->tableView();
  ASSERT_EQ(table.numberOfSections(), 3);
  EXPECT_EQ(table.numberOfRowsInSection(0), 3);
  // A new month in front, a run added to January, the only November workout gone.
  provider->apply({workout("Running", false, kJan15 + 40 * kDay, 900), workout("Yoga", true, kJan15 - kDay, 0)}, {});
  // This second change comes before any layout. Both have to be merged into one set of inserts and
  // deletes whose section numbers agree with the table's old and new state.
  provider->apply({}, {all[4].uuid});
  table.layoutIfNeeded();
  EXPECT_EQ(table.inconsistencyCount(), 0u);
  EXPECT_EQ(list->rebuilds(), 0u);
  // The rebuild count of 0 shows that the batch was applied as an animation and not replaced by a
  // full reload, which would also give the right rows.
  EXPECT_EQ(list->dataSource()->animatedBatches(), 1u);
  ASSERT_EQ(table.numberOfSections(), 3);
  EXPECT_EQ(list->dataSource()->shownMonths().front(), (FWMonthKey{2027, 2}));
  // January is now section 1, as February took its place at the top.
  EXPECT_EQ(table.numberOfRowsInSection(1), 4);
  // Every shown cell names the workout of its own row, and its late icon lands there only.
  clock.runUntilIdle();
  for (const auto& p : table.indexPathsForVisibleRows()) {
    auto cell = std::dynamic_pointer_cast<FWWorkoutTableViewCell>(table.cellForRowAtIndexPath(p));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->workoutUUID(), list->dataSource()->workoutForIndexPath(p)->uuid);
    EXPECT_TRUE(cell->hasIcon());
  }
  // A cell reused for another workout before its icon came shows none of the old one.
  auto cell = std::make_shared<FWWorkoutTableViewCell>(platform::ui::UITableViewCellStyle::Default, "reuse");
  auto formatting = std::make_shared<FWWorkoutFormattingManager>();
  cell->setWorkout(all[0], false, *formatting);
  // The cell is reused while the first workout's icon is still on its way, since the clock has not
  // run in between.
  cell->prepareForReuse();
  cell->setWorkout(workout("Yoga", true, kJan15, 0), false, *formatting);
  // The run had 5 km and the yoga workout has no distance, so a leftover "KM" could only come from
  // the old one.
  EXPECT_EQ(cell->line().find("KM"), std::string::npos) << cell->line();
  clock.runUntilIdle();
  EXPECT_TRUE(cell->hasIcon());
}

// A list that opens over workouts already loaded names the month at its top on the back
// button of the detail pushed next, before any scroll.
TEST_F(FitnessWorkoutsScreensTest, TheDetailsBackButtonNamesTheListsTopMonthFromTheStart) {
  provider->apply(three(), {});
  auto list = std::make_shared<FWWorkoutsListViewController>(context());
  // The frame is only 300 points high, so that there is a real top of the visible part, and no
  // scroll takes place.
  list->view()->setFrame({0, 0, 375, 300});
  list->viewWillLayoutSubviews();
  list->tableView()->layoutIfNeeded();
  auto back = [&] {
    // A missing item becomes a readable text, so a failure shows "(none)" and does not crash on a
    // null item.
    const auto& item = list->navigationItem().backBarButtonItem();
    return item ? item->title() : std::string("(none)");
  };
  EXPECT_EQ(back(), "January");
}

// A row shows the list's styled date, type name and goal line beside its icon, its height
// grows by a line for each line the name wraps onto, the section's last row has a
// full-width separator, and right to left the chevron points the other way at the left.
TEST_F(FitnessWorkoutsScreensTest, AWorkoutRowLaysOutTheListsStyledTextsAndGrowsWithItsWrappedName) {
  namespace ui = platform::ui;
  auto formatting = std::make_shared<FWWorkoutFormattingManager>();
  const auto& context = FWWorkoutDisplayContext::displayContextWithName(kFWWorkoutListDisplayContext);
  SMSample run = workout("Running", false, kJan15 - 20 * kDay, 1800, {{"goal", "5 KM"}, {"goalType", "1"}});
  // The cell is given the height the class works out for its workout before it is laid out, the
  // same order in which a table asks for a height and then places the cell.
  auto row = [&](const SMSample& w, bool last) {
    auto cell = std::make_shared<FWWorkoutTableViewCell>(ui::UITableViewCellStyle::Default, "row");
    cell->setFrame({0, 0, 375, FWWorkoutTableViewCell::preferredHeightForWorkout(w, *formatting)});
    cell->setWorkout(w, last, *formatting);
    cell->layoutIfNeeded();
    return cell;
  };
  auto cell = row(run, false);
  EXPECT_EQ(FWWorkoutTableViewCell::preferredHeightForWorkout(run, *formatting), 86);
  EXPECT_EQ(cell->typeLabel().attributedText(), formatting->formattedTypeForWorkout(run, kFWWorkoutListDisplayContext));
  EXPECT_EQ(cell->goalLabel().attributedText(), formatting->formattedGoalForWorkout(run, kFWWorkoutListDisplayContext));
  EXPECT_EQ(cell->dateLabel().attributedText().attributesAtIndex(0).font, context.dateFont);
  // The type name and the goal share a left edge at 85, clear of the icon, which ends at 15 + 48 =
  // 63.
  EXPECT_EQ(cell->typeLabel().frame().minX(), 85);
  EXPECT_EQ(cell->goalLabel().frame().minX(), 85);
  // The icon is centred in the row: half of 86 less half of 48 gives a top edge at 19.
  EXPECT_EQ(cell->icon().frame(), (ui::CGRect{15, 86.0 / 2 - 24, 48, 48}));
  EXPECT_EQ(cell->chevron().frame().maxX(), 375 - 15);
  EXPECT_LT(cell->dateLabel().frame().maxX(), cell->chevron().frame().minX());
  // Date and type name are compared by baseline and not by frame, because labels in different
  // fonts can share a line of text while their tops differ.
  EXPECT_NEAR(cell->dateLabel().frame().minY() + cell->dateLabel().firstBaselineFromTop(),
              cell->typeLabel().frame().minY() + cell->typeLabel().firstBaselineFromTop(), 0.5);
  EXPECT_EQ(cell->separator().frame().minX(), 15);
  EXPECT_EQ(row(run, true)->separator().frame().minX(), 0);
  EXPECT_NE(cell->line().find("Outdoor Run"), std::string::npos) << cell->line();

  // A brand name long enough to wrap onto three lines: two more lines of its font.
  SMSample branded = run;
  branded.metadata["brandName"] = "Harbour Lane Community Rowing Club Morning Interval Session";
  const auto type = formatting->formattedTypeForWorkout(branded, kFWWorkoutListDisplayContext);
  // The expected growth is taken from the font of the text itself, so the test holds when the
  // font's size changes.
  const double line = type.attributesAtIndex(0).font->lineHeight();
  const double height = FWWorkoutTableViewCell::preferredHeightForWorkout(branded, *formatting);
  EXPECT_GT(height, 86 + line - 0.01);
  // The height beyond the plain 86 points must be a whole number of text lines, with no leftover
  // from rounding or extra padding.
  EXPECT_NEAR(std::fmod(height - 86, line), 0, 1e-6);
  EXPECT_GE(row(branded, false)->typeLabel().frame().height(), height - 86);

  auto& app = ui::UIApplication::sharedApplication();
  // The layout direction belongs to the shared application, so it is set only while the row is
  // built and put back before the checks. Left as it was, it would mirror the rows of every later
  // test.
  app.setUserInterfaceLayoutDirection(ui::UIUserInterfaceLayoutDirection::RightToLeft);
  auto mirrored = row(run, false);
  app.setUserInterfaceLayoutDirection(ui::UIUserInterfaceLayoutDirection::LeftToRight);
  // Each edge is the mirror image of the one above: the chevron's 15 points from the right are now
  // from the left, and the texts end at 375 - 85 = 290.
  EXPECT_EQ(mirrored->chevron().frame().minX(), 15);
  EXPECT_EQ(mirrored->chevron().transform(), ui::CGAffineTransform::makeScale(-1, 1));
  EXPECT_EQ(mirrored->icon().frame().maxX(), 375 - 15);
  EXPECT_EQ(mirrored->typeLabel().frame().maxX(), 375 - 85);
}

// A filter folds rows and headers to zero height instead of removing them, so sections and rows
// keep their index paths while the filter changes.
TEST_F(FitnessWorkoutsScreensTest, TheMonthListFoldsMonthsWithoutTheFilteredTypeAndItsYearHeader) {
  provider->apply(three(), {});
  auto months = FWWorkoutsMonthListViewController::create(context());
  months->view()->setFrame({0, 0, 375, 3000});
  months->viewWillLayoutSubviews();
  months->tableView()->layoutIfNeeded();
  EXPECT_EQ(months->currentYear(), 2027);
  EXPECT_EQ(months->filterTitle(), "All Workouts");
  provider->setCurrentFilteredTypeIdentifier({"Swimming", true});
  auto& table = *months->tableView();
  // The heights are asked of the table's own delegate, the way the table asks for them. The
  // pointer is borrowed; the controller held by months has to outlive it.
  auto* delegate = dynamic_cast<platform::ui::UITableViewDelegate*>(table.delegate().get());
  ASSERT_TRUE(delegate);
  EXPECT_EQ(delegate->tableViewHeightForRowAtIndexPath(table, {1, 0}), 0.0);  // December: no swim
  // Neither December nor November has a swim, so the whole year folds with its header.
  EXPECT_EQ(delegate->tableViewHeightForHeaderInSection(table, 1), 0.0);      // 2026: none at all
  EXPECT_GT(*delegate->tableViewHeightForRowAtIndexPath(table, {0, 0}), 0);
  // Folded months are left out: of the three lines the last two are the year and the one month
  // that has a swim.
  auto lines = months->description();
  ASSERT_EQ(lines.size(), 3u);
  // The only swim lasts 1500 s, so total and average are both 25:00.
  EXPECT_EQ(lines[1], "2027: 1 workout, total 25:00, average 25:00");
  EXPECT_EQ(lines[2], "January 2027: Workouts 1 | Time 25:00 25:00 | Active Calories 0 KCAL 0 KCAL");
  EXPECT_EQ(*delegate->tableViewHeightForRowAtIndexPath(table, {0, 0}), 124);
  // Runs add the distance and the pace; a month's count has no average.
  provider->setCurrentFilteredTypeIdentifier({"Running", false});
  lines = months->description();
  ASSERT_EQ(lines.size(), 3u);
  // The two runs make 3000 s over 8 km: 25:00 on average and 375 s per kilometre, which is 6'15".
  // The pace comes from the totals, not from averaging two paces.
  EXPECT_EQ(lines[2], "January 2027: Runs 2 | Time 50:00 25:00 | Active Calories 0 KCAL 0 KCAL | Distance 8.00 KM 4.00 KM | "
                      "Avg. Pace 6'15\"/KM");
  // The distance and pace rows add 44 points to the 124 of the three rows every kind of workout
  // has.
  EXPECT_EQ(*delegate->tableViewHeightForRowAtIndexPath(table, {0, 0}), 168);
}

// With no workouts at all the list shows its empty state: the title's baseline at 0.45 of
// the screen's height, the detail under it, and the gradient only through the glyph.
TEST_F(FitnessWorkoutsScreensTest, AListWithoutWorkoutsShowsTheGradientGlyphOverItsTitle) {
  namespace ui = platform::ui;
  provider->apply({}, {});
  auto list = shownList();
  ASSERT_TRUE(list->showsEmptyState());
  // In its navigation controller the empty list has no bar to leave by, until a workout comes.
  auto nav = std::make_shared<ui::UINavigationController>(list);
  list->viewWillAppear(false);
  EXPECT_TRUE(nav->isNavigationBarHidden());
  EXPECT_FALSE(nav->navigationBar().isUserInteractionEnabled());
  // Nor a drag from the screen's edge.
  EXPECT_FALSE(nav->interactivePopGestureRecognizer().enabled);
  // The first workout arrives while the list is on screen, so the bar, its touches and the edge
  // drag have to come back without another viewWillAppear.
  provider->apply({workout("Running", false, kJan15, 600)}, {});
  EXPECT_FALSE(list->showsEmptyState());
  EXPECT_FALSE(nav->isNavigationBarHidden());
  EXPECT_TRUE(nav->navigationBar().isUserInteractionEnabled());
  EXPECT_TRUE(nav->interactivePopGestureRecognizer().enabled);
  FWWorkoutsEmptyStateView empty({0, 0, 375, 667});
  empty.layoutIfNeeded();
  // The baseline is measured on the screen's height and not the view's, so the title stays put
  // when bars take part of the view.
  const double baseline = 0.45 * ui::UIScreen::mainScreen().bounds().height();
  EXPECT_NEAR(empty.titleLabel().frame().minY() + empty.titleLabel().lastBaselineFromTop(), baseline, 0.5);
  EXPECT_NEAR(empty.detailLabel().frame().minY() + empty.detailLabel().firstBaselineFromTop(), baseline + 32, 0.5);
  EXPECT_EQ(empty.detailLabel().frame().width(), 375 - 32);
  EXPECT_EQ(empty.titleLabel().textColor(), platform::fitnessui::FIUIMetricColors::keyColors().nonGradientTextColor);
  const ui::CGRect icon = empty.icon().frame();
  ASSERT_GT(icon.width(), 0);
  EXPECT_NEAR(icon.maxY(), baseline - 40, 0.5);
  EXPECT_NEAR(icon.midX(), 375.0 / 2, 0.5);
  // A scale of 1 makes one pixel per point, so the icon's frame can be used directly as pixel
  // coordinates below. The image has to be fetched before the context is ended.
  ui::UIGraphicsBeginImageContextWithOptions({375, 667}, false, 1);
  empty.renderTree(*ui::UIGraphicsGetCurrentContext());
  auto picture = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  ASSERT_TRUE(picture);
  // The drawn glyph is a ring: green on the ring, the black background in its middle.
  const ui::UIColor ring = picture->pixelAt(static_cast<int>(icon.midX()), static_cast<int>(icon.minY() + 7));
  EXPECT_GT(ring.green, 0.8);
  EXPECT_LT(ring.blue, 0.4);
  const ui::UIColor middle = picture->pixelAt(static_cast<int>(icon.midX()), static_cast<int>(icon.midY()));
  EXPECT_LT(middle.green, 0.1);
}

// The rows' tab stops follow the screen's width: 375 points and wider take the large ones.
TEST(FitnessTabStopsTest, AScreenOf375PointsOrMoreTakesTheLargeTabStops) {
  namespace ui = platform::ui;
  auto& screen = ui::UIScreen::mainScreen();
  // The bounds are copied and not held by reference, since every configure call below changes
  // them.
  const ui::CGRect saved = screen.bounds();
  const double scale = screen.scale();
  const struct {
    double width, title, value;
  } cases[] = {{320, 90, 88}, {374.5, 90, 88}, {375, 112, 108}, {414, 112, 108}};
  for (const auto& c : cases) {
    screen.configure({c.width, 667}, scale);
    EXPECT_EQ(WorkoutCellTitleTabStopWidth(), c.title) << c.width;
    EXPECT_EQ(WorkoutCellTabStopWidth(), c.value) << c.width;
  }
  screen.configure(saved.size, scale);
}

// A year header names its columns; reused for a month it shows the month and its count
// and no column titles, on the date's baseline.
TEST_F(FitnessWorkoutsScreensTest, AHeaderReusedFromAYearForAMonthShowsNoColumnTitles) {
  FWWorkoutListTableHeaderView header("header");
  header.setFrame({0, 0, 375, FWWorkoutListTableHeaderView::preferredHeight()});
  header.setDate({2027, 1}, 1, std::nullopt);
  header.layoutIfNeeded();
  EXPECT_EQ(header.line(), "2027 TOTAL AVERAGE");
  // The date label is exactly as wide as the title's tab stop, and the total column starts where
  // it ends; that is how the header's columns line up with those of the rows beneath.
  EXPECT_EQ(header.dateLabel().frame().width(), WorkoutCellTitleTabStopWidth());
  EXPECT_EQ(header.totalHeaderLabel().frame().minX(), header.dateLabel().frame().maxX());
  header.prepareForReuse();
  // The month now passed brings its count as a text, and the line shows that in place of TOTAL and
  // AVERAGE.
  header.setDate({2026, 11}, 0, std::string("3 WORKOUTS"));
  header.layoutIfNeeded();
  EXPECT_EQ(header.line(), "November 2026 3 WORKOUTS");
  EXPECT_LE(header.detailLabel().frame().maxX(), 375 - 15);
  EXPECT_NEAR(header.detailLabel().frame().minY() + header.detailLabel().firstBaselineFromTop(),
              header.dateLabel().frame().minY() + header.dateLabel().firstBaselineFromTop(), 0.5);
}

// A month row: the rows a filter shows, empty columns centred, the last row's separator
// across the whole width, nothing of an earlier month once reused, and right to left the
// chevron at the left, pointing the other way.
TEST_F(FitnessWorkoutsScreensTest, AMonthRowShowsTheRowsItsFilterHasAndForgetsTheMonthItShowedBefore) {
  namespace ui = platform::ui;
  struct Case {
    FWWorkoutTypeKey key;
    double height;
    bool distance;
    // The key alone decides which rows appear, since the loop gives every case the same ride
    // statistics. Cycling outdoors has distance rows but cycling indoors has none, so the type
    // without its indoor flag is not enough.
    const char* countTitle;
  } cases[] = {{{}, 124, false, "Workouts"},
               {{"Running", false}, 168, true, "Runs"},
               {{"Walking", false}, 168, true, "Walks"},
               {{"Cycling", false}, 168, true, "Rides"},
               {{"Cycling", true}, 124, false, "Workouts"},
               {{"Swimming", true}, 124, false, "Workouts"}};
  // Two rides with 5400 s, 42 km and 900 kcal together. Averages divide by two, while the speed is
  // 42 km in 1.5 hours, or 28.0 km/h.
  FIUIWorkoutStatistics rides;
  rides.add(workout("Cycling", false, kJan15, 3600, {{"distance", "30"}, {"energy", "600"}}), {2027, 1});
  rides.add(workout("Cycling", false, kJan15 + kDay, 1800, {{"distance", "12"}, {"energy", "300"}}), {2027, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.activityType + (c.key.indoor ? " indoors" : ""));
    EXPECT_EQ(FWWorkoutSummaryTableViewCell::heightForWorkoutActivityTypeKey(c.key), c.height);
    FWWorkoutSummaryTableViewCell cell(ui::UITableViewCellStyle::Default, "");
    cell.setFrame({0, 0, 375, c.height});
    cell.setWorkoutStatistics(rides, {2027, 1}, c.key, false);
    cell.layoutIfNeeded();
    EXPECT_EQ(cell.row(0).titleLabel().text(), c.countTitle);
    EXPECT_EQ(cell.row(3).isHidden(), !c.distance);
    EXPECT_EQ(cell.row(4).isHidden(), !c.distance);
    // A count has no average, so that column is empty and centred, while the filled total keeps
    // the natural alignment.
    EXPECT_EQ(cell.row(0).averageLabel().textAlignment(), ui::NSTextAlignment::Center);
    EXPECT_EQ(cell.row(0).totalLabel().textAlignment(), ui::NSTextAlignment::Natural);
    EXPECT_EQ(cell.separator().frame().minX(), 16);
    EXPECT_EQ(cell.chevron().frame().maxX(), 375 - 15);
    // Each row's baseline under the one before.
    EXPECT_LT(cell.row(0).frame().minY(), cell.row(2).frame().minY());
    EXPECT_LT(cell.row(2).frame().minY(), cell.row(1).frame().minY());
    // The last visible row is 4 with distance and 1 without, and it must end within the height
    // promised for that key.
    EXPECT_LE(cell.row(c.distance ? 4 : 1).frame().maxY(), c.height);
  }
  FWWorkoutSummaryTableViewCell cell(ui::UITableViewCellStyle::Default, "");
  cell.setFrame({0, 0, 375, 168});
  cell.setWorkoutStatistics(rides, {2027, 1}, {"Cycling", false}, true);
  cell.layoutIfNeeded();
  EXPECT_EQ(cell.line(), "January 2027: Rides 2 | Time 1:30:00 45:00 | Active Calories 900 KCAL 450 KCAL | Distance 42.00 KM 21.00 KM | "
                         "Avg. Speed 28.0 KM/H");
  EXPECT_EQ(cell.separator().frame().minX(), 0);
  EXPECT_EQ(cell.row(1).totalLabel().textColor(), FWMetricTextColor(FWMetric::Energy));
  EXPECT_EQ(cell.row(1).titleLabel().textColor(), ui::UIColor::whiteColor());
  // The labels are kept for the next month and only their texts are cleared, which is why the
  // number of stacked labels is checked together with the missing "KM".
  cell.prepareForReuse();
  EXPECT_EQ(cell.stackedLabels().size(), 6u);
  EXPECT_EQ(cell.line().find("KM"), std::string::npos) << cell.line();
  // Empty statistics under a key that has distance rows: the total is an empty text and not "0",
  // and it is centred like any other empty column.
  cell.setWorkoutStatistics({}, {2027, 2}, {"Cycling", false}, false);
  EXPECT_EQ(cell.row(3).totalLabel().text(), "");
  EXPECT_EQ(cell.row(3).totalLabel().textAlignment(), ui::NSTextAlignment::Center);

  auto& app = ui::UIApplication::sharedApplication();
  app.setUserInterfaceLayoutDirection(ui::UIUserInterfaceLayoutDirection::RightToLeft);
  cell.setWorkoutStatistics(rides, {2027, 1}, {"Cycling", false}, false);
  cell.layoutSubviews();
  app.setUserInterfaceLayoutDirection(ui::UIUserInterfaceLayoutDirection::LeftToRight);
  EXPECT_EQ(cell.chevron().frame().minX(), 15);
  EXPECT_EQ(cell.chevron().transform(), ui::CGAffineTransform::makeScale(-1, 1));
}

}  // namespace

// ---- the route-and-weather row

namespace {

// Pushes and presentations go into separate lists, so a test can tell which way a screen was
// shown. The lists own the screens, which keeps them alive for the checks after the tap.
class RecordingNavigation : public FWWorkoutDetailNavigationDelegate {
 public:
  void pushViewController(std::shared_ptr<platform::ui::UIViewController> vc) override { pushed.push_back(std::move(vc)); }
  void presentViewController(std::shared_ptr<platform::ui::UIViewController> vc) override { presented.push_back(std::move(vc)); }
  std::vector<std::shared_ptr<platform::ui::UIViewController>> pushed, presented;
};

// Makes a straight track in small equal steps. A count of 0 gives readings that exist but hold no
// location, which is a different case from a null pointer, and smoothed can be false to stand for
// a route still being worked on.
std::shared_ptr<platform::healthui::SMLocationReadings> readingsOf(const SMSample& w, std::size_t count, bool smoothed = true) {
  auto r = std::make_shared<platform::healthui::SMLocationReadings>();
  for (std::size_t i = 0; i < count; ++i) r->locations.push_back({46.0 + 0.001 * static_cast<double>(i), 7.0 + 0.002 * static_cast<double>(i)});
  r->workout = w;
  r->smoothed = smoothed;
  return r;
}

}  // namespace

class FitnessMapAndWeatherRowTest : public ::testing::Test {
 protected:
  // The screen is shared by all tests, so the size that laidOut sets is put back after each of
  // them, a failed one included.
  void TearDown() override { platform::ui::UIScreen::mainScreen().configure({375, 667}, 2); }
  std::shared_ptr<FWWorkoutDetailMapAndWeatherTableViewCell> laidOut(double width, bool route, bool temperature) {
    // The screen's width is set before the cell is made, since the columns depend on it.
    platform::ui::UIScreen::mainScreen().configure({width, 667}, 2);
    auto cell = std::make_shared<FWWorkoutDetailMapAndWeatherTableViewCell>(platform::ui::UITableViewCellStyle::Default, "row");
    cell->setFrame({0, 0, width, 180});
    // Humidity and a condition are always present, so only the temperature decides whether there
    // is a weather part.
    std::map<std::string, std::string> meta{{"weatherHumidity", "40"}, {"weatherCondition", "3"}};
    if (temperature) meta["weatherTemperature"] = "12";
    run = workout("Running", false, kJan15, 1800, meta);
    cell->setWeatherForWorkout(run, formatting);
    if (route) cell->setLocationReadings(readingsOf(run, 5));
    cell->layoutIfNeeded();
    // The route picture is delivered through the clock; running it here gives back a cell with
    // nothing pending.
    clock.runUntilIdle();
    return cell;
  }
  platform::dispatch::testing::ManualClock clock{kJan15};
  std::shared_ptr<FWWorkoutFormattingManager> formatting = std::make_shared<FWWorkoutFormattingManager>();
  SMSample run;
};

TEST_F(FitnessMapAndWeatherRowTest, ThePartsFollowTheRouteAndTheTemperatureAndSitInTheirColumns) {
  struct Case {
    double screen;
    bool route, temperature;
    double mapWidth;  // 0: no route part
    double weatherX;  // 0: no weather part
  } cases[] = {
      {375, true, true, 153, 168}, {320, true, true, 137, 152}, {414, true, false, 153, 0},
      {375, false, true, 0, 15},   {320, false, true, 0, 15},   {375, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.screen) + (c.route ? " route" : "") + (c.temperature ? " temperature" : ""));
    auto cell = laidOut(c.screen, c.route, c.temperature);
    EXPECT_EQ(FWWorkoutDetailMapAndWeatherTableViewCell::preferredHeightForWorkout(run), 180);
    ASSERT_EQ(cell->mapView() != nullptr, c.mapWidth > 0);
    if (cell->mapView()) {
      EXPECT_EQ(cell->mapView()->frame(), (platform::ui::CGRect{15, 0, c.mapWidth, 180}));
      EXPECT_EQ(cell->mapView()->superview(), &cell->contentView());
    }
    ASSERT_EQ(cell->weatherView() != nullptr, c.weatherX > 0);
    if (cell->weatherView()) {
      EXPECT_EQ(cell->weatherView()->frame(), (platform::ui::CGRect{c.weatherX, 0, c.screen - c.weatherX, 180}));
    }
    EXPECT_EQ(cell->separatorView().isHidden(), !c.route && !c.temperature);
  }
  // A later workout without a temperature takes the weather part away, humidity or not;
  // readings without a location change nothing.
  auto cell = laidOut(375, false, true);
  // A weak pointer shows that the weather view is really released; a view that was only hidden or
  // left in another list would still be alive here.
  auto gone = std::weak_ptr<FWWorkoutDetailWeatherView>(cell->weatherView());
  cell->setWeatherForWorkout(workout("Running", false, kJan15, 600, {{"weatherHumidity", "80"}, {"weatherCondition", "3"}}), formatting);
  // Both forms of "no route" are tried, readings with no locations and no readings at all. Neither
  // may create an empty map.
  cell->setLocationReadings(readingsOf(run, 0));
  cell->setLocationReadings(nullptr);
  cell->layoutIfNeeded();
  EXPECT_FALSE(cell->weatherView());
  EXPECT_TRUE(gone.expired());
  EXPECT_FALSE(cell->mapView());
  EXPECT_TRUE(cell->separatorView().isHidden());
  // A reused row shows nothing of the workout before.
  cell = laidOut(375, true, true);
  cell->prepareForReuse();
  EXPECT_FALSE(cell->mapView());
  EXPECT_FALSE(cell->weatherView());
  auto navigation = std::make_shared<RecordingNavigation>();
  cell->navigationDelegate = navigation;
  // There is a delegate but no route any more, so the tap must stop at the missing readings.
  cell->routeViewTapped();
  EXPECT_TRUE(navigation->pushed.empty());
}

TEST_F(FitnessMapAndWeatherRowTest, TheWeatherTextsConditionImageAndProviderLinkFollowWhatWasRecorded) {
  // The test stores a temperature unit, which must not leak into settings that other tests read.
  platform::testing::TemporaryDeviceRoot root;
  FWWorkoutDetailWeatherView weather;
  struct Case {
    std::optional<double> temperature, humidity;
    int condition;
    std::string temperatureText, humidityText;
    bool image;
  } cases[] = {
      {12.0, 71.0, 3, "12°", "Humidity: 71%", true},
      {-3.25, std::nullopt, 30, "-3.2°", "", true},
      {std::nullopt, 0.0, 44, "--°", "Humidity: 0%", false},
      {0.04, 100.0, 3200, "0°", "Humidity: 100%", false},
  };
  for (const Case& c : cases) {
    weather.setTemperature(c.temperature, c.humidity, c.condition);
    EXPECT_EQ(weather.temperatureText(), c.temperatureText) << c.condition;
    EXPECT_EQ(weather.humidityText(), c.humidityText) << c.condition;
    EXPECT_EQ(weather.showsConditionImage(), c.image) << c.condition;
  }
  // Temperatures are stored in Celsius and shown in the unit picked for the weather; a
  // stored choice that is no boolean leaves Celsius.
  const struct {
    platform::Value celsius;
    double temperature;
    const char *shown, *detail;
  } units[] = {
      {platform::Value(false), 20, "68°", "68°F"},
      {platform::Value(false), 12, "53.6°", "54°F"},
      {platform::Value(false), -40, "-40°", "-40°F"},
      {platform::Value(true), 12, "12°", "12°C"},
      {platform::Value("warm"), 12, "12°", "12°C"},
  };
  for (const auto& u : units) {
    SCOPED_TRACE(u.detail);
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("Celsius", u.celsius, "com.orvek.weather").ok());
    // The temperature is set again after each change of the setting, because the text is checked
    // only for values given once the unit is known.
    weather.setTemperature(u.temperature, std::nullopt, 3);
    EXPECT_EQ(weather.temperatureText(), u.shown);
    char stored[16];
    // %g writes the shortest form, "12" and not "12.000000", like the metadata of the other tests.
    // snprintf is given the buffer's size and always ends the text.
    std::snprintf(stored, sizeof stored, "%g", u.temperature);
    EXPECT_EQ(formatting->weatherText(workout("Running", false, kJan15, 600, {{"weatherTemperature", stored}})), u.detail);
  }
  // The logo: the weather of the workout's place, else the provider's page.
  auto& app = platform::ui::UIApplication::sharedApplication();
  const struct {
    std::map<std::string, std::string> place;
    std::string url;
  } links[] = {
      {{{"weatherLatitude", "46.95"}, {"weatherLongitude", "7.45"}}, "weather://place?lat=46.9500&lon=7.4500&destination=0&hourly=0"},
      {{}, "https://forecast-partner.example/attribution?par=widget"},
      {{{"weatherLatitude", "95"}, {"weatherLongitude", "7.45"}}, "https://forecast-partner.example/attribution?par=widget"},
  };
  for (const auto& link : links) {
    auto meta = link.place;
    meta["weatherTemperature"] = "20";
    weather.routeSetWorkout(workout("Running", false, kJan15, 600, meta), *formatting);
    // The application keeps every URL it was asked to open, so the test compares against the
    // number before the tap and needs exactly one more.
    const auto before = app.openedURLs().size();
    weather.twcButton()->sendActionsForControlEvents(platform::ui::UIControlEventTouchUpInside);
    ASSERT_EQ(app.openedURLs().size(), before + 1);
    EXPECT_EQ(app.openedURLs().back(), link.url);
  }
}

TEST_F(FitnessMapAndWeatherRowTest, TheSnapshotIsDimmedUntilSmoothedAndATapPushesTheRouteScreenWithItsShare) {
  auto cell = laidOut(375, false, true);
  // The first readings are not smoothed: the row shows a provisional picture at a quarter of full
  // opacity with a spinner, and the smoothed ones replace it in the same button.
  cell->setLocationReadings(readingsOf(run, 6, false));
  ASSERT_TRUE(cell->mapView());
  auto button = cell->mapView()->mapImageButton();
  EXPECT_FALSE(button->imageForState(platform::ui::UIControlStateNormal));  // the picture comes on the main queue
  clock.runUntilIdle();
  ASSERT_TRUE(button->imageForState(platform::ui::UIControlStateNormal));
  EXPECT_DOUBLE_EQ(button->alpha(), 0.25);
  EXPECT_TRUE(cell->mapView()->spinner().isAnimating());
  cell->setLocationReadings(readingsOf(run, 6, true));
  clock.runUntilIdle();
  EXPECT_DOUBLE_EQ(button->alpha(), 1);
  EXPECT_FALSE(cell->mapView()->spinner().isAnimating());
  // A route part gone before its picture arrives ignores it.
  auto other = std::make_shared<FWWorkoutDetailMapAndWeatherTableViewCell>(platform::ui::UITableViewCellStyle::Default, "row");
  other->setLocationReadings(readingsOf(run, 3));
  // The cell is destroyed while its picture is still waiting on the clock. The run that follows
  // delivers it, so the callback may not use the cell or its views without checking that they
  // still exist.
  other.reset();
  clock.runUntilIdle();
  // Without a delegate the tap does nothing; with one it pushes the route screen.
  button->sendActionsForControlEvents(platform::ui::UIControlEventTouchUpInside);
  auto navigation = std::make_shared<RecordingNavigation>();
  cell->navigationDelegate = navigation;
  button->sendActionsForControlEvents(platform::ui::UIControlEventTouchUpInside);
  ASSERT_EQ(navigation->pushed.size(), 1u);
  EXPECT_TRUE(navigation->presented.empty());
  auto screen = std::dynamic_pointer_cast<platform::healthui::SMWorkoutRouteViewController>(navigation->pushed[0]);
  ASSERT_TRUE(screen);
  // The title and the share text are compared with what the formatter gives for the same workout,
  // so the row must pass on its own workout and not only the locations.
  EXPECT_EQ(screen->title(), formatting->formattedDescriptionForWorkout(run, kFWDayViewDisplayContext)->string());
  EXPECT_EQ(screen->shareText(), formatting->shareTextForWorkout(run));
  EXPECT_EQ(screen->locationReadings().count(), 6u);
  screen->loadViewIfNeeded();
  EXPECT_TRUE(screen->navigationItem().rightBarButtonItem());
  auto picture = screen->routePicture();
  ASSERT_TRUE(picture);
  // 375 points at the screen scale of 2 that laidOut configured give 750 pixels.
  EXPECT_EQ(picture->pixelWidth(), 750);
}

// Two rules have to hold together, enough samples for the length of the workout and enough of its
// windows filled, so the cases break one at a time.
TEST(FitnessHeartRateChartTest, AChartNeedsFourSamplesAMinuteAndDataInMoreThanHalfItsWindows) {
  // The range is half open: a sample at from, none at to. Every 10 s from 0 to 600 thus gives 60
  // samples, or six a minute.
  auto every = [](double from, double to, double step) {
    std::vector<SMSample> out;
    for (double t = from; t < to; t += step) out.push_back(quantity(kFWHeartRateType, 120, t, t));
    return out;
  };
  const struct {
    const char* what;
    std::vector<SMSample> samples;
    double start, end;
    bool adequate;
  } cases[] = {
      {"every 10 s throughout", every(0, 600, 10), 0, 600, true},
      {"every 20 s: three a minute", every(0, 600, 20), 0, 600, false},
      {"dense, but only the first 40%", every(0, 240, 4), 0, 600, false},
      {"dense over the first 60%", every(0, 360, 6), 0, 600, true},
      {"many, all before the workout", every(-600, 0, 1), 0, 600, false},
      {"a zero-length workout", every(0, 600, 1), 300, 300, false},
  };
  for (const auto& c : cases) EXPECT_EQ(FWHeartRateChartHasAdequateData(c.samples, c.start, c.end), c.adequate) << c.what;
}

namespace {

// Keeps the section together with the state, as it stood at the moment of the call. Reading the
// section later would show only the last one configured.
struct HeardExpanded : FWWorkoutDetailExpandingHeaderViewDelegate {
  std::vector<std::pair<long, bool>> heard;
  void expandingHeaderViewDidChangeExpanded(FWWorkoutDetailExpandingHeaderView& header, bool expanded) override {
    heard.push_back({header.section(), expanded});
  }
};

}  // namespace

TEST(FitnessExpandingHeaderTest, TheDelegateHearsEveryStateWithTheSectionItBelongsTo) {
  auto heard = std::make_shared<HeardExpanded>();
  FWWorkoutDetailExpandingHeaderView header("FWWorkoutDetailExpandingHeaderView");
  // The delegate is set before the first configure call, because configuring a header already
  // tells the delegate its state.
  header.delegate = heard;
  header.configureWithTitle("SPLITS", 4, true);
  EXPECT_EQ(header.titleLabel().text(), "SPLITS");
  EXPECT_EQ(header.expandButton().transform().d, -1);  // the chevron points up while open
  // Configured again for another section while shown: the state goes with the new section,
  // never with the one it showed before.
  header.configureWithTitle("SETS", 3, false);
  header.setExpanded(false);  // an unchanged state is told as well
  // A restored state is one the delegate already knows, so telling it again would only echo its
  // own answer.
  header.restoreExpandedState(true);  // shown, not told
  EXPECT_TRUE(header.expanded());
  EXPECT_EQ(header.expandButton().transform().d, -1);
  // The header is open after the restore, so this tap closes it and is told as closed.
  header.expandButton().sendActionsForControlEvents(platform::ui::UIControlEventTouchUpInside);
  EXPECT_TRUE(header.expandButton().transform().isIdentity());
  // The four entries are the first configure, the second one, the unchanged setExpanded and the
  // tap. The restore is missing, and section 4 appears only once, before the header moved to
  // section 3.
  EXPECT_EQ(heard->heard, (std::vector<std::pair<long, bool>>{{4, true}, {3, false}, {3, false}, {3, false}}));
  header.prepareForReuse();
  EXPECT_EQ(header.title(), "");
  EXPECT_EQ(header.titleLabel().text(), "");
  // A header waiting for reuse belongs to no section, so a late call cannot be taken for one of a
  // section in use.
  EXPECT_EQ(header.section(), FWWorkoutDetailExpandingHeaderView::kNoSection);
  EXPECT_GT(FWWorkoutDetailExpandingHeaderView::preferredHeight(), 14);
}

TEST(FitnessNoHeartRateScreenTest, TheArticleURLTakesTheLocaleInLowerCaseAndItsHostAndArticleFromSettings) {
  platform::testing::TemporaryDeviceRoot root;
  // The default is read before anything is stored. The locale "en_US" becomes "en-us": the
  // underscore turns into a hyphen and the letters become lower case.
  EXPECT_EQ(FWNoHeartRateDataViewController::constructKBURLWithLocale("en_US"), "https://support.orvek.example/en-us/HT204666");
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(kFWHeartRateArticleHostKey, platform::Value(std::string("help.example.test")), kFitnessDefaultsDomain).ok());
  ASSERT_TRUE(defaults.setAppValue(kFWHeartRateArticleIdentifierKey, platform::Value(std::string("A17")), kFitnessDefaultsDomain).ok());
  // Host and article are replaced separately and the locale still goes between them, so the
  // settings hold only these two parts and not a whole address.
  EXPECT_EQ(FWNoHeartRateDataViewController::constructKBURLWithLocale("de_CH"), "https://help.example.test/de-ch/A17");
  // The screen: a done button, the title, the body and the link.
  auto nav = FWNoHeartRateDataViewController::heartRateModalNavigationController();
  // The screen is owned by the navigation controller, so nav has to stay alive for as long as this
  // pointer is used.
  auto* screen = dynamic_cast<FWNoHeartRateDataViewController*>(nav->topViewController());
  ASSERT_TRUE(screen);
  // The labels and the bar button are checked after the view is loaded, as a controller that was
  // never shown has not built them yet.
  screen->loadViewIfNeeded();
  EXPECT_TRUE(screen->navigationItem().rightBarButtonItem());
  EXPECT_EQ(screen->urlRetryCount(), 0);
  EXPECT_FALSE(screen->bodyLabel().text().empty());
  EXPECT_EQ(screen->linkLabel().text(), "Learn More…");
}

}  // namespace fitness_workouts_test
