// The workout formatting manager's styled texts in each display context, its weather and
// daytime answers, and the share picture's size, caption and goal colour.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "apps/Fitness/core/FWShareImages.h"
#include "apps/Fitness/core/FWWorkoutDisplayContext.h"
#include "apps/Fitness/core/FWWorkoutFormattingManager.h"
#include "apps/Fitness/core/FWWorkoutModel.h"
#include "apps/Fitness/tests/FitnessTestWorkouts.h"
#include "platform/ui/Application.h"
#include "platform/ui/WritingDirection.h"

namespace fitness_formatting_test {

using namespace fitness;
using platform::health::SMSample;
namespace ui = platform::ui;

namespace {

using fitness::testing::workout;

// Midnight of day 20833 is 1799971200, and 28800 seconds more make it eight in the morning. The
// date tests below count back from that hour.
constexpr double kJan15 = 1800000000;  // 2027-01-15 08:00 UTC, a Friday
constexpr double kDay = 86400;

// The font of the text at a UTF-16 offset.
ui::UIFont fontAt(const ui::NSAttributedString& s, std::size_t index) { return s.attributesAtIndex(index).font.value_or(ui::UIFont()); }

// Looks for the lowercase spellings that number formatting gives to values that are not finite, so
// it suits only texts whose own words do not contain those letters.
bool noNaN(const std::string& text) { return text.find("nan") == std::string::npos && text.find("inf") == std::string::npos; }

class FitnessFormattingTest : public ::testing::Test {
 protected:
  // Overwrites the zone of the machine, so that local dates, times of day and the fallback zone
  // give the same answers wherever the tests run.
  void SetUp() override { ::setenv("TZ", "UTC", 1); }
  FWWorkoutFormattingManager f;
  // The shared detail context, kept as the reference for the fonts the texts should carry.
  const FWWorkoutDisplayContext& detail = FWWorkoutDisplayContext::displayContextWithName(kFWWorkoutDetailDisplayContext);
};

}  // namespace

TEST(FitnessDisplayContextTest, NamesSelectTheirSharedContextAndAnyOtherNameTheList) {
  const auto& list = FWWorkoutDisplayContext::displayContextWithName(kFWWorkoutListDisplayContext);
  for (const char* name : {kFWDayViewDisplayContext, kFWWorkoutListDisplayContext, kFWFriendDetailDisplayContext,
                           kFWWorkoutDetailDisplayContext, kFWWorkoutDetailOpenGoalDisplayContext}) {
    const auto& c = FWWorkoutDisplayContext::displayContextWithName(name);
    EXPECT_EQ(c.name, name);
    // Compares addresses, not contents: a name given as a C string or as a string has to lead to
    // the one shared object.
    EXPECT_EQ(&c, &FWWorkoutDisplayContext::displayContextWithName(std::string(name)));
  }
  // Names match exactly and with their case, so a near miss ends at the list's context like the
  // empty name does.
  for (const char* other : {"WorkoutDetailOpenGoal", "", "workoutdetaildisplaycontext"})
    EXPECT_EQ(&FWWorkoutDisplayContext::displayContextWithName(other), &list) << other;
  // The cast passes a null C string, which has to select the list as an unknown name does rather
  // than be read.
  EXPECT_EQ(&FWWorkoutDisplayContext::displayContextWithName(static_cast<const char*>(nullptr)), &list);
  EXPECT_EQ(&FWWorkoutDisplayContext::workoutDetailDisplayContext(),
            &FWWorkoutDisplayContext::displayContextWithName(kFWWorkoutDetailDisplayContext));
}

TEST(FitnessDisplayContextTest, IconWidthsFollowTheScaleAndFontsTheirTable) {
  auto& screen = ui::UIScreen::mainScreen();
  // The screen is shared by the process, so its size and scale are kept here and put back after
  // the loop.
  const auto bounds = screen.bounds();
  const double scale = screen.scale();
  // Widths are in pixels: 62 points are 186 at scale 3 and 124 at scale 2. The list's 144 and 96
  // are both 48 points.
  const struct {
    double scale, detailWidth, openGoalWidth, listWidth;
  } scales[] = {{3, 186, 186, 144}, {2, 124, 124, 96}};
  for (const auto& s : scales) {
    screen.configure(bounds.size, s.scale);
    // The detail's icon is as wide as the open-goal ring (62), not its own ring (85).
    EXPECT_EQ(FWWorkoutDisplayContext::make(kFWWorkoutDetailDisplayContext).appIconWidth, s.detailWidth);
    EXPECT_EQ(FWWorkoutDisplayContext::make(kFWWorkoutDetailOpenGoalDisplayContext).appIconWidth, s.openGoalWidth);
    // A name without a context of its own gets the list's width here as well.
    EXPECT_EQ(FWWorkoutDisplayContext::make("anything").appIconWidth, s.listWidth);
  }
  screen.configure(bounds.size, scale);

  const auto day = FWWorkoutDisplayContext::make(kFWDayViewDisplayContext);
  // The day page draws the type and the date alike, and its unit font has no small capitals,
  // unlike the list's.
  EXPECT_EQ(day.workoutTypeFont, day.dateFont);
  EXPECT_TRUE(day.goalDescriptionFont.featureSettings().empty());
  const auto list = FWWorkoutDisplayContext::make(kFWWorkoutListDisplayContext);
  EXPECT_EQ(list.valueFont.weight(), ui::UIFontWeight::Light);
  EXPECT_EQ(list.valueFont.pointSize(), 45);
  // Units are the value font in small capitals.
  EXPECT_EQ(list.goalDescriptionFont.pointSize(), 45);
  EXPECT_EQ(list.goalDescriptionFont.featureSettings(),
            (std::vector<ui::UIFont::FeatureSetting>{{kFWUpperCaseFeatureType, kFWUpperCaseSmallCapsSelector}}));
  EXPECT_EQ(list.joinValueAndUnit("5.00", "KM"), "5.00KM");
}

TEST(FitnessDisplayContextTest, AContextBuiltOffTheMainQueueStillHasItsLargeFonts) {
  FWWorkoutDisplayContext offMain;
  // The thread is joined before the result is read, so the two never touch the context at the same
  // time.
  std::thread([&] { offMain = FWWorkoutDisplayContext::make(kFWWorkoutDetailOpenGoalDisplayContext); }).join();
  const auto onMain = FWWorkoutDisplayContext::make(kFWWorkoutDetailOpenGoalDisplayContext);
  EXPECT_EQ(offMain.dateFont, onMain.dateFont);
  EXPECT_EQ(offMain.workoutTypeFont, onMain.workoutTypeFont);
  // The expected size names the Large category outright, so this context's date font is tied to
  // that fixed setting.
  EXPECT_EQ(offMain.dateFont.pointSize(),
            ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline, ui::UIContentSizeCategory::Large).pointSize());
}

