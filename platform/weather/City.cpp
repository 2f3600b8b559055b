/*
 * Keeps one city's place and weather: restores the place from a saved dictionary, fills in the
 * weather from a JSON answer, and drops the main readings when they grow old. applyWeather parses
 * into a temporary City through small lenient readers and copies it over only when the required
 * parts are there, so a refused answer changes nothing. Optional values that are missing become
 * markers such as -1, an empty text or kNoCondition. Observers hear of an update only through
 * tellStarted and tellFinished, which also set isUpdating.
 */
#include "platform/weather/City.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::weather {

// Takes 1 to 64 bytes of ASCII letters, digits, dots, hyphens and underscores, with no two dots in
// a row: "a.b" passes, "a..b" does not. The size is given, so the text need not end in a zero
// byte.
bool isValidLocationID(const char* text, std::size_t size) {
  if (size == 0 || size > 64) return false;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                    c == '_';
    if (!ok) return false;
    if (c == '.' && i + 1 < size && text[i + 1] == '.') return false;
  }
  return true;
}

namespace {

constexpr std::size_t kMaxNameBytes = 200;

bool validID(const std::string& id) { return isValidLocationID(id.data(), id.size()); }

// Takes a text such as "21.5" or a JSON integer; a JSON number with a fraction gives nothing.
std::optional<Temperature> temperatureAt(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) return Temperature::fromCelsiusText(it->get<std::string>());
  if (it->is_number_integer()) return Temperature::fromCelsiusText(std::to_string(it->get<long long>()));
  return std::nullopt;
}

// Gives the fallback for a missing value, a non-integer and one beyond 100000 either way, so the
// narrowing to int loses nothing.
int intAt(const nlohmann::json& object, const char* key, int fallback) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return fallback;
  const long long v = it->get<long long>();
  return v < -100000 || v > 100000 ? fallback : static_cast<int>(v);
}

double numberAt(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return -1;
  const double v = it->get<double>();
  return std::isfinite(v) ? v : -1;
}

std::string textAt(const nlohmann::json& object, const char* key, std::size_t max = kMaxNameBytes) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  std::string s = it->get<std::string>();
  // A text that is too long counts as missing and is not cut, so an overlong name makes
  // applyWeather refuse the answer.
  return s.size() > max ? std::string() : s;
}

bool isHHMM(const std::string& s) {
  // The digit test comes first, so std::stoi below cannot throw. "2359" passes; "2400" and "1260"
  // do not.
  if (s.size() != 4 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoi(s.substr(0, 2)) < 24 && std::stoi(s.substr(2)) < 60;
}

bool validCondition(int code) { return (code >= 0 && code <= 47) || code == kNoCondition; }

}  // namespace

std::optional<Temperature> Temperature::fromCelsiusText(const std::string& text) {
  // Twelve characters keep the numerator below 10^12, so the sums here and in inUnit stay within
  // long long.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    i = 1;
  }
  // The value is kept as a fraction of whole numbers, without rounding: "-21.5" ends as -215 over
  // 10.
  long long numerator = 0, denominator = 1;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    numerator = numerator * 10 + (c - '0');
    if (point) denominator *= 10;
  }
  // Refuses "-" and ".", which hold no digit. The division drops the fraction and the sign is not
  // yet applied, so the whole part may reach 200 in either direction: "200.9" passes, "-201" does
  // not.
  if (!digits || numerator / denominator > 200) return std::nullopt;
  Temperature t;
  t.text_ = text;
  t.numerator_ = negative ? -numerator : numerator;
  t.denominator_ = denominator;
  return t;
}

long Temperature::inUnit(TemperatureUnit unit) const {
  if (unit == TemperatureUnit::Celsius) return static_cast<long>(numerator_ / denominator_);
  // F = C × 9/5 + 32, exactly, then toward zero.
  const long long n = numerator_ * 9 + 32 * 5 * denominator_;
  return static_cast<long>(n / (5 * denominator_));
}

