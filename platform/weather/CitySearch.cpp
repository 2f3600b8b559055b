#include "platform/weather/CitySearch.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/weather/WeatherClient.h"
#include "platform/weather/WeatherNames.h"

namespace platform::weather {

namespace {

constexpr const char* kZoneTable = "/usr/share/zoneinfo/zone1970.tab";
constexpr const char* kCountryTable = "/usr/share/zoneinfo/iso3166.tab";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "+4852" or "+485200": degrees, minutes (and seconds).
double coordinate(const std::string& text, int degreeDigits) {
  if (text.size() < static_cast<std::size_t>(1 + degreeDigits + 2)) return 0;
  const double sign = text[0] == '-' ? -1 : 1;
  const double degrees = std::atof(text.substr(1, degreeDigits).c_str());
  const double minutes = std::atof(text.substr(1 + degreeDigits, 2).c_str());
  const double seconds = text.size() >= static_cast<std::size_t>(1 + degreeDigits + 4)
                             ? std::atof(text.substr(1 + degreeDigits + 2, 2).c_str())
                             : 0;
  return sign * (degrees + minutes / 60 + seconds / 3600);
}

const std::vector<WFLocation>& cityTable() {
  static std::vector<WFLocation>* table = [] {
    auto* out = new std::vector<WFLocation>();
    std::map<std::string, std::string> countries;
    std::ifstream countryFile(kCountryTable);
    for (std::string line; std::getline(countryFile, line);) {
      if (line.empty() || line[0] == '#') continue;
      const auto tab = line.find('\t');
      if (tab != std::string::npos) countries[line.substr(0, tab)] = line.substr(tab + 1);
    }
    std::ifstream zones(kZoneTable);
    for (std::string line; std::getline(zones, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> fields;
      std::stringstream in(line);
      for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
      if (fields.size() < 3) continue;
      const std::string& zone = fields[2];
      const auto slash = zone.rfind('/');
      if (slash == std::string::npos) continue;
      WFLocation place;
      place.displayName = zone.substr(slash + 1);
      std::replace(place.displayName.begin(), place.displayName.end(), '_', ' ');
      const std::string code = fields[0].substr(0, fields[0].find(','));
      place.country = countries.count(code) ? countries[code] : code;
      place.timeZone = zone;
      std::string id = "tz." + zone;
      std::replace(id.begin(), id.end(), '/', '.');
      place.locationID = id;
      const std::string& c = fields[1];
      const auto split = c.find_first_of("+-", 1);
      if (split != std::string::npos) {
        const std::string lat = c.substr(0, split), lon = c.substr(split);
        place.latitude = coordinate(lat, 2);
        place.longitude = coordinate(lon, 3);
      }
      place.offline = true;
      if (isValidLocationID(place.locationID.data(), place.locationID.size())) out->push_back(std::move(place));
    }
    std::sort(out->begin(), out->end(), [](const WFLocation& a, const WFLocation& b) { return a.displayName < b.displayName; });
    return out;
  }();
  return *table;
}

bool matches(const std::string& name, const std::string& text) {
  const std::string n = lower(name);
  if (n.rfind(text, 0) == 0) return true;
  for (std::size_t at = n.find(' '); at != std::string::npos; at = n.find(' ', at + 1)) {
    if (n.compare(at + 1, text.size(), text) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<WFLocation> offlineMatches(const std::string& text, std::size_t max) {
  std::vector<WFLocation> out;
  const std::string wanted = lower(text);
  if (wanted.empty() || wanted.size() > 100) return out;
  for (const auto& place : cityTable()) {
    if (out.size() >= max) break;
    if (matches(place.displayName, wanted)) out.push_back(place);
  }
  return out;
}

void CitySearch::search(const std::string& text, Completion completion) {
  const auto generation = ++generation_;
  std::weak_ptr<int> alive = alive_;
  WeatherClient::shared().get("Search", "/v1/search", {{"q", text.substr(0, 100)}},
                              [this, alive, generation, completion](Result<nlohmann::json> answer) {
    if (alive.expired() || generation != generation_) return;
    if (!answer) return completion(answer.error());
    std::vector<WFLocation> out;
    auto places = answer->find("places");
    if (places == answer->end() || !places->is_array()) {
      return completion(Error::withDescription(kWeatherErrorDomain, kWeatherErrorBadAnswer, "the search answer holds no places"));
    }
    auto text = [](const nlohmann::json& o, const char* key) {
      auto it = o.find(key);
      return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [](const nlohmann::json& o, const char* key) {
      auto it = o.find(key);
      return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    for (const auto& p : *places) {
      if (!p.is_object() || out.size() >= 40) continue;
      WFLocation place;
      place.displayName = text(p, "name");
      place.country = text(p, "country");
      place.locationID = text(p, "id");
      place.timeZone = text(p, "timeZone");
      place.latitude = number(p, "latitude");
      place.longitude = number(p, "longitude");
      if (place.displayName.empty() || place.displayName.size() > 200 || place.timeZone.empty() ||
          !isValidLocationID(place.locationID.data(), place.locationID.size())) {
        continue;
      }
      out.push_back(std::move(place));
    }
    completion(std::move(out));
  });
}

}  // namespace platform::weather
