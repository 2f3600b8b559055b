/*
 * Searches an offline SQLite database of cities by the start of a name or word, and builds that
 * database from a tab-separated text. The two halves meet in the folded names: the builder stores
 * each name through bundle::foldCase and the search folds its text the same way, so the SQL can
 * compare them exactly. A search opens the file anew and read-only and keeps no connection, while
 * the builder replaces the file and fills it in one transaction. Failures on either side come back
 * as kWeatherErrorCityDatabase errors naming the file.
 */
#include "platform/weather/CityDatabase.h"

#include <cmath>
#include <sstream>

#include "platform/base/Sqlite.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/location/CountryConfiguration.h"
#include "platform/weather/WeatherNames.h"

#ifndef PLATFORM_WEATHER_CITY_DATABASE
#define PLATFORM_WEATHER_CITY_DATABASE ""
#endif

namespace platform::weather {

namespace {

Error databaseError(const std::filesystem::path& path, const std::string& why) {
  return Error::withDescription(kWeatherErrorDomain, kWeatherErrorCityDatabase,
                                "the city database " + path.string() + " cannot be read: " + why);
}

// The base language of the device's first language: "de" of "de-CH".
std::string firstLanguage() {
  std::string language = bundle::preferredLanguages().front();
  // Without a separator find_first_of gives npos and substr keeps the whole text, so "de" stays
  // "de" and "zh_TW" becomes "zh".
  return language.substr(0, language.find_first_of("-_"));
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, by);) out.push_back(part);
  // getline yields no part after a final separator, so the empty one is added here: "a;b;" gives
  // "a", "b" and "". A table line whose last column is empty still counts its 8 fields this way.
  // An empty text gives no parts at all.
  if (!text.empty() && text.back() == by) out.emplace_back();
  return out;
}

}  // namespace

ALCityManager& ALCityManager::sharedManager() {
  // Made on the first call and never deleted, so it stays usable while other statics are being
  // destroyed at exit.
  static ALCityManager* manager = new ALCityManager();
  return *manager;
}

std::filesystem::path ALCityManager::path() const {
  // A path given to the constructor wins over the setting, and the setting over the build's path.
  // The setting is asked for on each call, not kept in the manager.
  if (!path_.empty()) return path_;
  const std::string configured = UserDefaults::shared().getAppStringValue(kCityDatabasePathKey, kWeatherServiceDomain);
  return configured.empty() ? std::filesystem::path(PLATFORM_WEATHER_CITY_DATABASE) : std::filesystem::path(configured);
}

Result<std::vector<ALCity>> ALCityManager::citiesMatchingName(const std::string& text, bool localized, std::size_t max) const {
  return citiesMatchingName(text, localized, firstLanguage(), max);
}

Result<std::vector<ALCity>> ALCityManager::citiesMatchingName(const std::string& text, bool localized,
                                                              const std::string& language, std::size_t max) const {
  const auto file = path();
  // Checked before opening because SQLite takes an empty file name as a request for a new
  // temporary database, not as an error.
  if (file.empty()) return databaseError(file, "no database is configured");
  auto d = sqlite::Database::open(file, {.readOnly = true});
  if (!d) return databaseError(file, d.error().localizedDescription());
  std::vector<ALCity> out;
  const std::string wanted = bundle::foldCase(text);
  // Every name starts with the empty text, so without this the query would answer the first `max`
  // cities. It comes after the open, so a database that cannot be opened is reported even for an
  // empty text.
  if (wanted.empty()) return out;
  // A city matches by its plain name (language "") or its name in the language; the name
  // it shows is the language's where it has one.
  static const char* kQuery =
      "SELECT c.identifier, c.name, c.country, c.locale, c.zone, c.latitude, c.longitude,"
      " (SELECT l.name FROM names l WHERE l.city = c.id AND l.language = ?2 AND ?3) AS shown"
      " FROM cities c WHERE EXISTS (SELECT 1 FROM names n WHERE n.city = c.id"
      "   AND (n.language = '' OR (?3 AND n.language = ?2))"
      "   AND (substr(n.folded, 1, length(?1)) = ?1 OR instr(n.folded, ' ' || ?1) > 0))"
      " ORDER BY c.name LIMIT ?4";
  // "york" finds "new york" through the instr test for a space before the text, while "ork" finds
  // nothing there. Plain substr and instr, unlike LIKE, give % and _ in the typed text no special
  // meaning. EXISTS keeps a city to one row however many of its names match, and the order follows
  // the plain name even where another is shown.
  auto s = (*d)->prepare(kQuery);
  if (!s) return databaseError(file, s.error().localizedDescription());
  s->bind(1, wanted).bind(2, language).bind(3, localized).bind(4, static_cast<std::int64_t>(max));
  for (;;) {
    auto row = s->step();
    // A failure midway drops the cities gathered so far; the caller gets the error and no partial
    // list.
    if (!row) return databaseError(file, row.error().localizedDescription());
    if (!*row) break;
    ALCity city;
    city.classicIdentifier = s->text(0);
    city.name = s->text(1);
    city.countryName = s->text(2);
    city.localeCode = s->text(3);
    city.timeZone = s->text(4);
    city.latitude = static_cast<float>(s->real(5));
    city.longitude = static_cast<float>(s->real(6));
    // The column is null when the search is not localized or the city has no name in the language;
    // the plain name set above then stays.
    if (!s->isNull(7)) city.name = s->text(7);
    out.push_back(std::move(city));
  }
  return out;
}

