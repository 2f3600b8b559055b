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
// - Observers of the default workspace hear which apps the catalogue gained or lost
//   (LSApplicationCatalog.h): at each of its notifications the workspace compares the
//   catalogue with what it last read, and tells every observer, in order of registration,
//   on the workspace's own queue, the apps installed (new, or registered again) and the
//   apps uninstalled (as they were listed). Observers are held weakly; the first observer
//   takes the catalogue as it stands, so what was there before is no change, and the
//   watch ends with the last observer.
// - Settings of kLSSettingsDomain, read at each change, make the observation misbehave for
//   tests: "WorkspaceObservers.LagSeconds" (a pause before the observers hear a change)
//   and "WorkspaceObservers.Silent" (true: changes are not told).
// - Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/appcatalog/LSApplicationCatalog.h"

namespace platform::appcatalog {

inline constexpr const char* kLSNearbySharingServiceBundleIdentifier = "com.orvek.NearbySharing";
inline constexpr const char* kLSSettingsDomain = "com.orvek.LaunchServices";
inline constexpr const char* kLSOpenableSchemesKey = "OpenableSchemes";

class LSApplicationWorkspaceObserver {
 public:
  virtual ~LSApplicationWorkspaceObserver() = default;
  virtual void applicationsDidInstall(const std::vector<LSApplicationProxy>& applications) = 0;
  virtual void applicationsDidUninstall(const std::vector<LSApplicationProxy>& applications) = 0;
};

class LSApplicationWorkspace {
 public:
  static LSApplicationWorkspace& defaultWorkspace();
  bool openURL(const std::string& url);
  // A URL that may reveal something about the user (a lost device's page): the same
  // answer, recorded the same way.
  bool openSensitiveURL(const std::string& url);
  std::vector<std::string> requestedURLs() const;
  void clearRequestedURLs();

  void addObserver(std::weak_ptr<LSApplicationWorkspaceObserver> observer);
  void removeObserver(const LSApplicationWorkspaceObserver* observer);

  struct Observation;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requested_;
  std::shared_ptr<Observation> observation_;
};

}  // namespace platform::appcatalog
