/*
 * Checks how a City takes in data from outside: a server answer, a Celsius text and a saved
 * dictionary. The rule running through the tests is that a bad part of a list is dropped alone,
 * while an answer without usable basics is refused and leaves the city untouched. Temperatures are
 * compared as text or as whole degrees, so no rounding tolerance is needed.
 */
#include <gtest/gtest.h>

#include "platform/weather/City.h"

namespace platform::weather {
namespace {

// Both forecast lists hold one good entry and one bad one, so a size of 1 shows that the bad entry
// went without taking the good one along.
const char* kAnswer = R"({"id":"orv.parvella","name":"Parvella","timeZone":"Europe/Paris","latitude":48.5,"longitude":2.3,
  "current":{"temperature":"21.5","condition":30,"isDay":true,"description":"Partly cloudy","humidity":61,
             "precipitationForecast":3,"windSpeed":14,"windDirection":230,"sunrise":"0612","sunset":"1945"},
  "hourly":[{"time":"1400","temperature":"22","condition":30,"precipitationChance":20},{"time":"9999","temperature":"1"}],
  "daily":[{"weekday":4,"high":"24","low":"13.5","condition":32},{"weekday":9,"high":"1","low":"0"}]})";

TEST(CityTest, AnAnswerIsTakenInWholeAndItsBadEntriesAreDropped) {
  City city;
  city.name = "My Parvella";
  city.locationID = "orv.parvella";
  ASSERT_TRUE(city.applyWeather(nlohmann::json::parse(kAnswer), 100));
  EXPECT_EQ(city.name, "My Parvella");  // the user's name for a listed city stays
  EXPECT_EQ(city.timeZone, "Europe/Paris");
  EXPECT_EQ(city.temperature->celsiusText(), "21.5");
  EXPECT_EQ(city.conditionCode, 30);
  EXPECT_EQ(city.sunsetTime, "1945");
  EXPECT_EQ(city.precipitationForecast, 3);
  City copy;
  // Copying between cities is a separate path from parsing, so the forecast value is checked again
  // on the copy.
  copy.populateWithDataFromCity(city);
  EXPECT_EQ(copy.precipitationForecast, 3);
  ASSERT_EQ(city.hourlyForecasts.size(), 1u);  // "9999" is no time
  ASSERT_EQ(city.dayForecasts.size(), 1u);     // weekday 9 is no day
  EXPECT_EQ(city.dayForecasts[0].low.celsiusText(), "13.5");
  EXPECT_EQ(city.updateTime, 100);
}

TEST(CityTest, AnswersThatNameNoWeatherChangeNothing) {
  City city;
  city.locationID = "orv.parvella";
  // Gives the city known weather at time 100; each refused body below must leave both the
  // temperature and that time in place.
  ASSERT_TRUE(city.applyWeather(nlohmann::json::parse(kAnswer), 100));
  const std::string tooLong(10 * 1024, 'x');
  // In order: no current weather, a temperature out of range, one of the wrong type, no time zone,
  // a name of 10 KB, and an array where an object is needed.
  for (const std::string& body : {std::string(R"({"name":"X","timeZone":"UTC"})"),
                                 std::string(R"({"name":"X","timeZone":"UTC","current":{"temperature":"1e9"}})"),
                                 std::string(R"({"name":"X","timeZone":"UTC","current":{"temperature":[1]}})"),
                                 std::string(R"({"name":"X","current":{"temperature":"3"}})"),
                                 R"({"name":")" + tooLong + R"(","timeZone":"UTC","current":{"temperature":"3"}})",
                                 std::string("[1,2]")}) {
    // Cut to 80 characters so the 10 KB name does not flood a failure message.
    SCOPED_TRACE(body.substr(0, 80));
    EXPECT_FALSE(city.applyWeather(nlohmann::json::parse(body), 200));
    EXPECT_EQ(city.temperature->celsiusText(), "21.5");
    EXPECT_EQ(city.updateTime, 100);
  }
  // A whole number is a temperature too.
  EXPECT_TRUE(city.applyWeather(nlohmann::json::parse(R"({"name":"X","timeZone":"UTC","current":{"temperature":-4}})"), 300));
  EXPECT_EQ(city.temperature->celsiusText(), "-4");
}

TEST(CityTest, FahrenheitIsExactAndTruncatedTowardZero) {
  // Python: int(Fraction(c) * 9 / 5 + 32) for each c.
  struct Case {
    const char* celsius;
    long fahrenheit, celsiusShown;
  } cases[] = {{"21.5", 70, 21}, {"-17.8", 0, -17}, {"-17.7", 0, -17}, {"-18", 0, -18}, {"-40", -40, -40},
               {"37", 98, 37},   {"0.1", 32, 0},    {"-0.5", 31, 0},   {"100", 212, 100}};
  // 21.5 gives 38.7 + 32 = 70.7, shown as 70. -17.8 gives -32.04 + 32 = -0.04, which must show as
  // 0; rounding down would give -1. -0.5 gives 31.1, shown as 31, while its Celsius value shows as
  // 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.celsius);
    auto t = Temperature::fromCelsiusText(c.celsius);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->inUnit(TemperatureUnit::Fahrenheit), c.fahrenheit);
    EXPECT_EQ(t->inUnit(TemperatureUnit::Celsius), c.celsiusShown);
  }
  // "999" is well formed but refused for its size, and "1e3" because exponents are not accepted.
  for (const char* bad : {"", "-", "1.2.3", "abc", "1e3", "999"}) EXPECT_FALSE(Temperature::fromCelsiusText(bad)) << bad;
}

TEST(CityTest, SavedEntriesNeedAUsableIdentifier) {
  for (const char* id : {"", "../etc", "a/b", "x..y", "with space"}) {
    EXPECT_FALSE(City::fromDictionary(Dictionary{{"Name", Value("X")}, {"LocationID", Value(id)}})) << id;
  }
  // A local entry needs no identifier of its own; it gets the fixed one.
  auto local = City::fromDictionary(Dictionary{{"Name", Value("Here")}, {"IsLocalWeatherCity", Value(true)}});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->locationID, kLocalWeatherCityID);
  // An overlong saved name is shortened to at most 200 bytes and the city kept, unlike a server
  // answer with such a name, which is refused whole.
  auto city = City::fromDictionary(Dictionary{{"Name", Value(std::string(10 * 1024, 'n'))}, {"LocationID", Value("orv.a")}});
  ASSERT_TRUE(city);
  EXPECT_LE(city->name.size(), 200u);
}

}  // namespace
}  // namespace platform::weather
