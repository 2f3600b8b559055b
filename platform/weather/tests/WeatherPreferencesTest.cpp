/*
 * Checks how the city list, the active city, the temperature unit and the cloud copy are saved and
 * read back. Each test sets up a temporary device root before it touches the shared preferences
 * object, which is the same one in all of them. Separate UserDefaults objects stand for other
 * processes or devices: they show what really reached the store, or change it from outside.
 */
#include <gtest/gtest.h>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/weather/WeatherPreferences.h"

namespace platform::weather {
namespace {

CityPtr city(const std::string& name, const std::string& id) {
  auto c = City::make();
  c->name = name;
  c->locationID = id;
  c->timeZone = "UTC";
  return c;
}

TEST(WeatherPreferencesTest, TheListAndActiveIndexAreSavedTogetherAsTheWeatherPaneReadsThem) {
  platform::testing::TemporaryDeviceRoot root;
  auto& prefs = WeatherPreferences::sharedPreferences();
  auto transient = city("Passing", "orv.passing");
  transient->isTransient = true;
  // The index 2 counts the list as passed, with the transient city in it. That city is not saved,
  // so the index has to move down to 1 to go on naming Lindqvar.
  ASSERT_TRUE(prefs.saveToDiskWithCities({city("Harbourton", "orv.harbourton"), transient, city("Lindqvar", "orv.lindqvar")}, 2));
  // Another process's view: a fresh store reading the file.
  UserDefaults other;
  const Value list = other.copyAppValue(kCitiesKey, kWeatherDomain);
  ASSERT_TRUE(list.asArray());
  ASSERT_EQ(list.asArray()->size(), 2u);
  EXPECT_EQ(list.at(0)["Name"].stringValue(), "Harbourton");
  EXPECT_EQ(list.at(1)["LocationID"].stringValue(), "orv.lindqvar");
  EXPECT_EQ(list.at(1)["IsLocalWeatherCity"].boolValue(true), false);
  // The active city was the third shown, the second saved.
  EXPECT_EQ(other.getAppIntegerValue(kActiveCityKey, kWeatherDomain), 1);
  auto loaded = prefs.loadSavedCities();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1]->name, "Lindqvar");
  EXPECT_EQ(prefs.loadActiveCity(), 1);
}

TEST(WeatherPreferencesTest, UnusableEntriesAreSkippedAndADamagedFileIsSetAside) {
  platform::testing::TemporaryDeviceRoot root;
  auto& prefs = WeatherPreferences::sharedPreferences();
  // Of the 28 entries, the string and the one whose LocationID is a relative path are refused. The
  // 26 left are more than the limit, so the load stops at kMaxCities, and "Ok" moves up to the
  // front.
  Array entries{Value("not a city"), Value(Dictionary{{"Name", Value("Up")}, {"LocationID", Value("../../etc")}}),
                Value(Dictionary{{"Name", Value("Ok")}, {"LocationID", Value("orv.ok")}})};
  for (int i = 0; i < 25; ++i) {
    entries.emplace_back(Dictionary{{"Name", Value("C" + std::to_string(i))}, {"LocationID", Value("orv.c" + std::to_string(i))}});
  }
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kCitiesKey, Value(entries), kWeatherDomain));
  auto loaded = prefs.loadSavedCities();
  ASSERT_EQ(loaded.size(), kMaxCities);
  EXPECT_EQ(loaded[0]->name, "Ok");

  // Garbage in place of the file: set aside, never replaced, read as no cities.
  const auto file = UserDefaults::pathForDomain(kWeatherDomain);
  const std::string junk = "this is no property list";
  ASSERT_TRUE(files::writeAtomically(file, Data(junk.begin(), junk.end()), files::DataProtection::None));
  // A new store has to read the file itself; the shared one was already used on this domain before
  // the junk was written.
  UserDefaults fresh;
  EXPECT_TRUE(fresh.copyAppValue(kCitiesKey, kWeatherDomain).isNull());
  bool keptCopy = false;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    // Only a part of the name is checked, so the rest of the set-aside file's name may change
    // freely.
    keptCopy = keptCopy || entry.path().filename().string().find("damaged") != std::string::npos;
  }
  EXPECT_TRUE(keptCopy);
}

TEST(WeatherPreferencesTest, UnitAndCloudCopy) {
  platform::testing::TemporaryDeviceRoot root;
  auto& prefs = WeatherPreferences::sharedPreferences();
  EXPECT_EQ(prefs.userTemperatureUnit(), TemperatureUnit::Celsius);
  ASSERT_TRUE(prefs.setUserTemperatureUnit(TemperatureUnit::Fahrenheit));
  EXPECT_EQ(prefs.userTemperatureUnit(), TemperatureUnit::Fahrenheit);

  struct Delegate : SynchronizedDefaultsDelegate {
    int told = 0;
    void ubiquitousDefaultsDidChange() override { ++told; }
  } delegate;
  prefs.setSyncDelegate(&delegate);
  ASSERT_TRUE(prefs.saveToUbiquitousStore({city("Harbourton", "orv.harbourton")}));
  // The copy this object has just saved is not news to it. The count of 1 further down also shows
  // that this check told the delegate nothing.
  EXPECT_FALSE(prefs.checkUbiquitousStore());
  // Another device's copy arrives.
  UserDefaults other;
  // Only the generation is written, not the cities: a changed number alone makes the next check
  // report a change.
  ASSERT_TRUE(other.setAppValue("Generation", Value(99), kWeatherCloudDomain));
  EXPECT_TRUE(prefs.checkUbiquitousStore());
  EXPECT_EQ(delegate.told, 1);
  // The delegate is a local object and the preferences outlive this test, so the pointer must be
  // taken back before it dangles.
  prefs.setSyncDelegate(nullptr);
}

}  // namespace
}  // namespace platform::weather
