#include "platform/settings/companion/BPSNotificationAppController.h"

#include <mutex>

#include <cstdio>

#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/notify/Notify.h"

namespace platform::settings {
namespace {

constexpr const char* kMirrorGetter = "mirrorSettings:";
constexpr const char* kMirrorSetter = "setMirrorSettings:specifier:";
constexpr const char* kAlertsGetter = "showAlerts:";
constexpr const char* kAlertsSetter = "setShowAlerts:specifier:";

}  // namespace

namespace {

std::mutex& sourceMutex() {
  static std::mutex m;
  return m;
}
BPSBulletinSectionSource& sectionSource() {
  static BPSBulletinSectionSource source;
  return source;
}

}  // namespace

void BPSSetBulletinSectionSource(BPSBulletinSectionSource source) {
  std::lock_guard lock(sourceMutex());
  sectionSource() = std::move(source);
}

const std::optional<BPSBulletinSection>& BPSNotificationAppController::bbSectionInfo() {
  if (!bbAsked_) {
    bbAsked_ = true;
    BPSBulletinSectionSource source;
    {
      std::lock_guard lock(sourceMutex());
      source = sectionSource();
    }
    if (source) bbSection_ = source(applicationBundleIdentifier());
  }
  return bbSection_;
}

const std::shared_ptr<BPSAppGlanceManager>& BPSNotificationAppController::glanceManager() {
  if (!glanceManager_) {
    glanceManager_ = std::make_shared<BPSAppGlanceManager>();
    glanceManager_->setListControllerDelegate(std::dynamic_pointer_cast<PSListController>(shared_from_this()));
  }
  return glanceManager_;
}

std::shared_ptr<PSSpecifier> BPSNotificationAppController::glanceSpecifierForIdentifier(std::string_view identifier) {
  return glanceManager()->glanceSpecifierForIdentifier(identifier);
}

Dictionary& BPSNotificationAppController::sectionInfo() {
  if (!sectionInfo_) {
    // A fresh accessor each time: after an unpair the next read opens the new active device's copy.
    ZPSDomainAccessor accessor(BPSBulletinBoardAppsSettingsDomain);
    Value stored = accessor.objectForKey(applicationBundleIdentifier());
    sectionInfo_ = stored.asDictionary() ? *stored.asDictionary() : Dictionary{};
    sectionInfo_->set(BPSVeskBulletinSectionId, applicationBundleIdentifier());
  }
  return *sectionInfo_;
}

void BPSNotificationAppController::writeSectionState() {
  Dictionary& info = sectionInfo();
  info.set(BPSVeskBulletinUpdateTimestamp, Date::now());
  if (!caresAboutSubsections()) info.erase(BPSVeskBulletinSubsections);
  ZPSDomainAccessor accessor(BPSBulletinBoardAppsSettingsDomain);
  Status written = accessor.setObject(applicationBundleIdentifier(), Value(info));
  if (!written) {
    std::fprintf(stderr, "settings: cannot store the notification settings of %s: %s\n",
                 applicationBundleIdentifier().c_str(), written.error().description().c_str());
    return;
  }
  (void)accessor.synchronize();
  ZPSManager().synchronizeVeskDomain(BPSBulletinBoardAppsSettingsDomain, {applicationBundleIdentifier()});
  notify::post(BPSBulletinDistributorBBSectionsDidChangeNotification);
}

bool BPSNotificationAppController::mirrorSettings() {
  return !sectionInfo().get(BPSVeskBulletinShowsCustomSettings).boolValue(false);
}

void BPSNotificationAppController::setMirrorSettings(bool mirror) {
  if (mirror == mirrorSettings()) return;
  sectionInfo().set(BPSVeskBulletinShowsCustomSettings, !mirror);
  writeSectionState();
  mirrorSettingsChanged(mirror);
  reloadSpecifiers();
}

bool BPSNotificationAppController::showAlerts() {
  return sectionInfo().get(BPSVeskBulletinShowsAlerts).boolValue(true);
}

void BPSNotificationAppController::setShowAlerts(bool show) {
  sectionInfo().set(BPSVeskBulletinShowsAlerts, show);
  writeSectionState();
}

void BPSNotificationAppController::viewDidLoad() {
  PSListController::viewDidLoad();
  std::string title = localizedPaneTitle();
  if (!title.empty()) setTitle(title);
}

Value BPSNotificationAppController::performGetter(std::string_view name, const PSSpecifier& specifier) {
  if (name == kMirrorGetter) return mirrorSettings();
  if (name == kAlertsGetter) return showAlerts();
  return PSListController::performGetter(name, specifier);
}

void BPSNotificationAppController::performSetter(std::string_view name, const Value& value, PSSpecifier& specifier) {
  if (name == kMirrorSetter) {
    setMirrorSettings(value.boolValue());
  } else if (name == kAlertsSetter) {
    setShowAlerts(value.boolValue());
  } else {
    PSListController::performSetter(name, value, specifier);
  }
}

PSSpecifierArray BPSNotificationAppController::loadSpecifiers() {
  PSSpecifierArray rows;
  auto self = std::dynamic_pointer_cast<PSSpecifierTarget>(shared_from_this());
  auto append = [&](const PSSpecifierArray& more) { rows.insert(rows.end(), more.begin(), more.end()); };
  bool mirrored = mirrorSettings();
  if (!suppressAllMirrorSpecifiers()) {
    auto group = PSSpecifier::emptyGroupSpecifier();
    group->setIdentifier("mirrorGroup");
    group->setProperty(PSFooterTextGroupKey, localizedMirroringDetailFooter());
    auto mirror = PSSpecifier::preferenceSpecifierNamed("Mirror my phone", self, kMirrorSetter, kMirrorGetter, "",
                                                        PSSwitchCell);
    mirror->setIdentifier("mirror");
    rows.push_back(group);
    rows.push_back(mirror);
  }
  if (mirrored) {
    append(mirroredApplicationGroupSpecifiers());
  } else {
    if (!suppressAlertSpecifiers()) {
      auto group = PSSpecifier::emptyGroupSpecifier();
      group->setIdentifier("alertsGroup");
      auto alerts =
          PSSpecifier::preferenceSpecifierNamed("Show Alerts", self, kAlertsSetter, kAlertsGetter, "", PSSwitchCell);
      alerts->setIdentifier("showAlerts");
      rows.push_back(group);
      rows.push_back(alerts);
    }
    append(notificationApplicationSpecifiers());
  }
  if (settingsMode_ == 0) append(applicationGroupSpecifiers());
  append(PSListController::loadSpecifiers());
  return rows;
}

}  // namespace platform::settings
