#include "bundles/settings-panes/Horlane/ClockPane.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/bundle/Bundle.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/settings/PSHost.h"
#include "platform/ui/Notifications.h"
#include "platform/watchface/clock/ZTKClockSettings.h"
#include "platform/watchface/clock/ZTKCompanionMonogramEntryViewController.h"

namespace horlane {

namespace ps = platform::settings;
namespace wf = platform::watchface;
using platform::Dictionary;
using platform::Value;

std::string text(const std::string& key) {
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier("com.orvek.Horlane");
  return bundle ? bundle->localizedString(key, "", "Horlane") : key;
}

namespace {

std::string replaceFirst(std::string format, std::string_view placeholder, std::string_view with) {
  if (auto at = format.find(placeholder); at != std::string::npos) format.replace(at, placeholder.size(), with);
  return format;
}

}  // namespace

ZCBSMainMenuDataSource::ZCBSMainMenuDataSource() = default;

// The one instance lives until the process ends, and the notification centre may be gone
// by then: the observer holds the source weakly and is left in place.
ZCBSMainMenuDataSource::~ZCBSMainMenuDataSource() = default;

void ZCBSMainMenuDataSource::specifiersForSpecifier(const std::shared_ptr<ps::PSSpecifier>&,
                                                    ps::PSSpecifierDataSourceObserver&) {
  // A pane opened on the shared source shows the section and the locale as they are now.
  reloadSpecifiers();
}

ps::PSSpecifierArray ZCBSMainMenuDataSource::loadSpecifiers() {
  if (!observing_) {
    observing_ = true;
    std::weak_ptr<PSSpecifierDataSource> weak = shared_from_this();
    platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
        wf::ZTKCustomMonogramChangedNotification, nullptr, [weak](const platform::ui::NSNotification&) {
          if (auto source = std::static_pointer_cast<ZCBSMainMenuDataSource>(weak.lock())) source->handleCustomMonogramChange();
        });
  }
  loadSectionInfo();
  if (auto locale = currentLocale()) localeForces24HourTime_ = ps::PSLocaleUses24HourClock(*locale);

  // This source owns only the clock rows; the host puts the base pane's rows before them,
  // so a rebuild replaces exactly these, whatever number of rows comes first.
  ps::PSSpecifierArray rows;
  auto self = std::static_pointer_cast<ZCBSMainMenuDataSource>(shared_from_this());
  std::weak_ptr<ZCBSMainMenuDataSource> weak = self;
  auto group = [&](const std::string& identifier, const std::string& footer) {
    auto made = ps::PSSpecifier::emptyGroupSpecifier();
    made->setIdentifier(identifier);
    if (!footer.empty()) made->setProperty(ps::PSFooterTextGroupKey, footer);
    rows.push_back(made);
  };
  auto toggle = [&](const std::string& identifier, const std::string& name, std::function<Value(ZCBSMainMenuDataSource&)> get,
                    std::function<void(ZCBSMainMenuDataSource&, bool)> set) {
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(name, self, "", "", "", ps::PSSwitchCell);
    row->setIdentifier(identifier);
    row->setGetter([weak, get](const ps::PSSpecifier&) {
      auto source = weak.lock();
      return source ? get(*source) : Value();
    });
    row->setSetter([weak, set](const Value& value, ps::PSSpecifier&) {
      if (auto source = weak.lock()) set(*source, value.boolValue());
    });
    rows.push_back(row);
  };

  group("TWENTY_FOUR_HOUR_TIME_GROUP", "");
  toggle("TWENTY_FOUR_HOUR_TIME", replaceFirst(text("TWENTY_FOUR_HOUR_TIME_FORMAT"), "%d", "24"),
         [](ZCBSMainMenuDataSource& s) { return s.is24HourTime(); },
         [](ZCBSMainMenuDataSource& s, bool on) { s.set24HourTime(on); });
  group("MIRROR_ALERTS_GROUP", text("MIRROR_DESCRIPTION"));
  toggle("MIRROR_ALERTS", text("MIRROR_ALERTS"), [](ZCBSMainMenuDataSource& s) { return s.alertsActive(); },
         [](ZCBSMainMenuDataSource& s, bool on) { s.setAlertsActive(on); });
  group("NOTIFICATIONS_INDICATOR_GROUP", text("NOTIFICATIONS_DESCRIPTION"));
  toggle("NOTIFICATIONS_INDICATOR", text("NOTIFICATIONS_INDICATOR"),
         [](ZCBSMainMenuDataSource&) { return Value(wf::ZTKClockStatusBarSettings::sharedInstance().notificationsIndicatorEnabled()); },
         [](ZCBSMainMenuDataSource&, bool on) { wf::ZTKClockStatusBarSettings::sharedInstance().setNotificationsIndicatorEnabled(on); });
  group("TIME_TRAVEL_GROUP", text("TIME_TRAVEL_DESCRIPTION"));
  toggle("TIME_TRAVEL", text("TIME_TRAVEL"),
         [](ZCBSMainMenuDataSource&) { return Value(wf::ZTKTimeTravelSettings::sharedInstance().timeTravelEnabled()); },
         [](ZCBSMainMenuDataSource&, bool on) { wf::ZTKTimeTravelSettings::sharedInstance().setTimeTravelEnabled(on); });

