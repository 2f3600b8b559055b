/*
 * Asks the maps server for completions of typed text and for the place behind a text or
 * coordinate, and turns the JSON answers into the picker's types. Both requests share one client,
 * and places in either answer pass through locationFromJson, which yields nothing for an unusable
 * one. The completer numbers its requests and delivers an answer only while that number is
 * current; the geocoder keeps no state and reports through its handler alone.
 */
#include "platform/weather/CitySearch.h"

#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/location/CLGeocoder.h"
#include "platform/webservice/JsonServiceClient.h"
#include "platform/weather/WeatherNames.h"

namespace platform::weather {

namespace {

// A missing key and a value of another type both give an empty text, so a malformed field never
// makes get throw.
std::string text(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON number counts; a number written as text, "12.5", gives nothing.
std::optional<double> number(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

Error badAnswer(const char* why) { return Error::withDescription(kWeatherErrorDomain, kWeatherErrorBadAnswer, why); }

}  // namespace

webservice::JsonServiceClient& mapsSearchClient() {
  static auto* client = new webservice::JsonServiceClient(
      {location::kMapsSettingsDomain, location::kMapsServerURLKey, location::kMapsTrustAnchorsKey, "the maps server",
       kWeatherErrorDomain, kWeatherErrorNetwork, kWeatherErrorBadAnswer});  // outlives the queues that use it
  return *client;
}

namespace {

void geocode(const std::map<std::string, std::string>& query, WFGeocodeRequest::ResultHandler handler) {
  mapsSearchClient().get("Geocode", "/v1/geocode", query, [handler](Result<nlohmann::json> answer) {
    if (!answer) return handler(answer.error());
    auto places = answer->find("places");
    // find gives end() on JSON that is not an object, so such an answer is reported here too.
    if (places == answer->end() || !places->is_array()) return handler(badAnswer("the geocoding answer holds no places"));
    for (const auto& p : *places) {
      // The first usable place in the server's order wins and unusable ones before it are passed
      // over. Returning here keeps the handler to one call; an empty list, or one with no usable
      // place, falls through to the no-result error.
      if (auto place = locationFromJson(p)) return handler(std::move(*place));
    }
    handler(Error::withDescription(kWeatherErrorDomain, kWeatherErrorNoResult, "no place found"));
  });
}

}  // namespace

std::optional<WFLocation> locationFromJson(const nlohmann::json& p) {
  if (!p.is_object()) return std::nullopt;
  WFLocation place;
  place.displayName = text(p, "name");
  place.country = text(p, "country");
  place.locationID = text(p, "id");
  place.timeZone = text(p, "timeZone");
  place.latitude = number(p, "latitude").value_or(0);
  place.longitude = number(p, "longitude").value_or(0);
  // A name over 200 bytes drops the place instead of being cut. The country may be empty.
  if (place.displayName.empty() || place.displayName.size() > 200 || place.timeZone.empty() ||
      !isValidLocationID(place.locationID.data(), place.locationID.size())) {
    return std::nullopt;
  }
  return place;
}

bool MKLocalSearchCompletion::getCoordinate(double& lat, double& lon) const {
  // Both outputs are left untouched unless both coordinates are there and in range.
  if (!latitude || !longitude || !isValidCoordinate(*latitude, *longitude)) return false;
  lat = *latitude;
  lon = *longitude;
  return true;
}

void MKLocalSearchCompleter::setQueryFragment(const std::string& fragment) {
  fragment_ = fragment.substr(0, 100);
  // Raised before the empty check, so clearing the text also silences requests still under way. If
  // "par" is request 1 and "pari" request 2, a late answer to 1 finds generation_ at 2 and is
  // dropped.
  const auto generation = ++generation_;
  std::weak_ptr<int> alive = alive_;
  if (fragment_.empty()) {
    // Still an answer, and still on a later turn.
    dispatch::Queue::main()->async([this, alive, generation] {
      // alive must be tested first: it expires with the completer, and the other two tests read
      // members through `this`.
      if (alive.expired() || generation != generation_ || !delegate_) return;
      delegate_->completerDidUpdateResults(*this, {}, true);
    });
    return;
  }
  mapsSearchClient().get("Complete", "/v1/complete", {{"q", fragment_}},
                              [this, alive, generation](Result<nlohmann::json> answer) {
    if (alive.expired() || generation != generation_ || !delegate_) return;
    if (!answer) return delegate_->completerDidFailWithError(*this, answer.error());
    auto results = answer->find("results");
    if (results == answer->end() || !results->is_array()) {
      return delegate_->completerDidFailWithError(*this, badAnswer("the completer's answer holds no results"));
    }
    std::vector<MKLocalSearchCompletion> out;
    for (const auto& r : *results) {
      // Entries past the first 40 kept are ignored, as are those that are not objects.
      if (!r.is_object() || out.size() >= 40) continue;
      MKLocalSearchCompletion completion;
      completion.title = text(r, "title").substr(0, 200);
      completion.subtitle = text(r, "subtitle").substr(0, 200);
      completion.latitude = number(r, "latitude");
      completion.longitude = number(r, "longitude");
      // An unusable place leaves mapItem empty but keeps the completion, which can still be
      // geocoded by its text.
      if (auto place = r.find("place"); place != r.end()) completion.mapItem = locationFromJson(*place);
      out.push_back(std::move(completion));
    }
    delegate_->completerDidUpdateResults(*this, out, true);
  });
}

void WFGeocodeRequest::geocodeCompletion(const MKLocalSearchCompletion& completion, ResultHandler handler) {
  // The query joins title and subtitle: "Paris" and "France" ask for "Paris, France".
  geocode({{"q", completion.calloutTitle().substr(0, 200)}}, std::move(handler));
}

void WFGeocodeRequest::geocodeCoordinate(double latitude, double longitude, ResultHandler handler) {
  geocode({{"lat", location::coordinateText(latitude)}, {"lon", location::coordinateText(longitude)}}, std::move(handler));
}

double distanceInMetres(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRadius = 6371008.8, kRad = 3.14159265358979323846 / 180;
  const double dLat = (lat2 - lat1) * kRad, dLon = (lon2 - lon1) * kRad;
  // The haversine formula. The squared sine makes the date line harmless: longitudes 179 and -179
  // differ by 358 degrees here but count as 2 apart. One degree of latitude comes to about 111,195
  // m.
  const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
  // Rounding can lift the root just above 1 for opposite points, where asin would give NaN; min
  // holds it at 1.
  return 2 * kRadius * std::asin(std::min(1.0, std::sqrt(a)));
}

bool isValidCoordinate(double latitude, double longitude) {
  // The limits themselves pass: latitude 90 and longitude -180 are valid, latitude 90.1 is not.
  return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90 && std::fabs(longitude) <= 180;
}

}  // namespace platform::weather
