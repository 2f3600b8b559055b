// The activity notifications pane: stand reminders, progress updates and how often they
// come, goal completions, achievements and the weekly summary, booleans and an integer of
// the watch's synced activity domain "com.orvek.vesklifestyle", each change sent as its one
// key and counted.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bundles/settings-panes/health-common/HPRFChoicePane.h"

namespace apotreva {

inline constexpr const char* kBundleIdentifier = "com.orvek.Apotreva";
inline constexpr const char* kActivityDomain = "com.orvek.vesklifestyle";
inline constexpr const char* kProgressUpdateFrequencyKey = "ProgressUpdateFrequency";
inline constexpr std::int64_t kDefaultProgressUpdateFrequency = 14400;
inline constexpr const char* kWheelchairCapability = "E5E86144-6C47-4545-8F52-A5D468C1DA85";
// The fitness library's addition to the keys of texts that a wheelchair user reads.
inline constexpr const char* kWheelchairUserAddition = "_WHEELCHAIR";

std::string text(const std::string& key, const char* table = "Apotreva");
const std::set<std::string>& countedKeys();
// Adds 1 to "com.orvek.vesklifestyle.setting.<key>.<value>".
void countSetting(const std::string& key, std::int64_t value);

class HPRFHealthAppsProgressUpdatesSettingsController : public hprf::ChoiceController {
 public:
  HPRFHealthAppsProgressUpdatesSettingsController();
  std::string className() const override { return "HPRFHealthAppsProgressUpdatesSettingsController"; }
  static std::int64_t storedFrequency();
  static std::string progressUpdateFrequency();

 protected:
  std::vector<Option> options() override;
  std::string tickedIdentifier() override;
  std::vector<std::pair<std::string, platform::Value>> valuesFor(const std::string& identifier) override;
  std::string footer() override;
  void didStore(const std::string& identifier) override;
};

class HPRFApotrevaController : public platform::settings::PSListController {
 public:
  HPRFApotrevaController() { setTitle(text("PANE_TITLE")); }
  std::string className() const override { return "HPRFApotrevaController"; }
  // Counts a changed counted key, then stores it and sends it.
  void setPreferenceValue(const platform::Value& value, platform::settings::PSSpecifier& row) override;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
};

}  // namespace apotreva
