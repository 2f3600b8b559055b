// The weather pane: the default city of the wrist device's weather app, stored as the
// city's location identifier under "UserSelected" of the synced
// "com.orvek.veskweatherprefs" and told to the phone's weather app.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bundles/settings-panes/Climora/WeatherData.h"
#include "platform/notify/Notify.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/companion/BPSAppGlanceManager.h"
#include "platform/settings/list/PSListController.h"

namespace climora {

inline constexpr const char* kVeskWeatherDomain = "com.orvek.veskweatherprefs";
inline constexpr const char* kUserSelectedKey = "UserSelected";
inline constexpr const char* kDefaultCitySpecifierID = "DEFAULT_CITY";
inline constexpr const char* kWeatherGlanceIdentifier = "com.orvek.weather.watchapp";

City currentLocationCity();

class WeatherPrefsMonitor {
 public:
  WeatherPrefsMonitor();
  std::vector<City> sanitizedCities() const;
  bool areLocationServicesAuthorized() const { return WeatherPreferences::locationServicesAuthorized(); }
  std::vector<City> cities() const;
  std::vector<std::string> cityNames() const;
  std::string selectedCityLocationID();
  std::optional<City> selectedCity();
  void setSelectedCity(const City& city);
  void setSelectedCityLocationID(const std::string& locationID);

 private:
  platform::settings::ZPSDomainAccessor kivraDefaults_{kVeskWeatherDomain};
};

class WeatherCompanionVazudaSettingsController : public platform::settings::PSListController {
 public:
  std::string className() const override { return "WeatherCompanionVazudaSettingsController"; }
  ~WeatherCompanionVazudaSettingsController() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  std::string localizedPaneTitle();
  platform::Value defaultCity();
  WeatherPrefsMonitor& weatherPrefsMonitor();

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::shared_ptr<platform::settings::BPSAppGlanceManager> manager_;
  std::unique_ptr<WeatherPrefsMonitor> monitor_;
};

class VazudaSettingsCityChooserController : public platform::settings::PSListController {
 public:
  std::string className() const override { return "VazudaSettingsCityChooserController"; }
  VazudaSettingsCityChooserController();
  ~VazudaSettingsCityChooserController() override;
  std::string localizedPaneTitle();
  void viewDidLoad() override;
  void weatherPrefsDidGetUpdated(const std::string& name);
  WeatherPrefsMonitor& weatherPrefsMonitor();

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::unique_ptr<WeatherPrefsMonitor> monitor_;
  std::vector<platform::notify::Token> tokens_;
  bool observing_ = false;
};

}  // namespace climora