CityPtr City::fromDictionary(const Dictionary& entry) {
  auto city = make();
  city->locationID = entry.get(kCityLocationIDKey).stringValue();
  city->isLocalWeatherCity = entry.get(kCityIsLocalKey).boolValue(false);
  if (city->isLocalWeatherCity) city->locationID = kLocalWeatherCityID;
  if (!validID(city->locationID)) return nullptr;
  city->name = entry.get(kCityNameKey).stringValue();
  if (city->name.size() > kMaxNameBytes) city->name.resize(kMaxNameBytes);
  city->latitude = entry.get(kCityLatitudeKey).doubleValue(0);
  city->longitude = entry.get(kCityLongitudeKey).doubleValue(0);
  city->timeZone = entry.get(kCityTimeZoneKey).stringValue();
  return city;
}

Dictionary City::dictionaryRepresentation() const {
  return Dictionary{{kCityNameKey, Value(name)},
                    {kCityLocationIDKey, Value(locationID)},
                    {kCityIsLocalKey, Value(isLocalWeatherCity)},
                    {kCityLatitudeKey, Value(latitude)},
                    {kCityLongitudeKey, Value(longitude)},
                    {kCityTimeZoneKey, Value(timeZone)}};
}

// The local city is a duplicate of no other, even when both carry the same identifier.
bool City::isDuplicateOfCity(const City& other) const {
  if (isLocalWeatherCity || other.isLocalWeatherCity) return false;
  return !locationID.empty() && locationID == other.locationID;
}

void City::populateWithDataFromCity(const City& other) {
  if (!other.name.empty()) name = other.name;
  if (!other.timeZone.empty()) timeZone = other.timeZone;
  // Two zeros mean no position, so the known one stays; the pair is replaced together.
  if (other.latitude != 0 || other.longitude != 0) {
    latitude = other.latitude;
    longitude = other.longitude;
  }
  // From here on the other city's values replace these even when they are empty, so readings of
  // two updates do not mix.
  conditionCode = other.conditionCode;
  isDay = other.isDay;
  temperature = other.temperature;
  feelsLike = other.feelsLike;
  naturalLanguageDescription = other.naturalLanguageDescription;
  sunriseTime = other.sunriseTime;
  sunsetTime = other.sunsetTime;
  humidity = other.humidity;
  uvIndex = other.uvIndex;
  airQualityIndex = other.airQualityIndex;
  airQualityCategory = other.airQualityCategory;
  windSpeed = other.windSpeed;
  windDirection = other.windDirection;
  pressure = other.pressure;
  visibility = other.visibility;
  precipitation = other.precipitation;
  precipitationForecast = other.precipitationForecast;
  dayForecasts = other.dayForecasts;
  hourlyForecasts = other.hourlyForecasts;
  updateTime = other.updateTime;
}