TEST_F(FitnessFormattingTest, ValuesAndUnitsTakeTheContextsFontsAndBadValuesThePlaceholder) {
  // The fraction is cut off, not rounded: 120.7 shows as 120. The number fills offsets 0 to 2, and
  // the unit begins at 3.
  auto hr = f.formattedHeartRate(120.7, kFWWorkoutDetailDisplayContext);
  EXPECT_EQ(hr.string(), "120BPM");
  EXPECT_EQ(fontAt(hr, 0), detail.valueFont);
  EXPECT_EQ(fontAt(hr, 3), detail.goalDescriptionFont);
  // 0.9 is among the bad values because nothing below one beat counts as a rate. Missing, negative
  // and non-finite values end the same way: the placeholder alone, in the value font and without a
  // unit.
  for (std::optional<double> bad : std::initializer_list<std::optional<double>>{0.0, 0.9, -5.0, std::nullopt, NAN, INFINITY}) {
    auto text = f.formattedHeartRate(bad, kFWWorkoutDetailDisplayContext);
    EXPECT_EQ(text.string(), FWWorkoutFormattingManager::kPlaceholder);
    EXPECT_EQ(fontAt(text, 0), detail.valueFont);
  }
  // Energy: the late basal energy joins the total; neither known shows the placeholder.
  const SMSample run = workout("Running", false, kJan15, 1800, {{"energy", "330"}, {"distance", "5"}});
  EXPECT_EQ(f.formattedTotalEnergyForWorkout(run, std::nullopt, kFWWorkoutDetailDisplayContext).string(), "330KCAL");
  // 330 and 41.6 make 371.6, which is rounded to 372. Energy rounds where the heart rate cuts off.
  EXPECT_EQ(f.formattedTotalEnergyForWorkout(run, 41.6, kFWWorkoutDetailDisplayContext).string(), "372KCAL");
  // With neither energy known the placeholder still keeps its unit, unlike the heart rate's.
  EXPECT_EQ(f.formattedTotalEnergyForWorkout(workout("Yoga", true, kJan15, 60), std::nullopt, kFWWorkoutDetailDisplayContext).string(),
            std::string(FWWorkoutFormattingManager::kPlaceholder) + "KCAL");
  EXPECT_EQ(f.formattedDistanceForWorkout(run, kFWWorkoutDetailDisplayContext).string(), "5.00KM");
  EXPECT_EQ(f.formattedDurationForWorkout(run, kFWWorkoutDetailDisplayContext).string(), "30:00");
}

