/*
 * Builds the JSON for place suggestions, place look-up and weather from one fixed table, with no
 * state that changes between calls. A place's weather is computed rather than stored: a hash of
 * its id picks base temperature, sky and the smaller figures, and the local hour moves the
 * temperature along a daily curve. The same place, time and override therefore give the same
 * answer on every run. Suggestions carry no id; the geocode results do, and findPlace turns that
 * id into the Place that weatherFor needs.
 */
#include "tools/weather-server/Places.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/weather/Formatting.h"

namespace weatherserver {

namespace {

// The cast to unsigned char matters: tolower is undefined for a negative char, which bytes of
// UTF-8 text can be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// 32-bit FNV-1a. Unsigned overflow wraps by definition, and the loop reads bytes as unsigned, so
// the seed doesn't depend on whether plain char is signed. Changing the constants or an id changes
// all the weather derived from it.
unsigned seedOf(const std::string& text) {
  unsigned h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

std::string decimal(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  std::string s = buffer;
  // A small negative such as -0.04 prints as "-0.0"; the sign is dropped so that zero has one
  // spelling.
  if (s == "-0.0") s = "0.0";
  return s;
}

const char* describe(int condition) {
  switch (condition) {
    case 11: return "Showers";
    case 16: return "Snow";
    case 20: return "Foggy";
    case 26: return "Cloudy";
    case 30: return "Partly cloudy";
    case 32: return "Sunny";
    case 34: return "Fair";
    // Also the text for 31, which agreeing puts in place of 32 at night, and for an override with
    // no case above.
    default: return "Mostly clear";
  }
}

}  // namespace

const std::vector<Place>& places() {
  // Built once and never altered, so the pointers findPlace and nearestPlace return stay valid
  // until the program exits. The order shows: suggestions come out in it, and of two equally near
  // places the earlier wins.
  static const std::vector<Place> kPlaces = {
      {"orv.parvella", "Parvella", "Ostrenne", "Europe/Paris", 48.9, 2.4},
      {"orv.parimont", "Parimont", "Calvoria", "America/Toronto", 43.7, -79.3},
      {"orv.parsk", "Parsk Harbour", "Nordhavia", "Europe/Oslo", 59.9, 10.8},
      {"orv.harbourton", "Harbourton", "Nordhavia", "Europe/Oslo", 60.4, 5.3},
      {"orv.lindqvar", "Lindqvar", "Nordhavia", "Europe/Stockholm", 59.3, 18.1},
      {"orv.quellmoor", "Quellmoor", "Ostrenne", "Europe/Berlin", 52.5, 13.4},
      {"orv.tamsivar", "Tamsivar", "Kestral", "Asia/Kolkata", 19.1, 72.9},
      {"orv.orinoque", "Orinoque", "Velanda", "America/Bogota", 4.6, -74.1},
      {"orv.saltreach", "Saltreach", "Calvoria", "America/Vancouver", 49.3, -123.1},
      {"orv.emberfall", "Emberfall", "Durnholt", "Australia/Sydney", -33.9, 151.2},
      {"orv.kelmarsh", "Kelmarsh", "Durnholt", "Australia/Perth", -31.9, 115.9},
      {"orv.vantorre", "Vantorre", "Ostrenne", "Europe/Madrid", 40.4, -3.7},
      {"orv.brisquay", "Brisquay", "Ostrenne", "Europe/Lisbon", 38.7, -9.1},
      {"orv.tollund", "Tollund", "Nordhavia", "Europe/Copenhagen", 55.7, 12.6},
      {"orv.morwen", "Morwen Sound", "Calvoria", "America/St_Johns", 47.6, -52.7},
      {"orv.dravik", "Dravik", "Kestral", "Asia/Tokyo", 35.7, 139.7},
      {"orv.sunmere", "Sunmere", "Kestral", "Asia/Singapore", 1.3, 103.8},
      {"orv.caldera", "Caldera Point", "Velanda", "America/Lima", -12.0, -77.0},
      {"orv.fenwick", "Fenwick Vale", "Calvoria", "America/Chicago", 41.9, -87.6},
      {"orv.ashgrove", "Ashgrove", "Calvoria", "America/Denver", 39.7, -105.0},
      {"orv.brennoch", "Brennoch", "Ostrenne", "Europe/Dublin", 53.3, -6.3},
      {"orv.isolde", "Isolde Bay", "Durnholt", "Pacific/Auckland", -36.8, 174.8},
      {"orv.gravenholm", "Gravenholm", "Ostrenne", "Europe/Amsterdam", 52.4, 4.9},
      {"orv.petrova", "Petrova", "Ostrenne", "Europe/Helsinki", 60.2, 24.9},
      {"orv.zandermoor", "Zandermoor", "Ostrenne", "Europe/Zurich", 47.4, 8.5},
      {"orv.oakhollow", "Oakhollow", "Calvoria", "America/New_York", 40.7, -74.0},
      {"orv.windrest", "Windrest", "Calvoria", "America/Los_Angeles", 34.1, -118.2},
      {"orv.ravensfield", "Ravensfield", "Calvoria", "America/Halifax", 44.6, -63.6},
      {"orv.kestrel", "Kestrel Ridge", "Kestral", "Asia/Seoul", 37.6, 127.0},
      {"orv.marrowind", "Marrowind", "Kestral", "Asia/Dubai", 25.2, 55.3},
      {"orv.thessaly", "Thessamar", "Ostrenne", "Europe/Athens", 38.0, 23.7},
      {"orv.corvino", "Corvino", "Ostrenne", "Europe/Rome", 41.9, 12.5},
      {"orv.lowmarsh", "Lowmarsh", "Ostrenne", "Europe/London", 51.5, -0.1},
      {"orv.duskwater", "Duskwater", "Velanda", "America/Sao_Paulo", -23.5, -46.6},
      {"orv.sablecoast", "Sable Coast", "Velanda", "America/Argentina/Buenos_Aires", -34.6, -58.4},
      {"orv.mirefield", "Mirefield", "Kestral", "Asia/Bangkok", 13.8, 100.5},
      {"orv.highcairn", "Highcairn", "Kestral", "Asia/Kathmandu", 27.7, 85.3},
      {"orv.nettlebay", "Nettle Bay", "Durnholt", "Africa/Johannesburg", -26.2, 28.0},
      {"orv.cindervale", "Cindervale", "Durnholt", "Africa/Nairobi", -1.3, 36.8},
      {"orv.frostmere", "Frostmere", "Nordhavia", "Atlantic/Reykjavik", 64.1, -21.9},
  };
  return kPlaces;
}

const Place* findPlace(const std::string& id) {
  for (const auto& place : places()) {
    if (place.id == id) return &place;
  }
  return nullptr;
}

const Place* nearestPlace(double latitude, double longitude) {
  const Place* best = nullptr;
  double bestDistance = 0;
  for (const auto& place : places()) {
    // Distance is in plain degrees, not kilometres.
    const double d = std::hypot(place.latitude - latitude, place.longitude - longitude);
    if (!best || d < bestDistance) {
      best = &place;
      bestDistance = d;
    }
  }
  // Only a place under 5 degrees away counts: (50, 3) is about 1.25 from Parvella and finds it,
  // while (0, 0) finds nothing. NaN coordinates also give null, since the comparison is then
  // false.
  return bestDistance < 5 ? best : nullptr;
}

// What a condition brings down: 3 snow, 4 hail, 0 rain (or nothing).
static int fallingKind(int condition) {
  switch (condition) {
    case 13: case 14: case 15: case 16: case 41: case 42: case 43: case 46: return 3;
    case 17: case 35: return 4;
    default: return 0;
  }
}

// The sky agrees with the air and the hour: no snow above freezing nor showers below it,
// and no sun at night.
static int agreeing(int condition, double celsius, bool day) {
  // Rounded first so that the choice matches the printed figure: 1.04 is written 1.0 and keeps its
  // snow, 1.06 is written 1.1 and becomes showers. From 0.1 to 1.0 either may stand.
  const double shown = std::round(celsius * 10) / 10;  // as the answer writes it
  if (condition == 16 && shown > 1.0) return 11;
  if (condition == 11 && shown <= 0.0) return 16;
  if (condition == 32 && !day) return 31;
  return condition;
}

static bool isDaytime(int hour) { return hour >= 6 && hour < 20; }

nlohmann::json weatherFor(const Place& place, double now, const Override& change) {
  const unsigned seed = seedOf(place.id);
  // If the local time can't be had, the place is treated as being at noon, and below as on weekday
  // 1.
  const int minute = platform::weather::localMinuteOfDay(now, place.timeZone).value_or(12 * 60);
  const int weekday = platform::weather::localWeekday(now, place.timeZone).value_or(1);
  const double base = static_cast<double>(seed % 300) / 10.0 - 5.0;  // -5.0 .. 24.9
  static const int kConditions[] = {11, 16, 20, 26, 30, 32, 34};
  const int generated = kConditions[seed % 7];
  const int hour = minute / 60;
  const bool isDay = isDaytime(hour);
  // Lowest at 3:00 (base - 4), highest at 15:00 (base + 4), and at base itself at 9:00 and 21:00.
  auto curve = [&](int h) { return base + 4.0 * std::sin((h - 9) * 3.14159265 / 12.0); };
  // A changed current temperature moves the place's whole day with it, so the hours after
  // it and the days' highs and lows agree with what the page shows as now.
  double shift = 0;
  // With base 7.3 at 15:00 the curve gives 11.3; a wanted "20" makes the shift 8.7 and dayBase
  // 16.0, so today's high is 20.0 and its low 12.0. Text that doesn't begin with a number leaves
  // the shift at 0.
  if (change.temperature) {
    char* end = nullptr;
    const double wanted = std::strtod(change.temperature->c_str(), &end);
    if (end != change.temperature->c_str()) shift = wanted - curve(hour);
  }
  auto at = [&](int h) { return curve(h) + shift; };
  const double dayBase = base + shift;
  // A condition set on the server is shown as set; the place's own follows its temperature.
  const int condition = change.condition.value_or(agreeing(generated, at(hour), isDay));
  nlohmann::json current = {{"temperature", change.temperature.value_or(decimal(at(hour)))},
                            {"feelsLike", decimal(at(hour) - 1.5)},
                            {"condition", condition},
                            {"isDay", isDay},
                            {"description", describe(condition)},
                            {"humidity", static_cast<int>(40 + seed % 50)},
                            {"uvIndex", static_cast<int>(seed % 9)},
                            {"windSpeed", static_cast<double>(5 + seed % 30)},
                            {"windDirection", static_cast<double>(seed % 360)},
                            {"pressure", 1000.0 + seed % 30},
                            {"visibility", 10.0 + seed % 20},
                            {"precipitation", static_cast<double>(seed % 5)},
                            {"precipitationForecast", fallingKind(condition)},
                            {"sunrise", "0612"},
                            {"sunset", "1945"}};
  nlohmann::json hourly = nlohmann::json::array();
  for (int i = 0; i < 24; ++i) {
    // Starts at the current hour and wraps past midnight: from 22, the fourth entry is "0100". The
    // first six entries keep the current sky, then each block of six takes the next one in
    // kConditions. An override passes through agreeing here, so a set 32 becomes 31 in the night
    // hours.
    const int h = (hour + i) % 24;
    char time[8];
    std::snprintf(time, sizeof time, "%02d00", h);
    hourly.push_back({{"time", time},
                      {"temperature", decimal(at(h))},
                      {"condition", agreeing(i < 6 ? change.condition.value_or(generated) : kConditions[(seed + i / 6) % 7],
                                             at(h), isDaytime(h))},
                      {"precipitationChance", static_cast<int>((seed + i * 7) % 60)}});
  }
  nlohmann::json daily = nlohmann::json::array();
  for (int d = 0; d < 10; ++d) {
    // Weekdays run 1 to 7: after 7 comes (7 - 1 + 1) % 7 + 1 = 1.
    daily.push_back({{"weekday", (weekday - 1 + d) % 7 + 1},
                     {"high", decimal(dayBase + 4 + (d % 3))},
                     {"low", decimal(dayBase - 4 - (d % 2))},
                     {"condition", agreeing(d == 0 ? change.condition.value_or(generated) : kConditions[(seed + d) % 7],
                                            dayBase + ((d % 3) - (d % 2)) / 2.0, true)}});
  }
  return {{"id", place.id},         {"name", place.name},         {"timeZone", place.timeZone},
          {"latitude", place.latitude}, {"longitude", place.longitude}, {"current", current},
          {"hourly", hourly},       {"daily", daily},
          {"airQuality", {{"index", static_cast<int>(20 + seed % 80)}, {"category", seed % 2 ? "Good" : "Moderate"}}}};
}

namespace {
nlohmann::json placeJson(const Place& place) {
  return {{"id", place.id}, {"name", place.name}, {"country", place.country}, {"timeZone", place.timeZone},
          {"latitude", place.latitude}, {"longitude", place.longitude}};
}
}  // namespace

nlohmann::json complete(const std::string& text, std::size_t max) {
  nlohmann::json out = nlohmann::json::array();
  const std::string wanted = lower(text);
  // An empty prefix would match every place, so it is answered with no results.
  if (wanted.empty()) return {{"results", out}};
  for (const auto& place : places()) {
    if (out.size() >= max) break;
    // Only the start of the name counts, whatever its case: "par" gives Parvella, Parimont and
    // Parsk Harbour, in table order, until max is reached.
    if (lower(place.name).rfind(wanted, 0) != 0) continue;
    out.push_back({{"title", place.name}, {"subtitle", place.country}, {"latitude", place.latitude},
                   {"longitude", place.longitude}});
  }
  return {{"results", out}};
}

nlohmann::json geocode(const std::string& text) {
  nlohmann::json out = nlohmann::json::array();
  const std::string wanted = lower(text);
  for (const auto& place : places()) {
    // The whole text must match, as "parvella" or "Parvella, Ostrenne"; a mere prefix finds
    // nothing. No match still yields a "places" array, left empty.
    if (wanted == lower(place.name) || wanted == lower(place.name + ", " + place.country)) out.push_back(placeJson(place));
  }
  return {{"places", out}};
}

nlohmann::json geocode(double latitude, double longitude) {
  nlohmann::json out = nlohmann::json::array();
  // At most one place, and an empty array when none is near enough.
  if (const Place* place = nearestPlace(latitude, longitude)) out.push_back(placeJson(*place));
  return {{"places", out}};
}

}  // namespace weatherserver
