#include "apps/Vazuda/settings-host/TRVAboutDataSource.h"

#include <cstdio>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/shell/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/log/Log.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

namespace ps = platform::settings;
namespace reg = platform::registry;
namespace zss = platform::watchsettings;
using platform::Value;

namespace {

constexpr const char* kTable = "About";
const std::string kDash = "\u2014";

platform::log::Logger& aboutLog() { return platform::log::Logger::get("com.orvek.Vazuda", "about"); }

TRVWatchSettingsFactory& factory() {
  static TRVWatchSettingsFactory made = [] { return zss::ZSSManager::initWithQueue(platform::dispatch::Queue::main()); };
  return made;
}

ZRDevice activeDevice() { return ZRAppRegistry::sharedInstance()->getActivePairedDevice(); }

bool sameDevice(const ZRDevice& a, const ZRDevice& b) {
  return a && b && a->pairingID() && b->pairingID() && *a->pairingID() == *b->pairingID();
}

std::shared_ptr<ps::PSSpecifier> valueRow(const std::string& titleKey, const std::string& identifier,
                                          std::function<Value()> value) {
  auto row = std::make_shared<ps::PSSpecifier>(TRVLocalizedString(titleKey, kTable), ps::PSTitleValueCell);
  row->setIdentifier(identifier);
  row->setGetter([value = std::move(value)](const ps::PSSpecifier&) { return value(); });
  return row;
}

void showUnreachableAlert() {
  auto app = TRVPreferencesAppController::shared();
  if (!app || !app->settingsController() || app->settingsController()->viewControllers().empty()) return;
  auto top = app->settingsController()->viewControllers().back();
  using platform::ui::UIAlertController;
  auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("WATCH_UNREACHABLE_TITLE", "Software Update"),
                                                           TRVLocalizedString("WATCH_UNREACHABLE_MESSAGE", "Software Update"),
                                                           platform::ui::UIAlertControllerStyle::Alert);
  alert->addAction(platform::ui::UIAlertAction::actionWithTitle(TRVLocalizedString("OK", "Software Update"),
                                                                platform::ui::UIAlertActionStyle::Cancel));
  top->presentViewController(alert, true);
}

}  // namespace

void TRVSetWatchSettingsFactory(TRVWatchSettingsFactory made) { factory() = std::move(made); }

std::shared_ptr<zss::ZSSManager> TRVMakeWatchSettings() { return factory()(); }

std::string TRVAboutDecimalString(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

std::string TRVAboutFileSizeString(std::uint64_t bytes) {
  static const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1000 && unit < 4) value /= 1000, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  return text;
}

TRVAboutDataSource::TRVAboutDataSource() : device_(activeDevice()) {}

void TRVAboutDataSource::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<ps::PSSpecifierDataSource>(
      kTRVAboutDataSourceClass, [] { return std::make_shared<TRVAboutDataSource>(); });
}

std::shared_ptr<TRVAboutDataSource> TRVAboutDataSource::sharedInstance() {
  registerClass();
  return std::dynamic_pointer_cast<TRVAboutDataSource>(ps::PSSpecifierDataSource::sharedInstanceForClassName(kTRVAboutDataSourceClass));
}

void TRVAboutDataSource::followActiveDevice() {
  ZRDevice active = activeDevice();
  if (!active) return;
  if (sameDevice(active, device_)) {
    device_ = active;  // the registry's latest copy (its name)
    return;
  }
  // Another watch: its own rows and figures, nothing of the one before.
  ++generation_;
  device_ = active;
  settings_.reset();
  pendingName_.clear();
  hasStartedFetchingAboutInfo_ = hasFetchedAboutInfo_ = errorOccurredFetchingAboutInfo_ = queryInFlight_ = false;
  numberOfApps_.reset(), numberOfSongs_.reset(), numberOfPhotos_.reset();
  storageAvailable_ = 0;
  displayNetworkActivityIndicator(false);
}

void TRVAboutDataSource::specifiersForSpecifier(const std::shared_ptr<ps::PSSpecifier>&,
                                                ps::PSSpecifierDataSourceObserver&) {
  followActiveDevice();
  reloadSpecifiers();
  std::weak_ptr<TRVAboutDataSource> weak = std::dynamic_pointer_cast<TRVAboutDataSource>(shared_from_this());
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock()) self->queryPairedDevice();
  });
}

