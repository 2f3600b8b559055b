/*
 * Checks the offline city database from both ends: searching it through ALCityManager and building
 * it from a text table. The searches cover localised names, hostile text and the choice of
 * language, and then files that cannot be used, where an error must come back instead of an empty
 * result. The build test feeds one bad line at a time and looks for its number and the reason in
 * the message. Each test makes its own temporary device root, so settings and files written by one
 * do not reach the next.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/Localization.h"
#include "platform/weather/CityDatabase.h"
#include "platform/weather/WeatherNames.h"

namespace platform::weather {
namespace {

// A failed result also gives an empty list here, so a test that cares about the difference must
// check ok() first.
std::vector<std::string> names(const Result<std::vector<ALCity>>& found) {
  std::vector<std::string> out;
  if (found) {
    for (const auto& c : *found) out.push_back(c.name);
  }
  return out;
}

TEST(CityDatabaseTest, TheBuiltDatabaseFindsCitiesByTheirNamesAndLocalisedNames) {
  platform::testing::TemporaryDeviceRoot root;
  const ALCityManager& manager = ALCityManager::sharedManager();
  struct Case {
    std::string text;
    bool localized;
    std::string language;
    std::vector<std::string> want;
  };
  // "Par" and "PAR" give the same list, so case does not matter, and "harbour" also matches inside
  // "Parsk Harbour". The expected order is by the name shown: in German the harbour city becomes
  // "Parskhafen" and still stands between "Parimont" and "Parwell".
  const std::vector<Case> cases = {
      {"Par", true, "en", {"Parimont", "Parsk Harbour", "Parvella"}},
      {"PAR", false, "en", {"Parimont", "Parsk Harbour", "Parvella"}},
      {"harbour", false, "en", {"Harbourton", "Parsk Harbour"}},
      // A German name finds the city and shows it in German; without localising it does not.
      {"parw", true, "de", {"Parwell"}},
      {"parw", false, "de", {}},
      {"Par", true, "de", {"Parimont", "Parskhafen", "Parwell"}},
      {"détroit", true, "fr", {"Détroit de Morwen"}},
      // Search text is a value, never SQL or a pattern.
      {"%", true, "en", {}},
      {"' OR 1=1 --", true, "en", {}},
      {"", true, "en", {}},
      {std::string(10 * 1024, 'p'), true, "en", {}},
  };
  for (const auto& c : cases) {
    auto found = manager.citiesMatchingName(c.text, c.localized, c.language);
    // Text that matches nothing must still succeed, even when it is empty or 10 KB long; only then
    // does the empty list mean that nothing was found.
    ASSERT_TRUE(found.ok()) << c.text << ": " << found.error().description();
    EXPECT_EQ(names(found), c.want) << c.text.substr(0, 20) << " in " << c.language;
  }
  auto parvella = manager.citiesMatchingName("Parvella", false, "en");
  ASSERT_TRUE(parvella.ok());
  ASSERT_EQ(parvella->size(), 1u);
  // A reference into the result's vector, valid as long as parvella lives.
  const ALCity& city = (*parvella)[0];
  EXPECT_EQ(city.classicIdentifier, "orv.parvella");
  EXPECT_EQ(city.timeZone, "Europe/Paris");
  EXPECT_EQ(city.localeCode, "fr_OS");
  EXPECT_EQ(city.displayNameIncludingCountry(true), "Parvella, Ostrenne");
  EXPECT_EQ(city.displayNameIncludingCountry(false), "Parvella");
  EXPECT_NEAR(city.latitude, 48.9, 1e-4);
  // Without a language asked, the device's first one is used.
  ASSERT_TRUE(UserDefaults::shared().setAppValue(bundle::kLanguagesKey, Value(Array{Value("de-CH")}),
                                                 bundle::kGlobalPreferencesDomain));
  // The stored language is "de-CH" while the search finds the name listed for "de", so the region
  // part must not prevent the match.
  EXPECT_EQ(names(manager.citiesMatchingName("parw", true)), std::vector<std::string>{"Parwell"});
}

TEST(CityDatabaseTest, ADatabaseThatCannotBeReadIsAnErrorNeverAnEmptyList) {
  platform::testing::TemporaryDeviceRoot root;
  const auto dir = root.path();
  {
    // The stream is a temporary, closed at the end of this statement, so all 4096 bytes are on
    // disk before a manager opens the file.
    std::ofstream(dir / "damaged.sqlite") << std::string(4096, 'x');
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "other.sqlite").c_str(), &db), SQLITE_OK);
    // This makes a sound SQLite file that lacks the city tables, so opening succeeds and the
    // failure has to come from the query.
    sqlite3_exec(db, "CREATE TABLE something(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  for (const char* file : {"missing.sqlite", "damaged.sqlite", "other.sqlite"}) {
    ALCityManager manager(dir / file);
    auto found = manager.citiesMatchingName("Par", true, "en");
    ASSERT_FALSE(found.ok()) << file;
    EXPECT_EQ(found.error().code(), kWeatherErrorCityDatabase);
    // The message must name the file, so that a log line tells which database was at fault.
    EXPECT_NE(found.error().description().find(file), std::string::npos) << found.error().description();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite"));  // opening never creates one
  // The setting names the database the shared manager reads.
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kCityDatabasePathKey, Value((dir / "damaged.sqlite").string()),
                                                 kWeatherServiceDomain));
  // Other tests in the same process may have used the shared manager already, so the path setting
  // must take effect at this call and not only at first use.
  EXPECT_FALSE(ALCityManager::sharedManager().citiesMatchingName("Par", true).ok());
}

TEST(CityDatabaseTest, BuildingRejectsABadLineByItsNumber) {
  platform::testing::TemporaryDeviceRoot root;
  // Eight tab-separated fields, the last of them empty: a city without localised names is valid.
  const std::string good = "orv.a\tAlba\tOstrenne\tfr_OS\tEurope/Paris\t1.5\t2\t\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"orv.b\tBeta\tOstrenne\tfr_OS\tEurope/Paris\t1\n", "not 8 fields"},
      {"../b\tBeta\tOstrenne\tfr_OS\tEurope/Paris\t1\t2\t\n", "not an identifier"},
      {"orv.b\t\tOstrenne\tfr_OS\tEurope/Paris\t1\t2\t\n", "no name"},
      {"orv.b\tBeta\tOstrenne\tfr_OS\tEurope/Paris\tnorth\t2\t\n", "not a coordinate"},
      {"orv.b\tBeta\tOstrenne\tfr_OS\tEurope/Paris\t1\t2\tdeBeta\n", "not a language=name"},
      {good, "UNIQUE"},
  };
  for (const auto& [line, why] : cases) {
    auto made = buildCityDatabase("# a comment\n" + good + line, root.path() / "cities.sqlite");
    ASSERT_FALSE(made.ok()) << line;
    EXPECT_NE(made.error().description().find("line 3"), std::string::npos) << made.error().description();
    EXPECT_NE(made.error().description().find(why), std::string::npos) << made.error().description();
  }
  // Builds at the path the failed attempts used, so those must leave nothing behind that blocks a
  // later build.
  ASSERT_TRUE(buildCityDatabase(good, root.path() / "cities.sqlite").ok());
  EXPECT_EQ(names(ALCityManager(root.path() / "cities.sqlite").citiesMatchingName("al", true, "en")),
            std::vector<std::string>{"Alba"});
}

}  // namespace
}  // namespace platform::weather