TEST_F(FitnessFormattingTest, PaceOrSpeedByActivityWithItsUnitFont) {
  // Runs show time per kilometre: 1560 s over 5 km is 312 s, or 5'12". Swims show time per 100
  // metres: 1250 s over ten of them is 125 s, or 2'05". Rides show speed. A zero distance, a zero
  // duration or a speed as absurd as 1e12 km in one second gives the placeholder, with the unit
  // kept.
  const struct {
    SMSample w;
    std::string text, unit;
    // Set where the unit is "/100m", which has a font of its own instead of the usual unit font.
    bool pace100;
  } cases[] = {
      {workout("Running", false, kJan15, 1560, {{"distance", "5"}}), "5'12\"/KM", "/KM", false},
      {workout("Cycling", false, kJan15, 3600, {{"distance", "24.5"}}), "24.5KM/H", "KM/H", false},
      {workout("Swimming", true, kJan15, 1250, {{"distance", "1"}}), "2'05\"/100m", "/100m", true},
      {workout("Running", false, kJan15, 1560, {{"distance", "0"}}), "––/KM", "/KM", false},
      {workout("Swimming", true, kJan15, 0, {{"distance", "1"}}), "––/100m", "/100m", true},
      {workout("Cycling", false, kJan15, 1, {{"distance", "1e12"}}), "––KM/H", "KM/H", false},
  };
  for (const auto& c : cases) {
    auto text = f.formattedPaceOrSpeedForWorkout(c.w, kFWWorkoutDetailDisplayContext);
    EXPECT_EQ(text.string(), c.text);
    // Attributes are indexed in UTF-16 units, not bytes. Each dash of the placeholder takes three
    // bytes but one unit, so in "––/KM" the unit's text starts at 2 and not at 6.
    const std::size_t unitAt = ui::utf16Length(c.text) - ui::utf16Length(c.unit);
    EXPECT_EQ(fontAt(text, unitAt), c.pace100 ? detail.pace100UnitFont : detail.goalDescriptionFont) << c.text;
    EXPECT_EQ(fontAt(text, 0), detail.valueFont) << c.text;
  }

  // In a right-to-left layout the value keeps its own order; the unit keeps its font.
  auto& app = ui::UIApplication::sharedApplication();
  // The direction belongs to the shared application object, so it has to be set back to left to
  // right at the end or later tests would inherit it.
  app.setUserInterfaceLayoutDirection(ui::UIUserInterfaceLayoutDirection::RightToLeft);
  for (const auto& c : cases) {
    auto text = f.formattedPaceOrSpeedForWorkout(c.w, kFWWorkoutDetailDisplayContext);
    // Byte lengths are right here because both are plain strings, and the units are plain ASCII,
    // so the cut cannot split a character.
    const std::string value = c.text.substr(0, c.text.size() - c.unit.size());
    // The value is wrapped in a left-to-right override and the mark that ends it. Without them,
    // the digits and quotes of a pace could be reordered in the surrounding layout. The unit stays
    // outside.
    EXPECT_EQ(text.string(), "\u202D" + value + "\u202C" + c.unit);
    // 2 is the override flag combined with left to right, which is 0.
    EXPECT_EQ(ui::NSWritingDirectionAtIndex(text, 0), std::vector<int>{2}) << c.text;
    // Counted from the end of the text, because the two invisible marks push the unit two places
    // further along than before.
    EXPECT_EQ(fontAt(text, ui::utf16Length(text.string()) - ui::utf16Length(c.unit)),
              c.pace100 ? detail.pace100UnitFont : detail.goalDescriptionFont) << c.text;
  }
  app.setUserInterfaceLayoutDirection(ui::UIUserInterfaceLayoutDirection::LeftToRight);
}

