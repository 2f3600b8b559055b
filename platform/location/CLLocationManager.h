// The phone's location services: the system-wide switch and the authorisation of each
// location bundle (a system component that uses location, named by its path).
//
// Contract: kept in the device settings of the domain kCLSettingsDomain ("LocationServicesEnabled",
// and "BundleAuthorizations", a dictionary from bundle path to status); read and written
// at once, thread-safe. Statuses: 0 not determined, 2 denied, 4 authorised when in use.
#pragma once

#include <string>

#include "platform/base/Error.h"
#include "platform/base/Result.h"

namespace platform::location {

inline constexpr const char* kCLSettingsDomain = "com.orvek.locationd";
enum CLAuthorizationStatus : int {
  kCLAuthorizationStatusNotDetermined = 0,
  kCLAuthorizationStatusDenied = 2,
  kCLAuthorizationStatusAuthorizedWhenInUse = 4,
};

class CLLocationManager {
 public:
  static bool locationServicesEnabled();
  static Status setLocationServicesEnabled(bool enabled);
  static int authorizationStatusForBundlePath(const std::string& path);
  static Status setAuthorizationStatusByType(int status, const std::string& bundlePath);
};

}  // namespace platform::location
