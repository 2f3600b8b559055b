#include "platform/weather/CityDatabase.h"

#include <sqlite3.h>

#include <cmath>
#include <sstream>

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

struct Database {
  sqlite3* db = nullptr;
  ~Database() { sqlite3_close(db); }
};

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

std::string column(sqlite3_stmt* stmt, int i) {
  const auto* text = sqlite3_column_text(stmt, i);
  return text ? reinterpret_cast<const char*>(text) : std::string();
}

// The base language of the device's first language: "de" of "de-CH".
std::string firstLanguage() {
  std::string language = bundle::preferredLanguages().front();
  return language.substr(0, language.find_first_of("-_"));
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, by);) out.push_back(part);
  if (!text.empty() && text.back() == by) out.emplace_back();
  return out;
}

}  // namespace

ALCityManager& ALCityManager::sharedManager() {
  static ALCityManager* manager = new ALCityManager();
  return *manager;
}

std::filesystem::path ALCityManager::path() const {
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
  if (file.empty()) return databaseError(file, "no database is configured");
  Database d;
  if (sqlite3_open_v2(file.c_str(), &d.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return databaseError(file, d.db ? sqlite3_errmsg(d.db) : "cannot open it");
  }
  std::vector<ALCity> out;
  const std::string wanted = bundle::foldCase(text);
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
  Statement s;
  if (sqlite3_prepare_v2(d.db, kQuery, -1, &s.stmt, nullptr) != SQLITE_OK) return databaseError(file, sqlite3_errmsg(d.db));
  sqlite3_bind_text(s.stmt, 1, wanted.c_str(), static_cast<int>(wanted.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s.stmt, 2, language.c_str(), static_cast<int>(language.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(s.stmt, 3, localized ? 1 : 0);
  sqlite3_bind_int64(s.stmt, 4, static_cast<sqlite3_int64>(max));
  int step;
  while ((step = sqlite3_step(s.stmt)) == SQLITE_ROW) {
    ALCity city;
    city.classicIdentifier = column(s.stmt, 0);
    city.name = column(s.stmt, 1);
    city.countryName = column(s.stmt, 2);
    city.localeCode = column(s.stmt, 3);
    city.timeZone = column(s.stmt, 4);
    city.latitude = static_cast<float>(sqlite3_column_double(s.stmt, 5));
    city.longitude = static_cast<float>(sqlite3_column_double(s.stmt, 6));
    if (sqlite3_column_type(s.stmt, 7) != SQLITE_NULL) city.name = column(s.stmt, 7);
    out.push_back(std::move(city));
  }
  if (step != SQLITE_DONE) return databaseError(file, sqlite3_errmsg(d.db));
  return out;
}

Status buildCityDatabase(const std::string& table, const std::filesystem::path& out) {
  auto fail = [&](const std::string& why) {
    return Error::withDescription(kWeatherErrorDomain, kWeatherErrorCityDatabase, "cannot make " + out.string() + ": " + why);
  };
  std::error_code ec;
  std::filesystem::remove(out, ec);
  Database d;
  if (sqlite3_open(out.c_str(), &d.db) != SQLITE_OK) return fail(d.db ? sqlite3_errmsg(d.db) : "cannot create it");
  auto exec = [&](const char* sql) { return sqlite3_exec(d.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
  if (!exec("BEGIN; CREATE TABLE cities(id INTEGER PRIMARY KEY, identifier TEXT UNIQUE NOT NULL, name TEXT NOT NULL,"
            " country TEXT NOT NULL, locale TEXT NOT NULL, zone TEXT NOT NULL, latitude REAL, longitude REAL);"
            " CREATE TABLE names(city INTEGER NOT NULL REFERENCES cities(id), language TEXT NOT NULL, name TEXT NOT NULL,"
            " folded TEXT NOT NULL); CREATE INDEX names_by_city ON names(city);")) {
    return fail(sqlite3_errmsg(d.db));
  }
  Statement city, name;
  if (sqlite3_prepare_v2(d.db, "INSERT INTO cities(identifier, name, country, locale, zone, latitude, longitude)"
                                " VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &city.stmt, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(d.db, "INSERT INTO names(city, language, name, folded) VALUES (?, ?, ?, ?)", -1, &name.stmt,
                         nullptr) != SQLITE_OK) {
    return fail(sqlite3_errmsg(d.db));
  }
  auto addName = [&](sqlite3_int64 id, const std::string& language, const std::string& text) {
    const std::string folded = bundle::foldCase(text);
    sqlite3_reset(name.stmt);
    sqlite3_bind_int64(name.stmt, 1, id);
    sqlite3_bind_text(name.stmt, 2, language.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(name.stmt, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(name.stmt, 4, folded.c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_step(name.stmt) == SQLITE_DONE;
  };
  std::stringstream in(table);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const auto fields = split(line, '\t');
    const std::string where = "line " + std::to_string(number) + ": ";
    if (fields.size() != 8) return fail(where + "not 8 fields");
    if (!isValidLocationID(fields[0].data(), fields[0].size())) return fail(where + "not an identifier");
    if (fields[1].empty()) return fail(where + "no name");
    char* end = nullptr;
    const double latitude = std::strtod(fields[5].c_str(), &end);
    const bool latitudeOk = end && *end == '\0' && !fields[5].empty();
    const double longitude = std::strtod(fields[6].c_str(), &end);
    if (!latitudeOk || !end || *end != '\0' || fields[6].empty()) return fail(where + "not a coordinate");
    sqlite3_reset(city.stmt);
    for (int i = 0; i < 5; ++i) sqlite3_bind_text(city.stmt, i + 1, fields[i].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(city.stmt, 6, latitude);
    sqlite3_bind_double(city.stmt, 7, longitude);
    if (sqlite3_step(city.stmt) != SQLITE_DONE) return fail(where + sqlite3_errmsg(d.db));
    const sqlite3_int64 id = sqlite3_last_insert_rowid(d.db);
    if (!addName(id, "", fields[1])) return fail(where + sqlite3_errmsg(d.db));
    if (fields[7].empty()) continue;
    for (const auto& entry : split(fields[7], ';')) {
      const auto eq = entry.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == entry.size()) return fail(where + "not a language=name: " + entry);
      if (!addName(id, entry.substr(0, eq), entry.substr(eq + 1))) return fail(where + sqlite3_errmsg(d.db));
    }
  }
  if (!exec("COMMIT")) return fail(sqlite3_errmsg(d.db));
  return ok();
}

bool supportsGlobalSearchInWeather() {
  bool present = false;
  const bool value = UserDefaults::shared().getAppBooleanValue(kSupportsGlobalSearchKey,
                                                               location::kCountryConfigurationDomain, &present);
  return present ? value : true;
}

}  // namespace platform::weather