TEST_F(FitnessFormattingTest, RecordedMetricsShowOnlyWhenPresentAndZeroElevationStillShows) {
  const SMSample rich = workout("Running", false, kJan15, 1800,
                                {{"elevationAscended", "42.25"}, {"averageCadence", "168.9"}, {"stepCount", "5400"},
                                 {"averagePower", "185"}, {"flightsClimbed", "0"}, {"events", "3:1:2;3:3:4;4:5:5"}});
  // 42.25 lies exactly between two tenths and is shown as 42.2, since formatting an exact tie
  // settles on the even digit.
  EXPECT_EQ(f.formattedElevationGainForWorkout(rich, kFWWorkoutDetailDisplayContext)->string(), "42.2M");
  // Cut off like the heart rate: 168.9 shows as 168.
  EXPECT_EQ(f.formattedAverageCadenceForWorkout(rich, kFWWorkoutDetailDisplayContext)->string(), "168SPM");
  EXPECT_EQ(f.formattedStepCountForWorkout(rich, kFWWorkoutDetailDisplayContext)->string(), "5400");
  EXPECT_EQ(f.formattedAveragePowerForWorkout(rich, kFWWorkoutDetailDisplayContext)->string(), "185W");
  EXPECT_EQ(f.formattedFlightsClimbedForWorkout(rich, kFWWorkoutDetailDisplayContext)->string(), "0");  // zero is a count
  // Of the three events only the two that begin with 3 are counted as laps.
  EXPECT_EQ(f.formattedLapCountForWorkout(rich, kFWWorkoutDetailDisplayContext)->string(), "2");
  EXPECT_TRUE(f.workoutHasElevationData(rich));

  const SMSample flat = workout("Cycling", false, kJan15, 1800, {{"elevationAscended", "0"}, {"averagePower", "0"}});
  EXPECT_EQ(f.formattedElevationGainForWorkout(flat, kFWWorkoutDetailDisplayContext)->string(), "0M");
  // A recorded climb of zero still has a text, but it does not count as having elevation data. The
  // two answers are therefore not interchangeable. A power of zero, by contrast, has no text at
  // all.
  EXPECT_FALSE(f.workoutHasElevationData(flat));
  EXPECT_FALSE(f.formattedAveragePowerForWorkout(flat, kFWWorkoutDetailDisplayContext));

  // Mixes entries that cannot be used, a cadence that is not a number, a negative step count and a
  // pool of length zero, with entries that are absent. Both kinds give no text.
  const SMSample bare = workout("Yoga", true, kJan15, 1800, {{"averageCadence", "nan"}, {"stepCount", "-3"}, {"lapLength", "0"}});
  EXPECT_FALSE(f.formattedElevationGainForWorkout(bare, kFWWorkoutDetailDisplayContext));
  EXPECT_FALSE(f.formattedAverageCadenceForWorkout(bare, kFWWorkoutDetailDisplayContext));
  EXPECT_FALSE(f.formattedStepCountForWorkout(bare, kFWWorkoutDetailDisplayContext));
  EXPECT_FALSE(f.formattedFlightsClimbedForWorkout(bare, kFWWorkoutDetailDisplayContext));
  // No events means no lap text, not a count of zero.
  EXPECT_FALSE(f.formattedLapCountForWorkout(bare, kFWWorkoutDetailDisplayContext));
  EXPECT_FALSE(f.formattedPoolLengthForWorkout(bare, kFWWorkoutDetailDisplayContext));
  EXPECT_EQ(f.formattedPoolLengthForWorkout(workout("Swimming", true, kJan15, 60, {{"lapLength", "25"}}), kFWWorkoutDetailDisplayContext)->string(),
            "25M");
}

TEST_F(FitnessFormattingTest, SwimmingLinesGoShortestFirstAndStrokeTypeNeedsAStyle) {
  // The longer stroke is listed first in the input and comes out last, so the lines are ordered by
  // distance. They take the context's date font.
  auto lines = f.formattedDistanceByStrokeStyle({{kStrokeFreestyle, 400}, {kStrokeBackstroke, 100}}, true, kFWWorkoutDetailDisplayContext);
  EXPECT_EQ(lines.string(), "Backstroke: 100 M\nFreestyle: 400 M");
  EXPECT_EQ(fontAt(lines, 0), detail.dateFont);
  EXPECT_EQ(f.formattedDistanceByStrokeStyle({}, false, kFWWorkoutDetailDisplayContext).string(), "");
  // Asks only that a distance which is not a number leaves no such word in the text; whether the
  // line is dropped or filled otherwise is left open.
  EXPECT_TRUE(noNaN(f.formattedDistanceByStrokeStyle({{kStrokeFreestyle, NAN}}, false, kFWWorkoutDetailDisplayContext).string()));
  // A style of 0 counts as none and gives no text, where 4 gives a name.
  EXPECT_FALSE(f.formattedSwimmingStrokeTypeForWorkout(workout("Swimming", true, kJan15, 60, {{"strokeStyle", "0"}}), kFWWorkoutDetailDisplayContext));
  EXPECT_EQ(f.formattedSwimmingStrokeTypeForWorkout(workout("Swimming", true, kJan15, 60, {{"strokeStyle", "4"}}), kFWWorkoutDetailDisplayContext)->string(),
            "Breaststroke");
}