Status buildCityDatabase(const std::string& table, const std::filesystem::path& out) {
  auto fail = [&](const std::string& why) {
    return Error::withDescription(kWeatherErrorDomain, kWeatherErrorCityDatabase, "cannot make " + out.string() + ": " + why);
  };
  std::error_code ec;
  // Tables left from an earlier build would make CREATE TABLE fail. The error code is not looked
  // at, as having no file to remove is the usual first case.
  std::filesystem::remove(out, ec);
  auto d = sqlite::Database::open(out);
  if (!d) return fail(d.error().localizedDescription());
  sqlite::Database& db = **d;
  // Nothing is committed until the whole table has been read, so a bad line near the end does not
  // leave the earlier cities as a finished database.
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return fail(transaction.error().localizedDescription());
  // UNIQUE turns a repeated identifier into an error at its line. The index serves both subqueries
  // of the search, which look names up by city.
  if (auto made = db.exec("CREATE TABLE cities(id INTEGER PRIMARY KEY, identifier TEXT UNIQUE NOT NULL, name TEXT NOT NULL,"
                          " country TEXT NOT NULL, locale TEXT NOT NULL, zone TEXT NOT NULL, latitude REAL, longitude REAL);"
                          " CREATE TABLE names(city INTEGER NOT NULL REFERENCES cities(id), language TEXT NOT NULL,"
                          " name TEXT NOT NULL, folded TEXT NOT NULL); CREATE INDEX names_by_city ON names(city);");
      !made) {
    return fail(made.error().localizedDescription());
  }
  auto city = db.prepare("INSERT INTO cities(identifier, name, country, locale, zone, latitude, longitude)"
                         " VALUES (?, ?, ?, ?, ?, ?, ?)");
  if (!city) return fail(city.error().localizedDescription());
  auto name = db.prepare("INSERT INTO names(city, language, name, folded) VALUES (?, ?, ?, ?)");
  if (!name) return fail(name.error().localizedDescription());
  auto addName = [&](std::int64_t id, const std::string& language, const std::string& text) {
    // One prepared statement serves all names; SQLite refuses new bindings on a statement that has
    // been stepped and not reset.
    name->reset();
    return name->bind(1, id).bind(2, language).bind(3, text).bind(4, bundle::foldCase(text)).run();
  };
  std::stringstream in(table);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before comments and blank lines are skipped, so the number in an error is the line's
    // place in the text.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const auto fields = split(line, '\t');
    const std::string where = "line " + std::to_string(number) + ": ";
    if (fields.size() != 8) return fail(where + "not 8 fields");
    if (!isValidLocationID(fields[0].data(), fields[0].size())) return fail(where + "not an identifier");
    if (fields[1].empty()) return fail(where + "no name");
    char* end = nullptr;
    const double latitude = std::strtod(fields[5].c_str(), &end);
    // Settled before `end` is reused for the longitude. strtod stops at the "x" of "12.5x", which
    // fails the end test; an empty field would pass that test, hence the separate check.
    const bool latitudeOk = end && *end == '\0' && !fields[5].empty();
    const double longitude = std::strtod(fields[6].c_str(), &end);
    if (!latitudeOk || !end || *end != '\0' || fields[6].empty()) return fail(where + "not a coordinate");
    city->reset();
    for (int i = 0; i < 5; ++i) city->bind(i + 1, fields[static_cast<std::size_t>(i)]);
    city->bind(6, latitude).bind(7, longitude);
    if (auto added = city->run(); !added) return fail(where + added.error().localizedDescription());
    // Read before addName runs, since each insert into names changes the last row id.
    const std::int64_t id = db.lastInsertRowid();
    if (auto added = addName(id, "", fields[1]); !added) return fail(where + added.error().localizedDescription());
    if (fields[7].empty()) continue;
    // "de=Wien;fr=Vienne" adds two names. A trailing ";" leaves an empty entry, which is an error,
    // and only the first "=" divides an entry.
    for (const auto& entry : split(fields[7], ';')) {
      const auto eq = entry.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == entry.size()) return fail(where + "not a language=name: " + entry);
      if (auto added = addName(id, entry.substr(0, eq), entry.substr(eq + 1)); !added)
        return fail(where + added.error().localizedDescription());
    }
  }
  if (auto committed = transaction->commit(); !committed) return fail(committed.error().localizedDescription());
  return ok();
}

bool supportsGlobalSearchInWeather() {
  bool present = false;
  const bool value = UserDefaults::shared().getAppBooleanValue(kSupportsGlobalSearchKey,
                                                               location::kCountryConfigurationDomain, &present);
  // `present` tells a key that is not set from one set to false.
  return present ? value : true;
}

}  // namespace platform::weather
