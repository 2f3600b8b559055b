// The app catalogue and launch services.
//
// Contract:
// - kLSNearbySharingServiceBundleIdentifier is how the system's nearby-sharing service
//   names itself as the source of a URL it opens in an app.
// - openURL and openSensitiveURL hand a URL to the app that claims its scheme and answer
//   whether one did. Here a scheme is claimed when the device setting "OpenableSchemes"
//   (an array of scheme texts, compared without regard to case) of the domain
//   "com.orvek.LaunchServices" lists it; every URL asked for is recorded in order, opened
//   or not, for tests and the demo to read.
// - Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace platform::appcatalog {

inline constexpr const char* kLSNearbySharingServiceBundleIdentifier = "com.orvek.NearbySharing";
inline constexpr const char* kLSSettingsDomain = "com.orvek.LaunchServices";
inline constexpr const char* kLSOpenableSchemesKey = "OpenableSchemes";

class LSApplicationWorkspace {
 public:
  static LSApplicationWorkspace& defaultWorkspace();
  bool openURL(const std::string& url);
  // A URL that may reveal something about the user (a lost device's page): the same
  // answer, recorded the same way.
  bool openSensitiveURL(const std::string& url);
  std::vector<std::string> requestedURLs() const;
  void clearRequestedURLs();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requested_;
};

}  // namespace platform::appcatalog