bool City::applyWeather(const nlohmann::json& answer, double now) {
  if (!answer.is_object()) return false;
  auto current = answer.find("current");
  if (current == answer.end() || !current->is_object()) return false;
  // Everything is read into fresh first. Name, time zone and current temperature are required, and
  // each return of false leaves this city as it was.
  City fresh;
  fresh.name = textAt(answer, "name");
  fresh.timeZone = textAt(answer, "timeZone", 64);
  if (fresh.name.empty() || fresh.timeZone.empty()) return false;
  fresh.latitude = numberAt(answer, "latitude");
  fresh.longitude = numberAt(answer, "longitude");
  fresh.temperature = temperatureAt(*current, "temperature");
  if (!fresh.temperature) return false;
  fresh.feelsLike = temperatureAt(*current, "feelsLike");
  fresh.conditionCode = intAt(*current, "condition", kNoCondition);
  if (!validCondition(fresh.conditionCode)) fresh.conditionCode = kNoCondition;
  fresh.isDay = current->value("isDay", true);
  fresh.naturalLanguageDescription = textAt(*current, "description");
  fresh.sunriseTime = textAt(*current, "sunrise", 4);
  fresh.sunsetTime = textAt(*current, "sunset", 4);
  if (!isHHMM(fresh.sunriseTime)) fresh.sunriseTime.clear();
  if (!isHHMM(fresh.sunsetTime)) fresh.sunsetTime.clear();
  fresh.humidity = intAt(*current, "humidity", -1);
  fresh.uvIndex = intAt(*current, "uvIndex", -1);
  fresh.windSpeed = numberAt(*current, "windSpeed");
  fresh.windDirection = numberAt(*current, "windDirection");
  fresh.pressure = numberAt(*current, "pressure");
  fresh.visibility = numberAt(*current, "visibility");
  fresh.precipitation = numberAt(*current, "precipitation");
  fresh.precipitationForecast = intAt(*current, "precipitationForecast", 0);
  if (auto aq = answer.find("airQuality"); aq != answer.end() && aq->is_object()) {
    fresh.airQualityIndex = intAt(*aq, "index", -1);
    fresh.airQualityCategory = textAt(*aq, "category", 40);
  }
  if (auto hourly = answer.find("hourly"); hourly != answer.end() && hourly->is_array()) {
    for (const auto& h : *hourly) {
      // The limit counts accepted entries: of 60 good hours the first 48 are kept, and a bad one
      // among them uses up no place.
      if (!h.is_object() || fresh.hourlyForecasts.size() >= 48) continue;
      HourlyForecast f;
      f.time = textAt(h, "time", 4);
      auto t = temperatureAt(h, "temperature");
      if (!isHHMM(f.time) || !t) continue;
      f.temperature = *t;
      f.conditionCode = intAt(h, "condition", kNoCondition);
      if (!validCondition(f.conditionCode)) f.conditionCode = kNoCondition;
      f.percentPrecipitation = std::clamp(intAt(h, "precipitationChance", 0), 0, 100);
      fresh.hourlyForecasts.push_back(std::move(f));
    }
  }
  if (auto daily = answer.find("daily"); daily != answer.end() && daily->is_array()) {
    for (const auto& d : *daily) {
      if (!d.is_object() || fresh.dayForecasts.size() >= 10) continue;
      DayForecast f;
      // A missing weekday reads as 0, which the range test below refuses.
      f.weekday = intAt(d, "weekday", 0);
      auto high = temperatureAt(d, "high"), low = temperatureAt(d, "low");
      if (f.weekday < 1 || f.weekday > 7 || !high || !low) continue;
      f.high = *high;
      f.low = *low;
      f.conditionCode = intAt(d, "condition", kNoCondition);
      if (!validCondition(f.conditionCode)) f.conditionCode = kNoCondition;
      fresh.dayForecasts.push_back(std::move(f));
    }
  }
  fresh.updateTime = now;
  const std::string keepName = name;
  populateWithDataFromCity(fresh);
  // The user's name for a listed city stays; the local city takes the place's.
  if (!isLocalWeatherCity && !keepName.empty()) name = keepName;
  return true;
}

void City::discardDataIfNeeded(double now) {
  // An updateTime of zero marks a city without data, and the reset below returns to it, so a
  // second call does nothing. Data younger than 10800 seconds, three hours, is kept; at exactly
  // that age it goes.
  if (updateTime <= 0 || now - updateTime < 3 * 3600) return;
  temperature.reset();
  feelsLike.reset();
  conditionCode = kNoCondition;
  dayForecasts.clear();
  hourlyForecasts.clear();
  updateTime = 0;
}

void City::addUpdateObserver(CityUpdateObserver* observer) {
  // The list holds plain pointers, each once, so an observer is told once per event and must be
  // removed before it is destroyed.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void City::removeUpdateObserver(CityUpdateObserver* observer) { std::erase(observers_, observer); }

void City::tellStarted() {
  isUpdating = true;
  // An observer may add or remove observers while it is being told. The loop walks a copy, so the
  // list can change, and looks each one up again, so one removed meanwhile is not called; one
  // added now waits for the next event.
  auto copy = observers_;
  for (auto* o : copy) {
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) o->cityDidStartWeatherUpdate(*this);
  }
}

void City::tellFinished() {
  // The flag falls before the calls, so observers already see the update as over. The copy and the
  // second look-up serve as in tellStarted.
  isUpdating = false;
  auto copy = observers_;
  for (auto* o : copy) {
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) o->cityDidFinishWeatherUpdate(*this);
  }
}

}  // namespace platform::weather
