// The weather app's view of the location service: whether local weather may be used, the
// tracking state, the last location and forced updates, over the phone's location manager.
//
// Contract: main queue only; the delegate hears new locations and authorisation changes
// on the main queue. The authorisation is mirrored into the preferences'
// "LocationAuthorizationStatus", which the weather pane reads.
#pragma once

#include <memory>
#include <optional>

#include "platform/location/CLLocationManager.h"
#include "platform/weather/WeatherNames.h"

namespace platform::weather {

class WeatherLocationManagerDelegate {
 public:
  virtual ~WeatherLocationManagerDelegate() = default;
  virtual void locationManagerDidUpdateLocation(double latitude, double longitude) = 0;
  virtual void locationManagerDidChangeAuthorizationStatus(int status) = 0;
};

class WeatherLocationManager : public location::CLLocationManagerDelegate,
                               public std::enable_shared_from_this<WeatherLocationManager> {
 public:
  static std::shared_ptr<WeatherLocationManager> shared();
  static void resetShared();

  void setDelegate(std::weak_ptr<WeatherLocationManagerDelegate> delegate) { delegate_ = std::move(delegate); }
  bool locationServicesEnabled() const;
  int authorizationStatus() const;
  bool localWeatherAuthorized() const;
  void askForLocationManagerAuthorization();
  void setLocationTrackingReady(bool ready, bool activelyTracking);
  bool locationTrackingIsReady() const { return ready_; }
  void setLocationTrackingActive(bool active);
  bool isTrackingActive() const { return active_; }
  void forceLocationUpdate();
  void clearLocalWeatherUpdateState() { lastLocation_.reset(); }
  std::optional<location::CLLocationCoordinate2D> location() const {
    return lastLocation_ ? std::optional(lastLocation_->coordinate()) : std::nullopt;
  }
  // The whole fix behind location(): its accuracy and time as well.
  std::optional<location::CLLocation> locationFix() const { return lastLocation_; }
  std::size_t forcedUpdates() const { return forced_; }
  // Seconds since 1970 of the last location taken in (0: none), and of the next one the
  // hourly update will ask for.
  double lastLocationUpdateTime() const { return lastUpdate_; }
  double nextPlannedUpdate() const { return lastUpdate_ > 0 ? lastUpdate_ + WAUpdateIntervalMinutes * 60.0 : 0; }

  void locationManagerDidChangeAuthorizationStatus(location::CLLocationManager&, int status) override;
  void locationManagerDidUpdateToLocation(location::CLLocationManager&, const location::CLLocation& location,
                                          const std::optional<location::CLLocation>&) override;

 private:
  void ensureManager();
  std::shared_ptr<location::CLLocationManager> manager_;
  std::weak_ptr<WeatherLocationManagerDelegate> delegate_;
  std::optional<location::CLLocation> lastLocation_;
  bool ready_ = false, active_ = false;
  std::size_t forced_ = 0;
  double lastUpdate_ = 0;
};

}  // namespace platform::weather
