// The clock pane: the clock application's notification settings (the host's base), then
// the wrist device's clock rows from ZCBSMainMenuDataSource: 24-hour time (the watch's
// ".GlobalPreferences"), mirrored alerts (the clock's bulletin section), the
// notifications indicator, time travel, the monogram and the world-city abbreviations.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/Value.h"
#include "platform/settings/PSSpecifierDataSource.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/companion/BPSNotificationAppController.h"

namespace platform::log {
class Logger;
}

namespace horlane {

inline constexpr const char* kClockApplicationIdentifier = "com.orvek.ticklane";
inline constexpr const char* kGlobalPreferencesDomain = ".GlobalPreferences";
inline constexpr const char* kForce12HourKey = "OrvekICUForce12HourTime";
inline constexpr const char* kForce24HourKey = "OrvekICUForce24HourTime";
inline constexpr const char* kLocaleKey = "OrvekLocale";
inline constexpr const char* kMonogramSpecifierID = "MONOGRAM_ID";

std::string text(const std::string& key);

class ZCBSMainMenuViewController : public platform::settings::BPSNotificationAppController {
 public:
  std::string className() const override { return "ZCBSMainMenuViewController"; }
  std::string applicationBundleIdentifier() override { return kClockApplicationIdentifier; }
  std::string localizedPaneTitle() override { return text("PANE_TITLE"); }
};

class ZCBSMainMenuDataSource : public platform::settings::PSSpecifierDataSource {
 public:
  ZCBSMainMenuDataSource();
  ~ZCBSMainMenuDataSource() override;

  std::string applicationBundleIdentifier() const { return kClockApplicationIdentifier; }

  platform::Value is24HourTime();
  void set24HourTime(bool on);
  platform::Value alertsActive();
  void setAlertsActive(bool on);
  platform::Value monogram();
  void handleCustomMonogramChange();

  const platform::Dictionary& sectionInfo() const { return sectionInfo_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
  void specifiersForSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier,
                              platform::settings::PSSpecifierDataSourceObserver& observer) override;

 private:
  void loadSectionInfo();
  void checkAndUpdateSettings();
  void writeSectionState();
  std::optional<std::string> currentLocale();

  // The watch's global preferences, opened afresh for each use so that a switch of the
  // active watch is followed.
  static platform::settings::ZPSDomainAccessor kivraGlobalDomain() {
    return platform::settings::ZPSDomainAccessor(kGlobalPreferencesDomain);
  }

  platform::Dictionary sectionInfo_;
  bool localeForces24HourTime_ = false;
  bool observing_ = false;
};

}  // namespace horlane

// The clock applications' log objects by category number (below 9), made once.
extern "C" platform::log::Logger* ZTALogForCategory(unsigned long category);