TEST_F(FitnessFormattingTest, GoalLinesDatesAndDescriptionsByContext) {
  const SMSample goal = workout("Running", false, kJan15, 1800, {{"goalType", "1"}, {"goalCompletion", "0.8567"}, {"goal", "5 KM"}});
  // In the detail context the line is the completion as a whole percentage: 0.8567 becomes 86. Its
  // colour follows the goal type.
  auto line = f.formattedGoalForWorkout(goal, kFWWorkoutDetailDisplayContext);
  EXPECT_EQ(line.string(), "86% of Goal");
  EXPECT_EQ(line.attributesAtIndex(0).foregroundColor, FWColorsForGoalType(1).text);
  const SMSample open = workout("Running", false, kJan15, 1800);
  // Without a goal type in the metadata, the workout is coloured as type 0.
  auto openLine = f.formattedGoalForWorkout(open, kFWWorkoutDetailDisplayContext);
  EXPECT_EQ(openLine.string(), "Open Goal");
  EXPECT_EQ(openLine.attributesAtIndex(0).foregroundColor, FWColorsForGoalType(0).text);
  // Elsewhere the goal's words, its number in the value font; white on the day pages.
  const auto& list = FWWorkoutDisplayContext::displayContextWithName(kFWWorkoutListDisplayContext);
  auto listGoal = f.formattedGoalForWorkout(goal, kFWWorkoutListDisplayContext);
  // Outside the detail context the completion is not used: the goal's own words appear, split into
  // the number at offset 0 and the unit at offset 2.
  EXPECT_EQ(listGoal.string(), "5 KM");
  EXPECT_EQ(fontAt(listGoal, 0), list.valueFont);
  EXPECT_EQ(fontAt(listGoal, 2), list.goalDescriptionFont);
  EXPECT_EQ(f.formattedGoalForWorkout(goal, kFWDayViewDisplayContext).attributesAtIndex(0).foregroundColor, ui::UIColor::whiteColor());

  // The friend page has no description at all, so callers must expect an empty answer there.
  EXPECT_FALSE(f.formattedDescriptionForWorkout(goal, kFWFriendDetailDisplayContext));
  EXPECT_EQ(f.formattedDescriptionForWorkout(goal, kFWDayViewDisplayContext)->string(), "5 KM Outdoor Run");
  // The list leads with the date and type and puts the goal on a second line; the day page puts
  // the goal first, on one line and without a date.
  EXPECT_EQ(f.formattedDescriptionForWorkout(goal, kFWWorkoutListDisplayContext)->string(), "1/15/27 Outdoor Run\n5 KM");
  // A brand name in the metadata replaces the type's own words, including any mention of indoors.
  EXPECT_EQ(f.formattedTypeForWorkout(workout("Cycling", true, kJan15, 60, {{"brandName", "Spinwell"}}), kFWDayViewDisplayContext).string(), "Spinwell");

  // Dates: the detail's whatever the context; the list's by how long ago.
  auto detailDate = f.formattedDateForWorkout(goal, kFWDayViewDisplayContext, kJan15);
  EXPECT_EQ(detailDate.string(), "Fri, Jan 15");
  EXPECT_EQ(fontAt(detailDate, 0), detail.dateFont);
  // Now is 08:00 on Friday the 15th. Six days and eight hours back is midnight on Saturday the
  // 9th, the last day still shown by its name; one second earlier falls on the 8th and gets the
  // numeric date. The limit thus follows calendar days, not spans of 24 hours.
  const struct {
    double start;
    std::string text;
  } dates[] = {
      {kJan15 - 3600, "Today"},
      {kJan15 - 2 * kDay, "Wednesday"},
      {kJan15 - 6 * kDay - 8 * 3600, "Saturday"},  // the first moment of the day six days back
      {kJan15 - 6 * kDay - 8 * 3600 - 1, "1/8/27"},
      {kJan15 - 30 * kDay, "12/16/26"},
  };
  for (const auto& d : dates)
    EXPECT_EQ(f.formattedDateForWorkout(workout("Running", false, d.start, 60), kFWWorkoutListDisplayContext, kJan15).string(), d.text)
        << d.start;
  // The space before AM is the narrow no-break one, so an ordinary space in the expected text
  // would not match. The end is the start plus 1800 seconds.
  EXPECT_EQ(f.formattedTimeRangeForWorkout(goal, kFWWorkoutDetailDisplayContext).string(), "8:00\u202fAM - 8:30\u202fAM");
}

