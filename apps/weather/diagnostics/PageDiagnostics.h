// The page diagnostics of internal installs: two labels over the pages, the overlay of the
// visible city's raw values and the location state (a two-finger tap shows and hides it, a
// three-finger tap opens the local city's position in the maps application), the condition
// names the stepping goes through, the stepping itself, which forces the active page's
// condition, the background's sun height from a notification, and the last background
// update's result. Everything is off unless the weather preferences say "InternalInstall"
// and the named key is set.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/weather/pages/CityView.h"
#include "platform/location/CLLocationUpdates.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UILabel.h"

namespace weather {


// Every condition by night and by day where it has both: 80 names ("0_night", "0_day", ...).
std::vector<std::string> WADebugSupportedZebrinConditions();

// The sun's height in degrees over the horizon at a place and time.
double SunHeight(double unixTime, double latitude, double longitude);

// A fix as the overlay shows it: "+60.40000000,+5.30000000 +/-10m @ 01/01/27, 09:00:00 AM UTC".
std::string weatherDescription(const platform::location::CLLocation& location);

class PageDiagnostics {
 public:
  ~PageDiagnostics();
  static bool isInternalInstall();
  static bool keyIsSet(const char* key);

  // At the page controller's viewDidLoad: the labels and, with "kShowInternalWeatherDetails"
  // (and not launched to test), the two-finger tap and the state notifications.
  // `visibleCity` answers the city of the page under the content offset (none outside).
  // `activeView` answers the active page's city view. With "ScrollHourlySunHeight" the
  // belt's scrolling moves the background's sun.
  void install(ui::UIView& view, std::function<pw::CityPtr()> visibleCity, std::function<CityView*()> activeView,
               bool launchedToTest);

  // A step forward or back through the list, forced on the view's city; false (and
  // nothing changed) unless "EasyConditionToggling" is on in an internal install.
  bool iterateConditions(bool forward, CityView* view);
  // Forces condition `code` (a night one when `night`) on the active page's background,
  // which keeps it through the city's updates, with the sun height that goes with it, and
  // gives the code to the cities of the visible pages (posting kForceCityConditionCode).
  void setDebugConditionCode(int code, bool night, CityView* active, const std::vector<CityView*>& visible);
  // Below the horizon for the night, a negative code and the night-only conditions.
  static double forcedSunHeight(int code, bool night);
  const std::string& conditionString() const { return conditionString_; }
  std::size_t position() const { return position_; }
  // The background-update line the condition label shows with "ExpandedPROGNELLogging".
  static std::string backgroundUpdateMessage(int result, const std::string& userError, const std::string& localError);
  void updatePROGNELDebugMessage(int result, const std::string& userError, const std::string& localError);

  // The overlay.
  void updateLocInformation();
  bool overlayShown() const { return overlay_ != nullptr; }
  std::string overlayText() const;
  void updateDebugDisplay();
  std::string debugString() const;
  void setDebugState(std::string state);
  // Opens the maps application at the last location read; false when there is none.
  bool showLocation();
  // The sun height the background shows, from a fraction in [0, 1].
  void updateBackgroundForSunHeightChange(double fraction, CityView* view);

  ui::UILabel* conditionLabel() const { return conditionLabel_.get(); }
  ui::UILabel* descriptionLabel() const { return descriptionLabel_.get(); }

 private:
  ui::UIView* view_ = nullptr;
  std::function<pw::CityPtr()> visibleCity_;
  std::shared_ptr<ui::UILabel> conditionLabel_, descriptionLabel_, overlay_;
  std::shared_ptr<ui::UIGestureRecognizer> overlayTap_, mapsTap_;
  std::vector<ui::NSNotificationCenter::Token> observers_;
  std::string debugState_;
  std::optional<platform::location::CLLocation> debugLocation_;
  std::size_t position_ = 3200;  // not started
  std::string conditionString_;
};

}  // namespace weather
