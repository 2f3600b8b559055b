// The phone's location services: the system-wide switch and the authorisation of each
// location bundle (a system component that uses location, named by its path).
//
// Contract: kept in the device settings of the domain kCLSettingsDomain ("LocationServicesEnabled",
// and "BundleAuthorizations", a dictionary from bundle path to status); read and written
// at once, thread-safe. Statuses: 0 not determined, 1 restricted, 2 denied, 3 authorised
// always, 4 authorised when in use.
//
// An instance is an application's location manager (CLLocationUpdates.cpp): its
// authorisation, the answer to its request, its location and heading updates from a
// timeline, as CLLocationUpdates.h says.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/location/CLLocationUpdates.h"

namespace platform::location {

inline constexpr const char* kCLSettingsDomain = "com.orvek.locationd";
enum CLAuthorizationStatus : int {
  kCLAuthorizationStatusNotDetermined = 0,
  kCLAuthorizationStatusRestricted = 1,
  kCLAuthorizationStatusDenied = 2,
  kCLAuthorizationStatusAuthorizedAlways = 3,
  kCLAuthorizationStatusAuthorizedWhenInUse = 4,
};

class CLLocationManager : public std::enable_shared_from_this<CLLocationManager> {
 public:
  static bool locationServicesEnabled();
  static Status setLocationServicesEnabled(bool enabled);
  static int authorizationStatusForBundlePath(const std::string& path);
  static Status setAuthorizationStatusByType(int status, const std::string& bundlePath);

  // An application's manager (CLLocationUpdates.h).
  CLLocationManager();
  // A manager that speaks for one of the application's packages (a framework of its own, by
  // bundle identifier): its authorisation, request and in-use assertion are the package's.
  explicit CLLocationManager(std::string bundleIdentifier);
  ~CLLocationManager();
  CLLocationManager(const CLLocationManager&) = delete;
  CLLocationManager& operator=(const CLLocationManager&) = delete;
  // The application the manager speaks for (its bundle identifier); by default the
  // process's APP_BUNDLE_IDENTIFIER, as the application service starts it.
  static void setApplicationBundleIdentifier(std::string identifier);
  static std::string applicationBundleIdentifier();
  static int authorizationStatus();
  static int authorizationStatusForBundleIdentifier(const std::string& bundleIdentifier);
  // The application or package this manager speaks for.
  std::string bundleIdentifier() const;
  static Status setApplicationAuthorizationStatus(int status, const std::string& bundleIdentifier);
  static bool headingAvailable();

  void setDelegate(std::weak_ptr<CLLocationManagerDelegate> delegate) { delegate_ = std::move(delegate); }
  void requestWhenInUseAuthorization();
  void startUpdatingLocation();
  void stopUpdatingLocation();
  void startUpdatingHeading();
  void stopUpdatingHeading();
  bool isUpdatingLocation() const { return updatingLocation_; }
  std::optional<CLLocation> location() const { return location_; }
  std::optional<CLHeading> heading() const;

 private:
  void deliverDue(std::uint64_t generation);
  void scheduleNext(std::uint64_t generation);
  void watchAuthorization();
  void noteAuthorization();
  int status() const { return authorizationStatusForBundleIdentifier(bundleIdentifier()); }
  std::weak_ptr<CLLocationManagerDelegate> delegate_;
  std::optional<std::string> speaksFor_;
  bool updatingLocation_ = false, updatingHeading_ = false, requestPending_ = false;
  std::uint64_t generation_ = 0, watchGeneration_ = 0;
  std::size_t delivered_ = 0, nextStep_ = 0;
  int lastStatus_ = -1;
  std::optional<CLLocation> location_;
  std::shared_ptr<const CLLocationTimeline> timeline_;
  std::shared_ptr<void> inUse_;
};

}  // namespace platform::location