void TRVAboutDataSource::queryPairedDevice() {
  // Each About list that opens asks once; never two questions at a time.
  if (queryInFlight_) return;
  queryInFlight_ = true;
  hasStartedFetchingAboutInfo_ = true;
  hasFetchedAboutInfo_ = errorOccurredFetchingAboutInfo_ = false;
  displayNetworkActivityIndicator(true);
  if (!settings_) settings_ = factory()();
  std::weak_ptr<TRVAboutDataSource> weak = std::dynamic_pointer_cast<TRVAboutDataSource>(shared_from_this());
  const std::uint64_t generation = generation_;
  settings_->getAboutInfo([weak, generation](std::optional<platform::Dictionary> info, std::optional<platform::Error> error) {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    self->handleAboutInfo(info, error);
  });
}

void TRVAboutDataSource::handleAboutInfo(const std::optional<platform::Dictionary>& info,
                                         const std::optional<platform::Error>& error) {
  queryInFlight_ = false;
  hasFetchedAboutInfo_ = true;
  displayNetworkActivityIndicator(false);
  if (!info || error) {
    errorOccurredFetchingAboutInfo_ = true;
    aboutLog().log("Error occurred retrieving the About info: %{public}@",
                   error ? error->description() : std::string("no info"));
    showUnreachableAlert();
  } else {
    auto count = [&](const char* key) -> std::optional<std::uint64_t> {
      const Value* value = info->find(key);
      return value ? value->asUInt64() : std::nullopt;
    };
    numberOfApps_ = count(zss::kZSSAboutAppsKey);
    numberOfSongs_ = count(zss::kZSSAboutSongsKey);
    numberOfPhotos_ = count(zss::kZSSAboutPhotosKey);
    storageAvailable_ = count(zss::kZSSAboutAvailableStorageKey).value_or(0);
  }
  performUpdates([&] {
    for (const char* id : {"SONGS_CELL_ID", "PHOTOS_CELL_ID", "APPLICATIONS_CELL_ID", "STORAGE_AVAILABLE_CELL_ID"}) {
      reloadSpecifierWithID(id);
    }
  });
}

void TRVAboutDataSource::displayNetworkActivityIndicator(bool on) {
  auto& application = platform::ui::UIApplication::sharedApplication();
  if (on) {
    application.networkActivityIndicatorVisible = true;
    displayNetworkProgressIndicator_ = true;
  } else if (displayNetworkProgressIndicator_) {
    application.networkActivityIndicatorVisible = false;
    displayNetworkProgressIndicator_ = false;
  }
}

std::string TRVAboutDataSource::deviceString(const char* property) const {
  return device_ ? device_->property(property).valueOrNull().stringValue() : std::string();
}

std::string TRVAboutDataSource::guardedCount(const std::optional<std::uint64_t>& count) const {
  if (!count || !hasFetchedAboutInfo_ || errorOccurredFetchingAboutInfo_) return kDash;
  return TRVAboutDecimalString(*count);
}

Value TRVAboutDataSource::getDeviceName(const ps::PSSpecifier&) const {
  const std::string registered = deviceString(reg::ZRDevicePropertyName);
  return Value(!pendingName_.empty() && pendingName_ != registered ? pendingName_ : registered);
}

void TRVAboutDataSource::setDeviceName(const Value& value, ps::PSSpecifier&) {
  const std::string name = value.stringValue();
  if (name.empty()) return;
  // The settings service renames whichever watch is active: refuse when that is no longer
  // the watch these rows describe.
  if (!sameDevice(activeDevice(), device_)) {
    aboutLog().log("Rename refused: the active watch changed since the About screen opened");
    return;
  }
  if (!settings_) settings_ = factory()();
  pendingName_ = name;
  std::weak_ptr<TRVAboutDataSource> weak = std::dynamic_pointer_cast<TRVAboutDataSource>(shared_from_this());
  const std::uint64_t generation = generation_;
  settings_->setDeviceName(name, [weak, generation](std::optional<platform::Error> error) {
    auto self = weak.lock();
    if (!self || self->generation_ != generation || !error) return;
    // The watch kept its old name: show it again.
    aboutLog().log("Rename failed: %{public}@", error->description());
    self->pendingName_.clear();
    self->reloadSpecifierWithID("NAME_CELL_ID");
    showUnreachableAlert();
  });
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kTRVAboutControllerUserDidChangeDeviceNameNotification);
  reloadSpecifierWithID("NAME_CELL_ID");
}