TEST_F(FitnessFormattingTest, WeatherConditionsTranslateByDayOrNightAndUnknownOnesGiveNoGlyph) {
  // Private codes translate up to 39 and public ones up to 27. Both of those give 0, which is a
  // valid answer and not a failure. A code past the end, a negative one or one with a fraction
  // gives 3200. Having no code at all gives a different answer, 44.
  const struct {
    std::map<std::string, std::string> metadata;
    int code;
  } cases[] = {
      {{}, 44},
      {{{"privateWeatherCondition", "1"}, {"daytime", "1"}}, 32},
      {{{"privateWeatherCondition", "1"}, {"daytime", "0"}}, 31},
      {{{"privateWeatherCondition", "14"}}, 41},
      {{{"privateWeatherCondition", "30"}}, 41},
      {{{"privateWeatherCondition", "39"}}, 0},
      {{{"privateWeatherCondition", "40"}}, 3200},
      {{{"privateWeatherCondition", "-1"}}, 3200},
      {{{"privateWeatherCondition", "2.5"}}, 3200},
      {{{"weatherCondition", "28"}}, 3200},
      {{{"weatherCondition", "99"}}, 3200},
      {{{"weatherCondition", "3"}, {"daytime", "1"}}, 30},
      {{{"weatherCondition", "22"}}, 45},
      {{{"weatherCondition", "27"}}, 0},
      {{{"privateWeatherCondition", "5"}, {"weatherCondition", "1"}}, 26},  // the private one wins
  };
  for (const auto& c : cases) {
    SMSample w = workout("Running", false, kJan15, 60, c.metadata);
    EXPECT_EQ(f.weatherConditionForWorkout(w), c.code) << ::testing::PrintToString(c.metadata);
  }
  // A formatter of its own, so that the flag set here does not reach the shared fixture member.
  FWWorkoutFormattingManager fake;
  fake.shouldFakeData = true;
  EXPECT_EQ(fake.weatherConditionForWorkout(workout("Running", false, kJan15, 60, {{"weatherCondition", "1"}})), 34);
}

TEST_F(FitnessFormattingTest, DaytimeIsSixToSevenInTheWorkoutsZone) {
  // 1800000000 / 86400 is 20833.33; the floor takes it back to midnight UTC, so the hours below
  // are clock times.
  const double midnight = std::floor(kJan15 / kDay) * kDay;
  // 6:00 is day and 19:00 is not, with one minute on the other side of each limit. In January Los
  // Angeles is eight hours behind UTC, so 02:59 there is 18:59 of the evening before. At those
  // hours UTC alone would say night, so a true answer shows that the workout's zone was used.
  const struct {
    double start;
    std::string zone;
    bool day;
  } cases[] = {
      {midnight + 18 * 3600 + 59 * 60, "UTC", true},
      {midnight + 19 * 3600, "UTC", false},
      {midnight + 5 * 3600 + 59 * 60, "UTC", false},
      {midnight + 6 * 3600, "UTC", true},
      {midnight + 2 * 3600, "Asia/Tokyo", true},                     // 11:00 there
      {midnight + 2 * 3600 + 59 * 60, "America/Los_Angeles", true},  // 18:59 there
      {midnight + 3 * 3600, "America/Los_Angeles", false},           // 19:00 there
      {midnight + 12 * 3600, "Not/AZone", true},  // a zone that does not read: the device's
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.workoutWasInDayTime(workout("Running", false, c.start, 60, {{"timeZone", c.zone}})), c.day) << c.start << " " << c.zone;
  }
  // An unreadable zone is reported as none here; the fallback to the device's zone belongs to the
  // daytime answer alone.
  EXPECT_FALSE(f.timeZoneForWorkout(workout("Running", false, kJan15, 60, {{"timeZone", "Not/AZone"}})));
  EXPECT_EQ(f.timeZoneForWorkout(workout("Running", false, kJan15, 60, {{"timeZone", "Asia/Tokyo"}})), "Asia/Tokyo");
  // A latitude without its longitude is no location.
  EXPECT_FALSE(f.locationForWorkout(workout("Running", false, kJan15, 60, {{"weatherLatitude", "47.1"}})));
  EXPECT_EQ(f.locationForWorkout(workout("Running", false, kJan15, 60, {{"weatherLatitude", "47.1"}, {"weatherLongitude", "-8.5"}})),
            (std::pair{47.1, -8.5}));
}

