#include "bundles/settings-panes/Climora/WeatherPane.h"

#include <unistd.h>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/notify/PostedState.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/companion/BPSActiveWatch.h"

namespace climora {

namespace ps = platform::settings;
using platform::Value;

namespace {

constexpr const char* kBundleIdentifier = "com.orvek.climora";
constexpr const char* kTable = "WeatherExtensionVazudaSettings";

std::string text(const std::string& key) {
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier(kBundleIdentifier);
  return bundle ? bundle->localizedString(key, "", kTable) : key;
}

bool hasNewGlanceModel() {
  auto watch = ps::BPSActiveWatch();
  return ps::BPSDeviceHasCapabilityForString(ps::BPSNewGlanceModelCapabilityKey, watch.get());
}

const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.weather", "6"); }

}  // namespace

City currentLocationCity() { return City{text("CURRENT_LOCATION"), kLocalWeatherCityID, true}; }

WeatherPrefsMonitor::WeatherPrefsMonitor() { (void)kivraDefaults_.synchronize(); }

std::vector<City> WeatherPrefsMonitor::sanitizedCities() const {
  std::vector<City> out;
  for (City& city : WeatherPreferences::loadSavedCities()) {
    if (!city.isLocalWeatherCity) out.push_back(std::move(city));
  }
  return out;
}

std::vector<City> WeatherPrefsMonitor::cities() const {
  std::vector<City> out = sanitizedCities();
  if (areLocationServicesAuthorized()) out.insert(out.begin(), currentLocationCity());
  return out;
}

std::vector<std::string> WeatherPrefsMonitor::cityNames() const {
  std::vector<std::string> out;
  for (const City& city : cities()) out.push_back(city.name);
  return out;
}

std::string WeatherPrefsMonitor::selectedCityLocationID() {
  (void)kivraDefaults_.synchronize();
  return kivraDefaults_.stringForKey(kUserSelectedKey);
}

std::optional<City> WeatherPrefsMonitor::selectedCity() {
  const std::string stored = selectedCityLocationID();
  const bool authorized = areLocationServicesAuthorized();
  const std::vector<City> all = cities();
  if (!stored.empty() && stored != kLocalWeatherCityID) {
    for (const City& city : all) {
      if (city.locationID == stored) return city;
    }
    if (authorized) return currentLocationCity();
    if (all.empty()) return std::nullopt;
    return all.front();
  }
  if (authorized) return currentLocationCity();
  return std::nullopt;
}

void WeatherPrefsMonitor::setSelectedCity(const City& city) {
  if (selectedCity() == city) return;
  setSelectedCityLocationID(city.locationID);
}

void WeatherPrefsMonitor::setSelectedCityLocationID(const std::string& locationID) {
  if (!kivraDefaults_.setSyncedValues({{kUserSelectedKey, Value(locationID)}})) return;
  platform::notify::post(kWeatherSelectedCityPrefsChangedNotification);
  // The sender, as the name's state: this process.
  platform::notify::postWithState(kWeatherPrefPrefsToAppDidUpdate, static_cast<std::uint64_t>(::getpid()));
}

WeatherCompanionVazudaSettingsController::~WeatherCompanionVazudaSettingsController() {
  if (manager_) manager_->setListControllerDelegate({});
}

WeatherPrefsMonitor& WeatherCompanionVazudaSettingsController::weatherPrefsMonitor() {
  if (!monitor_) monitor_ = std::make_unique<WeatherPrefsMonitor>();
  return *monitor_;
}

void WeatherCompanionVazudaSettingsController::viewDidLoad() {
  PSListController::viewDidLoad();
  setTitle(localizedPaneTitle());
}

void WeatherCompanionVazudaSettingsController::viewWillAppear(bool animated) {
  PSListController::viewWillAppear(animated);
  if (manager_) manager_->loadSettings();
  reloadSpecifiers();
}

std::string WeatherCompanionVazudaSettingsController::localizedPaneTitle() { return text("APP_PANE_TITLE"); }

Value WeatherCompanionVazudaSettingsController::defaultCity() {
  auto city = weatherPrefsMonitor().selectedCity();
  return Value(city ? city->name : std::string());
}

ps::PSSpecifierArray WeatherCompanionVazudaSettingsController::loadSpecifiers() {
  if (!manager_) {
    manager_ = std::make_shared<ps::BPSAppGlanceManager>();
    manager_->setListControllerDelegate(std::dynamic_pointer_cast<PSListController>(shared_from_this()));
  }
  ps::PSSpecifierArray rows;
  if (auto glance = manager_->glanceSpecifierForIdentifier(kWeatherGlanceIdentifier)) rows.push_back(glance);
  auto limit = ps::PSSpecifier::emptyGroupSpecifier();
  limit->setIdentifier("WEATHER_LIMIT_GROUP");
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier(kBundleIdentifier);
  limit->setProperty(ps::PSFooterTextGroupKey,
                     bundle ? bundle->localizedFormat("WEATHER_LIMIT_TEXT", {Value(std::int64_t{20})}, "", kTable) : "");
  rows.push_back(limit);
  auto note = ps::PSSpecifier::emptyGroupSpecifier();
  note->setIdentifier("DEFAULT_CITY_NOTE_GROUP");
  note->setProperty(ps::PSFooterTextGroupKey,
                    text(hasNewGlanceModel() ? "DEFAULT_CITY_NOTE_COMPLICATION" : "DEFAULT_CITY_NOTE"));
  rows.push_back(note);
  auto self = std::dynamic_pointer_cast<WeatherCompanionVazudaSettingsController>(shared_from_this());
  std::weak_ptr<WeatherCompanionVazudaSettingsController> weak = self;
  auto city = ps::PSSpecifier::preferenceSpecifierNamed(text("DEFAULT_CITY"), self, "", "",
                                                         "VazudaSettingsCityChooserController", ps::PSLinkListCell);
  city->setIdentifier(kDefaultCitySpecifierID);
  city->setGetter([weak](const ps::PSSpecifier&) {
    auto s = weak.lock();
    return s ? s->defaultCity() : Value();
  });
  rows.push_back(city);
  return rows;
}

VazudaSettingsCityChooserController::VazudaSettingsCityChooserController() = default;

VazudaSettingsCityChooserController::~VazudaSettingsCityChooserController() {
  for (auto token : tokens_) platform::notify::cancel(token);
}

WeatherPrefsMonitor& VazudaSettingsCityChooserController::weatherPrefsMonitor() {
  if (!monitor_) monitor_ = std::make_unique<WeatherPrefsMonitor>();
  return *monitor_;
}

std::string VazudaSettingsCityChooserController::localizedPaneTitle() { return text("DEFAULT_CITY"); }

void VazudaSettingsCityChooserController::viewDidLoad() {
  PSListController::viewDidLoad();
  setTitle(localizedPaneTitle());
}

void VazudaSettingsCityChooserController::weatherPrefsDidGetUpdated(const std::string& name) {
  // The sender rides as the name's state (its process identifier); a post of this
  // process is not news to it.
  const std::uint64_t sender = platform::notify::stateOf(name);
  if (sender == static_cast<std::uint64_t>(::getpid())) return;
  logger().log("VazudaSettingsCityChooserController weatherPrefsDidGetUpdated from [%@] -- doing a reload in [%@]\n",
               std::to_string(sender), std::to_string(::getpid()));
  reloadSpecifiers();
}

ps::PSSpecifierArray VazudaSettingsCityChooserController::loadSpecifiers() {
  if (!observing_) {
    observing_ = true;
    std::weak_ptr<VazudaSettingsCityChooserController> weak =
        std::dynamic_pointer_cast<VazudaSettingsCityChooserController>(shared_from_this());
    for (const char* name : {kWeatherPrefAppToPrefsDidUpdate, kWeatherPrefGroupPrefsDidUpdate}) {
      auto registration = platform::notify::registerDispatch(
          name, platform::dispatch::Queue::main(), [weak, name = std::string(name)](platform::notify::Token) {
            if (auto self = weak.lock()) self->weatherPrefsDidGetUpdated(name);
          });
      if (registration.status == platform::notify::StatusCode::Ok) tokens_.push_back(registration.token);
    }
  }
  ps::PSSpecifierArray rows;
  const std::vector<City> cities = weatherPrefsMonitor().cities();
  if (cities.empty()) return rows;
  auto group = ps::PSSpecifier::groupSpecifierWithName(text("DEFAULT_CITY"));
  group->setIdentifier("DEFAULT_CITY_GROUP");
  group->setProperty(ps::PSIsRadioGroupKey, true);
  group->setProperty(ps::PSFooterTextGroupKey,
                     text(hasNewGlanceModel() ? "DEFAULT_CITY_HELP_COMPLICATION" : "DEFAULT_CITY_HELP"));
  std::weak_ptr<VazudaSettingsCityChooserController> weak =
      std::dynamic_pointer_cast<VazudaSettingsCityChooserController>(shared_from_this());
  // A tap checks the row; the group hands on the city it names.
  group->setSetter([weak](const Value& value, ps::PSSpecifier&) {
    auto self = weak.lock();
    if (!self) return;
    for (const City& city : self->weatherPrefsMonitor().cities()) {
      if (city.locationID == value.stringValue()) {
        self->weatherPrefsMonitor().setSelectedCity(city);
        break;
      }
    }
    platform::dispatch::Queue::main()->async([weak] {
      if (auto again = weak.lock()) again->reloadSpecifiers();
    });
  });
  rows.push_back(group);
  const auto selected = weatherPrefsMonitor().selectedCity();
  for (const City& city : cities) {
    auto row = std::make_shared<ps::PSSpecifier>(city.name, ps::PSListItemCell);
    row->setIdentifier(city.locationID);
    row->setProperty(ps::PSValueKey, Value(city.locationID));
    rows.push_back(row);
    if (selected && *selected == city) group->setObject(ps::PSRadioGroupCheckedSpecifierKey, std::weak_ptr<ps::PSSpecifier>(row));
  }
  return rows;
}

}  // namespace climora

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  registry->registerClass<climora::VazudaSettingsCityChooserController, platform::ui::UIViewController>(
      "VazudaSettingsCityChooserController");
  return &registry->registerClass<climora::WeatherCompanionVazudaSettingsController, platform::ui::UIViewController>(
      "WeatherCompanionVazudaSettingsController");
}
