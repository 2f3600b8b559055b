// The weather pane as the host loads it: the default-city row, the chooser's rows for what
// the weather app saved and may use, and the one key a new choice writes, sends and tells.
#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/testing/PaneTestHost.h"

namespace weather_pane_test {
namespace {

namespace ps = platform::settings;
using platform::Array;
using platform::Dictionary;
using platform::Value;

constexpr const char* kDomain = "com.orvek.veskweatherprefs";

// Both test inputs go into the weather app's own domain, not the pane's. The flagged "Here" entry
// is saved in either case and only the status changes, 4 when authorized and 2 when not, so a
// missing location row comes from the pane's filtering and not from missing data. The function
// returns nothing because gtest's ASSERT macros need a void function.
void saveCities(bool authorized) {
  auto& defaults = platform::UserDefaults::shared();
  Array cities{Value(Dictionary{{"Name", Value("Harbourton")}, {"LocationID", Value("city.harbourton")}}),
               Value(Dictionary{{"Name", Value("Here")}, {"LocationID", Value("city.here")},
                                {"IsLocalWeatherCity", Value(true)}}),
               Value(Dictionary{{"Name", Value("Millbrook")}, {"LocationID", Value("city.millbrook")}})};
  ASSERT_TRUE(defaults.setAppValue("Cities", Value(std::move(cities)), "com.orvek.weather").ok());
  ASSERT_TRUE(defaults.setAppValue("LocationAuthorizationStatus", Value(std::int64_t{authorized ? 4 : 2}), "com.orvek.weather").ok());
  ASSERT_TRUE(defaults.synchronize("com.orvek.weather").ok());
}

// Group rows are left out, so the result is just the choices, in the order the list shows them.
std::vector<std::string> rowNames(ps::PSListController& list) {
  std::vector<std::string> out;
  for (const auto& row : list.specifiers()) {
    if (!row->isGroup()) out.push_back(row->name());
  }
  return out;
}

// Gives null both when the tap fails and when the tap leaves the pane itself on top. The pointer
// is borrowed from the host's stack, so use it only while the host lives.
ps::PSListController* chooserOf(ps::testing::PaneTestHost& host, ps::PSListController& pane) {
  host.show(pane.shared_from_this());
  if (!host.tap(pane, "DEFAULT_CITY")) return nullptr;
  auto* chooser = host.top();
  return chooser == &pane ? nullptr : chooser;
}

// shownBefore is the row's value before this case picks any city, and it is empty when there is
// neither a choice nor an allowed location.
struct Case {
  const char* name;
  bool authorized;
  std::vector<std::string> capabilities;
  std::vector<std::string> cities;
  std::string shownBefore;
  std::string footer;
};

TEST(WeatherPaneTest, TheChooserOffersTheSavedCitiesAndTheLocationOnlyWhenAllowed) {
  const std::vector<Case> cases = {
      {"location allowed", true, {}, {"Current Location", "Harbourton", "Millbrook"}, "Current Location",
       "The default city is shown first in the weather glance."},
      {"location withheld, complication watch", false, {ps::BPSNewGlanceModelCapabilityKey}, {"Harbourton", "Millbrook"},
       "", "The default city is shown in the weather complication."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ps::testing::PaneTestHost host;
    // The watch and the cities are set before the pane opens, so its first load already sees them.
    host.setWatch("3.0", c.capabilities);
    saveCities(c.authorized);
    auto pane = host.open("Climora");
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->specifierForID("DEFAULT_CITY")->performGetter(), Value(c.shownBefore));
    EXPECT_EQ(pane->specifierForID("WEATHER_LIMIT_GROUP")->property(ps::PSFooterTextGroupKey),
              Value("Your watch shows up to 20 cities from your phone's weather list."));
    EXPECT_EQ(pane->specifierForID("DEFAULT_CITY_NOTE_GROUP")->property(ps::PSFooterTextGroupKey), Value(c.footer));
    auto* chooser = chooserOf(host, *pane);
    ASSERT_TRUE(chooser);
    EXPECT_EQ(rowNames(*chooser), c.cities);
    // Opening the pane and the chooser must only read; a write here would mean that looking at the
    // page changes a setting.
    EXPECT_TRUE(host.writes().empty());
  }
}

TEST(WeatherPaneTest, ANewCityIsWrittenSentAndToldOnceAndTheSameCityAgainDoesNothing) {
  ps::testing::PaneTestHost host;
  saveCities(true);
  auto pane = host.open("Climora");
  ASSERT_TRUE(pane);
  auto* chooser = chooserOf(host, *pane);
  ASSERT_TRUE(chooser);
  // Rows are found by the city's LocationID, which is also the value stored for the choice.
  auto millbrook = chooser->specifierForID("city.millbrook");
  ASSERT_TRUE(millbrook);
  ASSERT_TRUE(host.tap(*chooser, "city.millbrook"));
  EXPECT_EQ(host.writes(), (std::vector<std::string>{"com.orvek.veskweatherprefs:UserSelected"}));
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{"com.orvek.veskweatherprefs:UserSelected"}));
  EXPECT_EQ(host.stored(kDomain, "UserSelected"), Value("city.millbrook"));
  EXPECT_EQ(host.center->postCount("com.orvek.weather.prefsToAppDidUpdate"), 1u);
  EXPECT_EQ(host.center->postCount("com.orvek.weather.WeatherSelectedCityPrefsChangedNotification"), 1u);
  // The pane's row is asked again without a reload, so its getter has to pick up the choice made
  // in the chooser.
  EXPECT_EQ(pane->specifierForID("DEFAULT_CITY")->performGetter(), Value("Millbrook"));

  host.clearJournal();
  // The second tap goes through rows built after the choice was stored.
  chooser->reloadSpecifiers();
  ASSERT_TRUE(host.tap(*chooser, "city.millbrook"));
  EXPECT_TRUE(host.writes().empty());
  // The post count runs on across clearJournal, so a count still at 1 means that no second
  // announcement went out.
  EXPECT_EQ(host.center->postCount("com.orvek.weather.prefsToAppDidUpdate"), 1u);
}

TEST(WeatherPaneTest, ARemovedCityFallsBackWithoutTouchingTheStoredChoice) {
  ps::testing::PaneTestHost host;
  saveCities(false);
  // The stale choice is written past the pane, and the journal is then cleared, so the
  // empty-writes check at the end covers the pane alone.
  ps::ZPSDomainAccessor accessor(kDomain);
  ASSERT_TRUE(accessor.setObject("UserSelected", Value("city.gone")).ok());
  ASSERT_TRUE(accessor.synchronize().ok());
  host.clearJournal();
  auto pane = host.open("Climora");
  ASSERT_TRUE(pane);
  // Not allowed to use the location: the first saved city.
  EXPECT_EQ(pane->specifierForID("DEFAULT_CITY")->performGetter(), Value("Harbourton"));
  // The pane stays open while the permission changes, so the getter must work out the fallback at
  // each call: Harbourton first, then Current Location.
  saveCities(true);
  EXPECT_EQ(pane->specifierForID("DEFAULT_CITY")->performGetter(), Value("Current Location"));
  // The fallback is for display only, and the stored identifier stays as it was.
  EXPECT_EQ(host.stored(kDomain, "UserSelected"), Value("city.gone"));
  EXPECT_TRUE(host.writes().empty());
}

}  // namespace

}  // namespace weather_pane_test
