/*
 * Checks weather texts: compass names, precipitation chances, clock times, temperatures and the
 * hourly belt. The tests hold literal inputs against literal results. The last one builds a City
 * with four hours and flattens the parser's entries into strings, so that one comparison covers
 * their order, times, temperatures and percentages.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "platform/weather/CitySearch.h"
#include "platform/weather/Formatting.h"
#include "platform/weather/HourlyForecastParser.h"

namespace platform::weather {
namespace {

// The sixteen sectors are 22.5 degrees wide and centred on their directions, and a boundary
// belongs to the next sector clockwise: 11.25 is already NNE, 348.75 already N. Angles wrap both
// ways: -12 is 348, so NNW, and 1e9 leaves 280 after whole turns, so W.
TEST(FormattingTest, DirectionsForAnyAngleAndOnlyIndexesOfTheTable) {
  struct Case {
    double angle;
    const char* name;
  } cases[] = {{0, "N"},     {11.25, "NNE"}, {348.75, "N"}, {360, "N"},    {371.24, "N"}, {90, "E"},
               {-11.25, "N"}, {-12, "NNW"},   {-90, "W"},    {-720.5, "N"}, {1e9, "W"},    {230, "SW"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    const int index = CardinalDirectionFromAngle(c.angle);
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 16);
    EXPECT_EQ(CardinalDirectionStringForIndex(index), c.name);
  }
  EXPECT_EQ(CardinalDirectionStringForIndex(-1), "");
  EXPECT_EQ(CardinalDirectionStringForIndex(16), "");
}

TEST(FormattingTest, TheChanceOfPrecipitationIsTheHighestOfTheHoursAndNamedByWhatFalls) {
  auto hours = [](std::initializer_list<int> chances) {
    std::vector<HourlyForecast> out;
    for (int c : chances) out.push_back({HourlyForecast::Hour, "1200", {}, 26, c});
    return out;
  };
  EXPECT_EQ(ChanceOfRainWithHourlyForecasts({}), 0);
  EXPECT_EQ(ChanceOfRainWithHourlyForecasts(hours({0, 35, 20})), 35);
  // A chance out of range never shows as more than certain or less than none.
  EXPECT_EQ(ChanceOfRainWithHourlyForecasts(hours({-40, 250})), 100);
  // With no hour above 0 the result must still stop at 0 and not pass the -40 through.
  EXPECT_EQ(ChanceOfRainWithHourlyForecasts(hours({-40})), 0);
  // Of these codes only 3 and 4 have a title of their own; the others, -1 included, fall back to
  // rain.
  const std::tuple<int, const char*> titles[] = {
      {0, "Chance of Rain"}, {3, "Chance of Snow"}, {4, "Chance of Hail"}, {2, "Chance of Rain"}, {-1, "Chance of Rain"}};
  for (const auto& [forecast, title] : titles) EXPECT_EQ(chanceOfPrecipitationTitle(forecast), title) << forecast;
}

TEST(FormattingTest, ClocksFollowEachZone) {
  // 1800000000 is 2027-01-15 08:00:00 UTC.
  EXPECT_EQ(localTimeString(1'800'000'000, "UTC"), "8:00 AM");
  EXPECT_EQ(localTimeString(1'800'000'000, "Asia/Kolkata"), "1:30 PM");
  // St. John's is at UTC-3:30 in January, so 8:00 becomes 4:30.
  EXPECT_EQ(localTimeString(1'800'000'000, "America/St_Johns"), "4:30 AM");
  EXPECT_EQ(localTimeString(1'800'000'000, "No/Such_Zone"), "");
  EXPECT_EQ(localMinuteOfDay(1'800'000'000, "Asia/Kolkata"), std::optional<int>(13 * 60 + 30));
}

TEST(FormattingTest, TemperaturesInTheUnitAndHours) {
  // The fraction is cut off, not rounded. For Fahrenheit the conversion comes first: -3.5 * 1.8 +
  // 32 = 25.7, shown as 25; cutting to -3 beforehand would give 26.
  EXPECT_EQ(formattedTemperature(Temperature::fromCelsiusText("-3.5"), TemperatureUnit::Celsius), "-3°");
  EXPECT_EQ(formattedTemperature(Temperature::fromCelsiusText("-3.5"), TemperatureUnit::Fahrenheit), "25°");
  EXPECT_EQ(formattedTemperature(std::nullopt, TemperatureUnit::Celsius), "--°");
  EXPECT_EQ(hourString("1400", false), "2PM");
  EXPECT_EQ(hourString("0000", false), "12AM");
  EXPECT_EQ(hourString("0612", true), "6:12AM");
  EXPECT_EQ(weekdayName(1), "Sunday");
  EXPECT_EQ(weekdayName(8), "");
}

TEST(FormattingTest, TheBeltStartsWithNowAndPlacesTheSunAfterItsHour) {
  City city;
  EXPECT_TRUE(WAHourlyForecastParser::parseForecasts(city, TemperatureUnit::Celsius).empty());
  city.temperature = Temperature::fromCelsiusText("3.5");
  city.conditionCode = 26;
  city.sunriseTime = "0612";
  city.sunsetTime = "0545";  // in the current hour: it follows "Now"
  for (const auto& [time, t, chance] : std::vector<std::tuple<const char*, const char*, int>>{
           {"0500", "3", 0}, {"0600", "4", 5}, {"0700", "6", 35}, {"0800", "-1.5", 100}}) {
    HourlyForecast h;
    h.time = time;
    h.temperature = *Temperature::fromCelsiusText(t);
    h.percentPrecipitation = chance;
    city.hourlyForecasts.push_back(h);
  }
  std::vector<std::string> shown;
  for (const auto& e : WAHourlyForecastParser::parseForecasts(city, TemperatureUnit::Celsius)) {
    shown.push_back(e.time + " " + e.temperature + (e.precipitation ? " " + std::to_string(*e.precipitation) + "%" : ""));
  }
  // The first hour reads "Now". Chances of 5 and 35 go up to 10 and 40, and a chance of 0 leaves
  // the percentage out. Sun entries carry the event's name where the others have a temperature.
  EXPECT_EQ(shown, (std::vector<std::string>{"Now 3°", "5:45AM Sunset", "6AM 4° 10%", "6:12AM Sunrise", "7AM 6° 40%",
                                             "8AM -1° 100%"}));
}

}  // namespace
}  // namespace platform::weather
