// The invented weather of every place, hour by hour over a day: what the page shows as the
// sky never contradicts the temperature beside it or the hour it is for.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "tools/weather-server/Places.h"

namespace {

// The three condition codes that have a rule to keep here. A code other than these passes every
// check below.
constexpr int kShowers = 11, kSnow = 16, kSunny = 32;

// Temperatures travel as decimal text in the JSON, so a value that is a JSON number throws here
// and fails the test.
double celsius(const nlohmann::json& value) { return std::stod(value.get<std::string>()); }

// Reads the hour from the first two characters of the item's time, so a time that starts "07"
// gives 7.
int hourOf(const nlohmann::json& item) { return std::stoi(item["time"].get<std::string>().substr(0, 2)); }

TEST(WeatherPlacesTest, EveryConditionAgreesWithItsTemperatureAndHour) {
  // Rounds the present down to a whole day of 86400 seconds, so second 100000 becomes 86400. The
  // 24 steps then begin at midnight UTC and take each place through its own day and night,
  // whatever its time zone.
  const double midnight = std::floor(static_cast<double>(std::time(nullptr)) / 86400) * 86400;
  for (const auto& place : weatherserver::places()) {
    for (int step = 0; step < 24; ++step) {
      const nlohmann::json w = weatherserver::weatherFor(place, midnight + step * 3600.0, {});
      const std::string where = place.name + " at step " + std::to_string(step);
      const int now = w["current"]["condition"];
      const double nowC = celsius(w["current"]["temperature"]);
      // The two limits overlap on purpose of tolerance: above 0.0 and up to 1.0 either snow or
      // showers may stand, so 0.5 passes with both.
      EXPECT_FALSE(now == kSnow && nowC > 1.0) << where << ": snow at " << nowC;
      EXPECT_FALSE(now == kShowers && nowC <= 0.0) << where << ": showers at " << nowC;
      EXPECT_FALSE(now == kSunny && !w["current"]["isDay"].get<bool>()) << where << ": sun at night";
      for (const auto& hour : w["hourly"]) {
        const int c = hour["condition"];
        const double t = celsius(hour["temperature"]);
        const int h = hourOf(hour);
        EXPECT_FALSE(c == kSnow && t > 1.0) << where << ", hour " << h << ": snow at " << t;
        EXPECT_FALSE(c == kShowers && t <= 0.0) << where << ", hour " << h << ": showers at " << t;
        // Day is taken here as the hours 6 to 19: sun at 19 passes, sun at 20 or at 5 fails.
        EXPECT_FALSE(c == kSunny && (h < 6 || h >= 20)) << where << ", hour " << h << ": sun at night";
      }
      for (const auto& day : w["daily"]) {
        const int c = day["condition"];
        // A day is judged by the middle of its range: a high of 4 and a low of -2 give 1.0, where
        // snow still passes.
        const double mid = (celsius(day["high"]) + celsius(day["low"])) / 2;
        EXPECT_FALSE(c == kSnow && mid > 1.0) << where << ": a snowy day around " << mid;
        EXPECT_FALSE(c == kShowers && mid <= 0.0) << where << ": a day of showers around " << mid;
      }
    }
  }
}

// A condition set on the server is what the page shows as now, whatever the temperature.
TEST(WeatherPlacesTest, ASetConditionIsTheCurrentOneAsSet) {
  const auto* place = weatherserver::findPlace("orv.parvella");
  ASSERT_TRUE(place);
  weatherserver::Override change;
  // Snow at 21.7 would break the rule of the test above, so this pair shows that a set condition
  // is not adjusted to the temperature.
  change.temperature = "21.7";
  change.condition = kSnow;
  const nlohmann::json w = weatherserver::weatherFor(*place, static_cast<double>(std::time(nullptr)), change);
  EXPECT_EQ(w["current"]["condition"], kSnow);
  EXPECT_EQ(w["current"]["temperature"], "21.7");
}

}  // namespace
