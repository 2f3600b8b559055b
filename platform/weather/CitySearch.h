// Finding places for the city picker online: the maps service's local-search completer and
// its geocoder, both asked of the maps server that the maps settings name
// (platform/location/CLGeocoder.h: "ServerURL" and "TrustAnchors" of "com.orvek.maps";
// tools/maps-server plays it).
//
//   GET /v1/complete?q=TEXT   {"results": [{"title", "subtitle", "latitude", "longitude",
//                              "place"}]}: completions of the text; coordinates and the
//                              resolved place ("place", as a geocoding answer's) optional
//   GET /v1/geocode?q=TEXT    {"places": [{"id", "name", "country", "timeZone", "latitude",
//   GET /v1/geocode?lat=&lon=  "longitude"}]}: the places of a completion or a coordinate
//
// Contract:
// - A completer answers its delegate on the main queue, once for each fragment it was
//   given that is still its fragment: results, or a failure. An empty fragment asks
//   nothing and answers no results. Fragments go at most 100 bytes to the server.
// - A geocode request's handler runs exactly once, on the main queue, with a place or an
//   error (kWeatherErrorNoResult when the server knows no place there).
// - A place's identifier is checked (isValidLocationID); places without a usable one, a
//   name or a zone are dropped.
// - Fault settings: "Complete…" and "Geocode…" of the maps settings' domain
//   (platform/webservice/JsonServiceClient.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"
#include "platform/webservice/JsonServiceClient.h"

namespace platform::weather {

struct WFLocation {
  std::string displayName, country, locationID, timeZone;
  double latitude = 0, longitude = 0;
  bool offline = false;
  std::string countryAbbreviation = {};
};

// A place of the server's answers; none for one that is unusable.
std::optional<WFLocation> locationFromJson(const nlohmann::json& place);

struct MKLocalSearchCompletion {
  std::string title, subtitle;
  std::optional<double> latitude, longitude;
  std::optional<WFLocation> mapItem;
  std::string calloutTitle() const { return subtitle.empty() ? title : title + ", " + subtitle; }
  bool getCoordinate(double& lat, double& lon) const;
};

class MKLocalSearchCompleter;

class MKLocalSearchCompleterDelegate {
 public:
  virtual ~MKLocalSearchCompleterDelegate() = default;
  virtual void completerDidUpdateResults(MKLocalSearchCompleter&, const std::vector<MKLocalSearchCompletion>&, bool finished) = 0;
  virtual void completerDidFailWithError(MKLocalSearchCompleter&, const Error&) = 0;
};

class MKLocalSearchCompleter {
 public:
  // Entries of type 4: places only.
  void setEntriesType(int type) { entriesType_ = type; }
  int entriesType() const { return entriesType_; }
  void setDelegate(MKLocalSearchCompleterDelegate* delegate) { delegate_ = delegate; }
  void setQueryFragment(const std::string& fragment);
  const std::string& queryFragment() const { return fragment_; }
  // Nothing more reaches the delegate for what was asked before.
  void cancel() { ++generation_; }
  ~MKLocalSearchCompleter() { cancel(); }

 private:
  int entriesType_ = 0;
  MKLocalSearchCompleterDelegate* delegate_ = nullptr;
  std::string fragment_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class WFGeocodeRequest {
 public:
  using ResultHandler = std::function<void(Result<WFLocation>)>;
  static void geocodeCompletion(const MKLocalSearchCompletion& completion, ResultHandler handler);
  static void geocodeCoordinate(double latitude, double longitude, ResultHandler handler);
};

// The maps service's server, the one reverse geocoding asks too, with the weather service's
// error codes for what the picker shows: the completer's and the geocoder's connection.
webservice::JsonServiceClient& mapsSearchClient();

// The distance in metres between two coordinates on the mean Earth sphere.
double distanceInMetres(double lat1, double lon1, double lat2, double lon2);
// A latitude within ±90 and a longitude within ±180, both finite.
bool isValidCoordinate(double latitude, double longitude);

}  // namespace platform::weather
