// Reverse geocoding: the place at a location, asked of the maps server.
//
// The server is the one the device settings of kMapsSettingsDomain ("com.orvek.maps")
// name: "ServerURL" (https://host:port) and "TrustAnchors" (a PEM file's device path, trusted
// besides the system's anchors). It is asked GET <ServerURL>/geocode/reverse?lat=..&lon=..
// and answers {"placemarks": [{"locality": ..., "administrativeArea": ..., "country": ...,
// "ISOcountryCode": ...}]}, each field optional (tools/maps-server plays it).
//
// Contract:
// - The completion runs exactly once, on the main queue, never inside the call: with the
//   placemarks (possibly none) and no error, or none and an error of kCLErrorDomain
//   (kCLErrorNetwork when the server is not configured, cannot be reached, answers an
//   error status or something that is no answer; kCLErrorGeocodeFoundNoResult is never
//   used for an empty answer, which is success).
// - A request not answered within timeoutSeconds (dispatch clock) fails.
// - Coordinates go only to the server: never into the log.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/location/CLLocationUpdates.h"

namespace platform::location {

inline constexpr const char* kMapsSettingsDomain = "com.orvek.maps";
inline constexpr const char* kMapsServerURLKey = "ServerURL";
inline constexpr const char* kMapsTrustAnchorsKey = "TrustAnchors";

struct CLPlacemark {
  std::optional<std::string> locality, administrativeArea, country, ISOcountryCode;
};

using CLGeocodeCompletionHandler = std::function<void(const std::vector<CLPlacemark>&, const std::optional<Error>&)>;

class CLGeocoder {
 public:
  CLGeocoder();
  ~CLGeocoder();
  double timeoutSeconds = 15;
  void reverseGeocodeLocation(const CLLocation& location, CLGeocodeCompletionHandler completion);
  // The server's answer, read: placemarks, or an error for what is no answer.
  static Result<std::vector<CLPlacemark>> parseReverseAnswer(const std::string& body);

 private:
  std::shared_ptr<void> session_;
};

// A decimal text of a coordinate with six places, "." whatever the process's locale.
std::string coordinateText(double degrees);

}  // namespace platform::location
