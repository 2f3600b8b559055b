/*
 * Wraps one CLLocationManager, created when first needed, and registers itself as its delegate.
 * Calls from the app start or stop that manager, subject to authorisation; its callbacks come back
 * here, are stored or mirrored into the preferences, and are then passed to this object's own
 * delegate.
 */
#include "platform/weather/WeatherLocationManager.h"

#include "platform/base/Value.h"
#include "platform/weather/WeatherPreferences.h"

namespace platform::weather {

namespace {
// The holder is never destroyed, but its content can be: after resetShared() the next shared()
// builds a new manager.
std::shared_ptr<WeatherLocationManager>& instance() {
  static auto* shared = new std::shared_ptr<WeatherLocationManager>();
  return *shared;
}
}  // namespace

std::shared_ptr<WeatherLocationManager> WeatherLocationManager::shared() {
  if (!instance()) instance() = std::make_shared<WeatherLocationManager>();
  return instance();
}

void WeatherLocationManager::resetShared() { instance().reset(); }

// Not done in a constructor, because shared_from_this() works only once a shared_ptr owns the
// object. The manager gets a weak pointer, so the two do not keep each other alive.
void WeatherLocationManager::ensureManager() {
  if (manager_) return;
  manager_ = std::make_shared<location::CLLocationManager>();
  manager_->setDelegate(std::weak_ptr<location::CLLocationManagerDelegate>(shared_from_this()));
}

bool WeatherLocationManager::locationServicesEnabled() const { return location::CLLocationManager::locationServicesEnabled(); }

int WeatherLocationManager::authorizationStatus() const { return location::CLLocationManager::authorizationStatus(); }

// Asking also writes: the current status is mirrored into the preferences on each call, with 2 in
// its place while location services are off.
bool WeatherLocationManager::localWeatherAuthorized() const {
  const int status = authorizationStatus();
  (void)WeatherPreferences::sharedPreferences().setLocationAuthorizationStatus(locationServicesEnabled() ? status : 2);
  return locationServicesEnabled() && status >= location::kCLAuthorizationStatusAuthorizedAlways;
}

void WeatherLocationManager::askForLocationManagerAuthorization() {
  ensureManager();
  manager_->requestWhenInUseAuthorization();
}

void WeatherLocationManager::setLocationTrackingReady(bool ready, bool activelyTracking) {
  ready_ = ready;
  ensureManager();
  // Losing readiness stops tracking, whatever activelyTracking says.
  setLocationTrackingActive(ready && activelyTracking);
}

// active_ records what was asked for, not whether the manager runs: without authorisation it
// becomes true while updates stay stopped. Repeating the same value does nothing.
void WeatherLocationManager::setLocationTrackingActive(bool active) {
  if (active == active_) return;
  active_ = active;
  ensureManager();
  if (active && localWeatherAuthorized()) manager_->startUpdatingLocation();
  else manager_->stopUpdatingLocation();
}

// Counts the call even when unauthorised. It may start the manager but leaves active_ alone, and
// it takes over the manager's last known location without touching lastUpdate_ or telling the
// delegate.
void WeatherLocationManager::forceLocationUpdate() {
  ++forced_;
  ensureManager();
  if (!localWeatherAuthorized()) return;
  if (!manager_->isUpdatingLocation()) manager_->startUpdatingLocation();
  if (auto last = manager_->location()) lastLocation_ = *last;
}

void WeatherLocationManager::locationManagerDidChangeAuthorizationStatus(location::CLLocationManager&, int status) {
  (void)WeatherPreferences::sharedPreferences().setLocationAuthorizationStatus(status);
  // Told after the preferences are written, so a delegate that reads them finds the new status.
  if (auto delegate = delegate_.lock()) delegate->locationManagerDidChangeAuthorizationStatus(status);
}

void WeatherLocationManager::locationManagerDidUpdateToLocation(location::CLLocationManager&, const location::CLLocation& location,
                                                                const std::optional<location::CLLocation>&) {
  // Stored before the delegate is called, so location() and lastLocationUpdateTime() already
  // answer with this fix inside its callback.
  lastLocation_ = location;
  lastUpdate_ = Date::now().unixTime();
  if (auto delegate = delegate_.lock()) {
    delegate->locationManagerDidUpdateLocation(location.coordinate().latitude, location.coordinate().longitude);
  }
}

}  // namespace platform::weather