ps::PSSpecifierArray TRVAboutDataSource::loadSpecifiers() {
  std::weak_ptr<TRVAboutDataSource> weak = std::dynamic_pointer_cast<TRVAboutDataSource>(shared_from_this());
  auto with = [weak](auto read) {
    return [weak, read]() -> Value {
      auto self = weak.lock();
      return self ? Value(read(*self)) : Value();
    };
  };
  ps::PSSpecifierArray rows{ps::PSSpecifier::emptyGroupSpecifier()};
  auto name = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("NAME", kTable), ps::PSLinkListCell);
  name->setIdentifier("NAME_CELL_ID");
  name->setDetailControllerClass("TRVAboutNameEditingController");
  name->setGetter([weak](const ps::PSSpecifier& row) {
    auto self = weak.lock();
    return self ? self->getDeviceName(row) : Value();
  });
  rows.push_back(name);
  rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  rows.push_back(valueRow("SONGS", "SONGS_CELL_ID", with([](const TRVAboutDataSource& s) { return s.guardedCount(s.numberOfSongs_); })));
  rows.push_back(valueRow("PHOTOS", "PHOTOS_CELL_ID", with([](const TRVAboutDataSource& s) { return s.guardedCount(s.numberOfPhotos_); })));
  rows.push_back(valueRow("APPLICATIONS", "APPLICATIONS_CELL_ID",
                          with([](const TRVAboutDataSource& s) { return s.guardedCount(s.numberOfApps_); })));
  rows.push_back(valueRow("STORAGE_AVAILABLE", "STORAGE_AVAILABLE_CELL_ID", with([](const TRVAboutDataSource& s) {
                            return !s.hasFetchedAboutInfo_ || s.errorOccurredFetchingAboutInfo_ ? kDash
                                                                                                   : TRVAboutFileSizeString(s.storageAvailable_);
                          })));
  rows.push_back(valueRow("OS_VERSION", "OS_VERSION_CELL_ID", with([](const TRVAboutDataSource& s) {
                            std::string version = s.deviceString(reg::ZRDevicePropertyMarketingVersion);
                            if (version.empty()) version = s.deviceString(reg::ZRDevicePropertySystemVersion);
                            return version + " (" + s.deviceString(reg::ZRDevicePropertySystemBuildVersion) + ")";
                          })));
  rows.push_back(valueRow("MODEL", "DEVICE_MODEL_CELL_ID", with([](const TRVAboutDataSource& s) {
                            std::string model = s.deviceString(reg::ZRDevicePropertyHWModelString);
                            return model.empty() ? TRVLocalizedString("N/A", kTable) : model;
                          })));
  rows.push_back(valueRow("SERIAL_NUMBER", "SERIAL_NUMBER_CELL_ID", with([](const TRVAboutDataSource& s) {
                            std::string serial = s.deviceString(reg::ZRDevicePropertySerialNumber);
                            return serial.empty() ? TRVLocalizedString("N/A", kTable) : serial;
                          })));
  return rows;
}

TRVAboutController::TRVAboutController() { setTitle(TRVLocalizedString("ABOUT", "General")); }

void TRVAboutController::registerClass() {
  TRVAboutDataSource::registerClass();
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVAboutController", [] { return std::make_shared<TRVAboutController>(); });
}

std::shared_ptr<platform::ui::UIViewController> TRVAboutController::controllerForSpecifier(
    const std::shared_ptr<ps::PSSpecifier>& specifier) {
  TRVAboutNameEditingController::registerClass();
  return TRVDarkListController::controllerForSpecifier(specifier);
}

void TRVAboutNameEditingController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVAboutNameEditingController", [] { return std::make_shared<TRVAboutNameEditingController>(); });
}

ps::PSSpecifierArray TRVAboutNameEditingController::loadSpecifiers() {
  auto source = TRVAboutDataSource::sharedInstance();
  std::weak_ptr<TRVAboutDataSource> weak = source;
  auto field = std::make_shared<ps::PSTextFieldSpecifier>("", ps::PSEditTextCell);
  field->setIdentifier("NAME_TEXT_FIELD_ID");
  field->setGetter([weak](const ps::PSSpecifier& row) {
    auto self = weak.lock();
    return self ? self->getDeviceName(row) : Value();
  });
  field->setSetter([weak](const Value& value, ps::PSSpecifier& row) {
    if (auto self = weak.lock()) self->setDeviceName(value, row);
  });
  field->setPlaceholder(source ? source->getDeviceName(*field).stringValue() : std::string());
  field->setProperty(ps::PSEditableTableCellTextFieldShouldPopOnReturn, Value(true));
  return {ps::PSSpecifier::emptyGroupSpecifier(), field};
}

}  // namespace vazuda
