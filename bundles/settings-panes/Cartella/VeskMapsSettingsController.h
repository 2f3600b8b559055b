// The maps pane: the maps glance row and whether the wrist device alerts the wearer at
// turns while navigating ("turnAlertsEnabled" of the synced "com.orvek.VeskMaps").
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/companion/BPSNotificationAppController.h"

namespace cartella {

inline constexpr const char* kVeskMapsDomain = "com.orvek.VeskMaps";
inline constexpr const char* kVeskMapsTurnAlertsKey = "turnAlertsEnabled";
inline constexpr const char* kVeskMapsGlanceIdentifier = "com.orvek.VeskMapsGlance";
inline constexpr const char* kVeskMapsTurnAlertsSpecifierID = "turnAlerts";

// One accessor of the domain for the whole process, made on first use and dropped when a
// device is unpaired, so the next use opens the then-active device's copy. The variable
// is touched only on a private serial queue; reads and writes through the accessor run
// on the caller's thread.
std::shared_ptr<platform::settings::ZPSDomainAccessor> veskMapsDomainAccessor();

struct VeskMapsSettingsManager {
  static bool boolForKey(std::string_view key, bool defaultValue);
  static void setBool(bool value, std::string_view key);
};

class VeskMapsSettingsController : public platform::settings::BPSNotificationAppController {
 public:
  std::string className() const override { return "VeskMapsSettingsController"; }
  std::string applicationBundleIdentifier() override { return kVeskMapsDomain; }
  std::string localizedPaneTitle() override;
  platform::settings::PSSpecifierArray applicationGroupSpecifiers() override;

  void setTurnAlertsEnabled(const platform::Value& value);
  platform::Value turnAlertsEnabled();

 private:
  platform::settings::PSSpecifierArray rows_;
  bool built_ = false;
};

}  // namespace cartella
