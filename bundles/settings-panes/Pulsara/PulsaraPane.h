// The heart rate pane: whether the watch tells of a high heart rate while the wearer seems
// inactive, and from which rate. Both keys live in the phone's own heart-rate notifications
// domain and every choice sends the two of them to the watch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bundles/settings-panes/health-common/HPRFChoicePane.h"

namespace pulsara {

inline constexpr const char* kBundleIdentifier = "com.orvek.Pulsara";
inline constexpr const char* kZLHeartRateNotificationsPreferencesDomain = "com.orvek.heartrate.notifications";
inline constexpr const char* kZLHeartRateKeyEnableStationaryDiscordanceDetection = "EnableStationaryDiscordanceDetection";
inline constexpr const char* kZLHeartRateKeyStationaryDiscordanceMinimumBPM = "StationaryDiscordanceMinimumBPM";
inline constexpr std::int64_t kDefaultMinimumBPM = 120;

std::string text(const std::string& key);
// "%@ %@": the number of beats per minute and the unit.
std::string _LocalizedHeartRateString(std::int64_t bpm);

class HPRFHeartRateStationaryDiscordanceController : public hprf::ChoiceController {
 public:
  HPRFHeartRateStationaryDiscordanceController();
  std::string className() const override { return "HPRFHeartRateStationaryDiscordanceController"; }

  static bool isHeartRateEnabled();
  static bool _isStationaryDiscordanceDetectionEnabled();
  static std::int64_t _minimumHeartRate();
  static const std::vector<std::int64_t>& _allHeartRateOptions();
  static std::string minimumHeartRateString();
  static std::string footerText();

 protected:
  std::vector<Option> options() override;
  std::string tickedIdentifier() override;
  std::vector<std::pair<std::string, platform::Value>> valuesFor(const std::string& identifier) override;
  std::string footer() override { return footerText(); }
};

class HPRFPulsaraController : public platform::settings::PSListController {
 public:
  HPRFPulsaraController() { setTitle(text("PANE_TITLE")); }
  std::string className() const override { return "HPRFPulsaraController"; }
  void viewWillAppear(bool animated) override;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
};

}  // namespace pulsara
