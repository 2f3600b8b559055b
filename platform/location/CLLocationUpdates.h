// What an application gets of the location service: locations with their accuracy and
// altitude, headings true and magnetic (either may be NaN), errors, and the delegate that
// hears them and the changes of the application's authorisation.
//
// There is no receiver here: updates come from a timeline file that the device settings
// name. Device settings, domain kCLSettingsDomain ("com.orvek.locationd"):
//   "ApplicationAuthorizations"  dictionary: bundle identifier to status (absent: 0)
//   "AuthorizationAnswers"       dictionary: bundle identifier to the status a request
//                                gets (what the user answers); absent: 4, when in use
//   "Timeline"                   path of the timeline file (below)
//   "UpdatesFail"                bool: every start of updates fails with an error
//   "UpdateLagSeconds"           number: every location comes this much later
//   "UpdatesStopAfter"           integer: after this many locations no more come
//
// Timeline file (JSON): {"steps": [STEP, ...]}, each at "at" seconds of the device's
// location time (from the first start of updates in the process), in order:
//   {"at": T, "latitude": ..., "longitude": ..., "altitude": m, "horizontalAccuracy": m,
//    "verticalAccuracy": m}    a location; accuracies absent or negative: invalid
//   {"at": T, "heading": {"magnetic": deg, "true": deg}}   a heading; null: NaN
//   {"at": T, "error": true}   the receiver fails
//
// Contract:
// - Main queue only. Delegate calls come on the main queue, never inside the call that
//   caused them.
// - Updates are only delivered while authorised (3 or 4) and updating. A change of the
//   authorisation in the settings is noticed within a second while the manager updates
//   or waits for an answer, and told to the delegate; updates stop when it is lost.
// - While location updates run, the application is on the device's record of
//   applications using location (platform/apps); the record does not outlive the process.
// - A location is a copy; its coordinates are personal and are never logged in the clear.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"

namespace platform::location {

inline constexpr const char* kCLErrorDomain = "kCLErrorDomain";
enum CLError : std::int64_t { kCLErrorLocationUnknown = 0, kCLErrorDenied = 1, kCLErrorGeocodeFoundNoResult = 8, kCLErrorNetwork = 2 };

inline constexpr const char* kCLApplicationAuthorizationsKey = "ApplicationAuthorizations";
inline constexpr const char* kCLAuthorizationAnswersKey = "AuthorizationAnswers";
inline constexpr const char* kCLTimelineKey = "Timeline";
inline constexpr const char* kCLUpdatesFailKey = "UpdatesFail";
inline constexpr const char* kCLUpdateLagSecondsKey = "UpdateLagSeconds";
inline constexpr const char* kCLUpdatesStopAfterKey = "UpdatesStopAfter";

struct CLLocationCoordinate2D {
  double latitude = 0, longitude = 0;
  bool operator==(const CLLocationCoordinate2D&) const = default;
};

class CLLocation {
 public:
  CLLocation() = default;
  CLLocation(CLLocationCoordinate2D coordinate, double altitude, double horizontalAccuracy, double verticalAccuracy,
             double timestamp)
      : coordinate_(coordinate), altitude_(altitude), horizontalAccuracy_(horizontalAccuracy),
        verticalAccuracy_(verticalAccuracy), timestamp_(timestamp) {}
  CLLocationCoordinate2D coordinate() const { return coordinate_; }
  double altitude() const { return altitude_; }
  // Negative: invalid.
  double horizontalAccuracy() const { return horizontalAccuracy_; }
  double verticalAccuracy() const { return verticalAccuracy_; }
  // Seconds since 1970, on the dispatch clock's wall time.
  double timestamp() const { return timestamp_; }
  // Metres along the earth's surface.
  double distanceFromLocation(const CLLocation& other) const;
  bool operator==(const CLLocation&) const = default;

 private:
  CLLocationCoordinate2D coordinate_;
  double altitude_ = 0, horizontalAccuracy_ = -1, verticalAccuracy_ = -1, timestamp_ = 0;
};

struct CLHeading {
  double magneticHeading = NAN;
  double trueHeading = NAN;
  double headingAccuracy = -1;
  double timestamp = 0;
  // A short description for the debug line: the two headings, no location.
  std::string description() const;
};

struct CLLocationTimelineStep {
  double at = 0;
  enum class Kind { Location, Heading, Error } kind = Kind::Location;
  CLLocation location;  // its timestamp is filled at delivery
  CLHeading heading;
};

struct CLLocationTimeline {
  std::vector<CLLocationTimelineStep> steps;
  bool hasHeadings() const;
  static Result<CLLocationTimeline> parse(std::string_view json);
};

class CLLocationManager;

class CLLocationManagerDelegate {
 public:
  virtual ~CLLocationManagerDelegate() = default;
  virtual void locationManagerDidChangeAuthorizationStatus(CLLocationManager&, int /*status*/) {}
  virtual void locationManagerDidUpdateToLocation(CLLocationManager&, const CLLocation& /*newLocation*/,
                                                  const std::optional<CLLocation>& /*oldLocation*/) {}
  virtual void locationManagerDidFailWithError(CLLocationManager&, const Error&) {}
  virtual bool locationManagerShouldDisplayHeadingCalibration(CLLocationManager&) { return false; }
};

// For tests: forgets the process's location time, so the next start begins the timeline.
void resetLocationTime();

}  // namespace platform::location