TEST_F(FitnessFormattingTest, TheSharePictureIs1200PixelsWithTheDateAboveTheBottomInTheGoalsColour) {
  // The picture keeps 1200 pixels at either scale, so its size in points varies: 600 at scale 2
  // and 400 at scale 3.
  for (double scale : {2.0, 3.0}) {
    auto image = FWGenerateSharingPNGForWorkout(1, kJan15, scale);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 1200) << scale;
    EXPECT_EQ(image->pixelHeight(), 1200) << scale;
    EXPECT_DOUBLE_EQ(image->size().width, 1200 / scale);
    // The caption's top sits 124 pixels plus the font's ascender above the bottom.
    const auto where = FWShareDateCaptionRect(kJan15, 1200 / scale, scale);
    const double ascender = ui::UIFont::systemFontOfSize(60 / scale).ascender();
    // At scale 2 this is 600 - 62 less the ascender of a 30-point font. One pixel of difference is
    // allowed for rounding to the grid.
    EXPECT_NEAR(where.origin.y, 1200 / scale - 124 / scale - ascender, 1 / scale);
    EXPECT_NEAR(where.midX(), 600 / scale, 1 / scale);
    // Caption pixels in its grey, inside the caption's box.
    int grey = 0;
    // The box is in points and the image is read in pixels, hence the scale. Every second column
    // is enough to find the letters.
    for (int y = static_cast<int>(where.minY() * scale); y < static_cast<int>(where.maxY() * scale); ++y)
      for (int x = static_cast<int>(where.minX() * scale); x < static_cast<int>(where.maxX() * scale); x += 2) {
        const auto p = image->pixelAt(x, y);
        // The tolerance of 0.03 is about 8 of 255 levels, so solid strokes count, while the
        // blended edges of the letters mostly do not.
        if (std::fabs(p.red - 174 / 255.0) < 0.03 && std::fabs(p.blue - 191 / 255.0) < 0.03) ++grey;
      }
    EXPECT_GT(grey, 50) << scale;
  }
  EXPECT_EQ(FWShareDateText(kJan15), "January 15, 2027");
  // The ring's top takes the goal's colour: distance and energy differ, an open goal is the key's.
  auto top = [](int goalType) { return FWGenerateSharingPNGForWorkout(goalType, kJan15, 2)->pixelAt(600, 504 - 336); };
  // The sampled pixel is at column 600 and row 168, that is 504 - 336.
  EXPECT_NE(top(1), top(3));
  // A goal type of 7 has no colour of its own and takes the open goal's.
  EXPECT_EQ(top(0), top(7));
  EXPECT_GT(top(3).red, 0.5);
  // Near the corner there is neither ring nor caption, so the bare background shows.
  EXPECT_EQ(FWGenerateSharingPNGForWorkout(1, kJan15, 2)->pixelAt(10, 10), ui::UIColor::blackColor());
}