  group("MONOGRAM_GROUP", wf::ZTKCompanionMonogramEntryViewController::localizedDescription());
  auto monogram = ps::PSSpecifier::preferenceSpecifierNamed(wf::ZTKCompanionMonogramEntryViewController::localizedTitle(),
                                                            self, "", "",
                                                            wf::ZTKCompanionMonogramEntryViewController::kClassName,
                                                            ps::PSLinkListCell);
  monogram->setIdentifier(kMonogramSpecifierID);
  monogram->setGetter([weak](const ps::PSSpecifier&) {
    auto source = weak.lock();
    return source ? source->monogram() : Value();
  });
  rows.push_back(monogram);

  group("CITY_ABBREVIATIONS_GROUP", text("CITY_ABBREVIATIONS_DESCRIPTION"));
  auto cities = ps::PSSpecifier::preferenceSpecifierNamed(text("CITY_ABBREVIATIONS"), self, "", "",
                                                          "ZCBSCityAbbreviationsListViewController", ps::PSLinkListCell);
  cities->setIdentifier("CITY_ABBREVIATIONS");
  rows.push_back(cities);
  return rows;
}

void ZCBSMainMenuDataSource::loadSectionInfo() {
  ps::ZPSDomainAccessor bulletins(ps::BPSBulletinBoardAppsSettingsDomain);
  (void)bulletins.synchronize();
  sectionInfo_ = bulletins.dictionaryForKey(kClockApplicationIdentifier).value_or(Dictionary{});
  checkAndUpdateSettings();
}

void ZCBSMainMenuDataSource::checkAndUpdateSettings() {
  bool changed = false;
  if (sectionInfo_[ps::BPSVeskBulletinShowsAlerts].isNull()) {
    sectionInfo_.set(ps::BPSVeskBulletinShowsAlerts, Value(true));
    changed = true;
  }
  const Value& preview = sectionInfo_[ps::BPSVeskBulletinShowsPreview];
  if (preview.isNull() || preview.boolValue()) {
    sectionInfo_.set(ps::BPSVeskBulletinShowsPreview, Value(false));
    changed = true;
  }
  const Value& custom = sectionInfo_[ps::BPSVeskBulletinShowsCustomSettings];
  if (custom.boolValue() && !changed) return;
  sectionInfo_.set(ps::BPSVeskBulletinShowsCustomSettings, Value(true));
  writeSectionState();
}

void ZCBSMainMenuDataSource::writeSectionState() {
  sectionInfo_.set(ps::BPSVeskBulletinUpdateTimestamp, Value(platform::Date::now()));
  ps::ZPSDomainAccessor bulletins(ps::BPSBulletinBoardAppsSettingsDomain);
  // Sent as the host's own notification panes send a section: that one key.
  if (!bulletins.setSyncedValues({{kClockApplicationIdentifier, Value(sectionInfo_)}}).ok()) return;
  (void)platform::notify::post(ps::BPSBulletinDistributorBBSectionsDidChangeNotification);
}

Value ZCBSMainMenuDataSource::alertsActive() { return sectionInfo_[ps::BPSVeskBulletinShowsAlerts]; }

void ZCBSMainMenuDataSource::setAlertsActive(bool on) {
  sectionInfo_.set(ps::BPSVeskBulletinShowsAlerts, Value(on));
  writeSectionState();
}

std::optional<std::string> ZCBSMainMenuDataSource::currentLocale() {
  auto global = kivraGlobalDomain();
  (void)global.synchronize();
  const Value locale = global.objectForKey(kLocaleKey);
  if (locale.isNull()) return std::string("en_US");
  if (const std::string* identifier = locale.asString()) return *identifier;
  return std::nullopt;
}

Value ZCBSMainMenuDataSource::is24HourTime() {
  auto global = kivraGlobalDomain();
  (void)global.synchronize();
  if (localeForces24HourTime_) return Value(!global.boolForKey(kForce12HourKey));
  return Value(global.boolForKey(kForce24HourKey));
}

void ZCBSMainMenuDataSource::set24HourTime(bool on) {
  auto global = kivraGlobalDomain();
  if (!global.device()) return;
  const bool force12 = localeForces24HourTime_ && !on;
  const bool force24 = !localeForces24HourTime_ && on;
  (void)global.setSyncedValues({{kForce12HourKey, force12 ? Value(true) : Value()},
                                {kForce24HourKey, force24 ? Value(true) : Value()}});
}

Value ZCBSMainMenuDataSource::monogram() { return Value(wf::ZTKMonogram::currentMonogram()); }

void ZCBSMainMenuDataSource::handleCustomMonogramChange() {
  performUpdates([this] { reloadSpecifierWithID(kMonogramSpecifierID); });
}

}  // namespace horlane

extern "C" platform::log::Logger* ZTALogForCategory(unsigned long category) {
  static const std::array<platform::log::Logger*, 9> loggers = [] {
    std::array<platform::log::Logger*, 9> made{};
    constexpr std::array<const char*, 9> names = {"VeskTimeApps",  "TimeAppServices",        "VeskTimer",
                                                  "VeskAlarm",     "VeskStopwatch",          "VeskWorldClock",
                                                  "VeskClockAlertProvider", "VeskClockActivateProvider", "Tool"};
    for (std::size_t i = 0; i < names.size(); ++i) made[i] = &platform::log::Logger::get("com.orvek.vesktimeapps", names[i]);
    return made;
  }();
  if (category >= loggers.size()) {
    std::fprintf(stderr, "Assertion failed: category < ZTALoggingCategoryCount\n");
    std::abort();
  }
  return loggers[category];
}