TEST_F(FitnessFormattingTest, AnAwardsSharePictureSizesAndPlacesItsBadgeByShapeAndDatesOnlyAnEarnedOne) {
  // A 600-point picture on a screen of scale 2; an earned badge's top is its shape's.
  struct Case {
    const char* name;
    int shape;
    double width, height, x, top;
  };
  // x centres the badge and rounds to whole points: (600 - 408) / 2 is 96, and (600 - 395) / 2 is
  // 102.5, which becomes 103. A name outside the table, or an empty one, is shape 0 with no size,
  // so its x is the middle, 300, and its top is 0.
  const Case cases[] = {{"circle", 1, 408, 408, 96, 61},       {"circle-with-hole", 2, 408, 408, 96, 61},
                        {"hexagon", 3, 395, 418, 103, 61},     {"banner", 4, 389, 414.5, 106, 63},
                        {"star", 5, 443, 423.5, 79, 56},       {"octagon", 0, 0, 0, 300, 0},
                        {"", 0, 0, 0, 300, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(FWBadgeShapeFromName(c.name), c.shape) << c.name;
    const ui::CGSize size = FWSizeOfBadgeImageForShape(c.shape, 600);
    EXPECT_DOUBLE_EQ(size.width, c.width) << c.name;
    EXPECT_DOUBLE_EQ(size.height, c.height) << c.name;
    // The fourth argument says the badge is earned, which places it by its shape's top instead of
    // the middle.
    const ui::CGPoint at = FWOriginForBadgeImage(size, 600, c.shape, true, 2);
    EXPECT_DOUBLE_EQ(at.x, c.x) << c.name;
    EXPECT_DOUBLE_EQ(at.y, c.top) << c.name;
  }
  // Not yet earned: centred.
  EXPECT_DOUBLE_EQ(FWOriginForBadgeImage({280, 280}, 600, 1, false, 2).y, 160);

  // Counts caption-coloured pixels where the date of kJan15 would stand. The box does not depend
  // on the picture passed in, so it can also show that a picture has no date.
  const auto captionGrey = [](const ui::UIImage& image) {
    const auto where = FWShareDateCaptionRect(kJan15, 600, 2);
    int grey = 0;
    for (int y = static_cast<int>(where.minY() * 2); y < static_cast<int>(where.maxY() * 2); ++y)
      for (int x = static_cast<int>(where.minX() * 2); x < static_cast<int>(where.maxX() * 2); x += 2) {
        const auto p = image.pixelAt(x, y);
        if (std::fabs(p.red - 174 / 255.0) < 0.03 && std::fabs(p.blue - 191 / 255.0) < 0.03) ++grey;
      }
    return grey;
  };
  // Builds an award with the given shape; an empty date means it has not been earned.
  auto award = [](const char* shape, std::optional<double> earned) {
    auto a = platform::health::SMAchievement::make("SMAchievementTypeDailyGoalComplete", earned, 1, 0);
    a->shape = shape;
    return a;
  };
  auto earned = FWGenerateSharingPNGForAchievement(*award("circle", kJan15), 2);
  ASSERT_TRUE(earned);
  EXPECT_EQ(earned->pixelWidth(), 1200);
  EXPECT_EQ(earned->pixelHeight(), 1200);
  // The circle's top at 61 plus half of its 408 points is 265 points, or row 530 at scale 2.
  // Column 600 is the picture's middle.
  EXPECT_NE(earned->pixelAt(600, 2 * (61 + 204)), ui::UIColor::blackColor());  // the badge's middle
  EXPECT_GT(captionGrey(*earned), 50);
  auto unearned = FWGenerateSharingPNGForAchievement(*award("circle", std::nullopt), 2);
  // An unearned badge is centred in the 1200-pixel picture, so its middle is at 600, 600 and not
  // at row 530.
  EXPECT_NE(unearned->pixelAt(600, 600), ui::UIColor::blackColor());
  EXPECT_EQ(captionGrey(*unearned), 0);
  // No size for a shape outside the table: black where a badge would be, the date still there.
  auto shapeless = FWGenerateSharingPNGForAchievement(*award("octagon", kJan15), 2);
  // The same pixel that lies inside the circle's badge above, here still background because a
  // shape without a size draws nothing.
  EXPECT_EQ(shapeless->pixelAt(600, 530), ui::UIColor::blackColor());
  EXPECT_GT(captionGrey(*shapeless), 50);
}

TEST_F(FitnessFormattingTest, ShareTextNamesTheDistanceOrElseTheDuration) {
  EXPECT_EQ(f.shareTextForWorkout(workout("Running", false, kJan15, 1800, {{"distance", "5"}})), "Outdoor Run: 5.00 KM");
  // Swims give their distance in metres: 0.5 km reads as 500 M.
  EXPECT_EQ(f.shareTextForWorkout(workout("Swimming", true, kJan15, 1800, {{"distance", "0.5"}})), "Pool Swim: 500 M");
  EXPECT_EQ(f.shareTextForWorkout(workout("Yoga", true, kJan15, 1800)), "Yoga: 30:00");
  // Both sources are bad at once, a distance that does not parse and a duration that is not a
  // number, so neither can be copied into the text as it is.
  EXPECT_TRUE(noNaN(f.shareTextForWorkout(workout("Running", false, kJan15, NAN, {{"distance", "x"}}))));
  // 2730 seconds are 45 minutes and 30 seconds.
  EXPECT_EQ(f.shareLinesForWorkout(workout("Cycling", false, kJan15, 2730, {{"distance", "18.4"}})),
            (std::vector<std::string>{"Outdoor Cycle", "18.40 KM", "45:30"}));
  // The line for a missing distance stays in the list as an empty text, so the duration keeps the
  // third place.
  EXPECT_EQ(f.shareLinesForWorkout(workout("Yoga", true, kJan15, 1800)), (std::vector<std::string>{"Yoga", "", "30:00"}));
  auto image = f.shareImageForWorkout(workout("Running", false, kJan15, 1800));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelWidth(), 1200);
}

}  // namespace fitness_formatting_test
