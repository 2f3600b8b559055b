// The breathing pane: how often the watch reminds the wearer to breathe (or how many times
// a day, on a watch with smart coaching), the haptic level and the breath rate, integers of
// the phone's breathing domain each sent to the watch as its one key, and muting the
// breathing notifications for the rest of the day.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bundles/settings-panes/health-common/HPRFChoicePane.h"

namespace brevalin {

inline constexpr const char* kBundleIdentifier = "com.orvek.Brevalin";
// The fitness library's name of the breathing domain.
inline constexpr const char* kCalmiraPreferencesDomain = "com.orvek.Calmira";
inline constexpr const char* kCalmiraSectionID = "com.orvek.Calmira";
inline constexpr const char* kBreathRateKey = "BreathRate";
inline constexpr const char* kHapticLevelKey = "HapticLevel";
inline constexpr const char* kReminderFrequencyKey = "ReminderFrequency";
inline constexpr const char* kRemindersPerDayKey = "RemindersPerDay";
inline constexpr const char* HPRFCalmiraHapticLevelID_None = "NONE_ID";
inline constexpr const char* HPRFCalmiraHapticLevelID_Minimal = "MINIMAL_ID";
inline constexpr const char* HPRFCalmiraHapticLevelID_Prominent = "PROMINENT_ID";

std::string text(const std::string& key, const char* table = "Brevalin");
// Whether the active watch coaches fitness itself (it then takes reminders per day).
bool activePairedWatchHasSmartFitnessCoaching();
// The fitness library's options.
const std::vector<std::int64_t>& reminderFrequencyOptions();
const std::vector<std::int64_t>& remindersPerDayOptions();

class HPRFCalmiraBreathRateController : public hprf::ChoiceController {
 public:
  HPRFCalmiraBreathRateController();
  std::string className() const override { return "HPRFCalmiraBreathRateController"; }
  static std::int64_t storedRate();
  static std::string calmiraBreathRate();

 protected:
  std::vector<Option> options() override;
  std::string tickedIdentifier() override;
  std::vector<std::pair<std::string, platform::Value>> valuesFor(const std::string& identifier) override;
};

class HPRFCalmiraHapticLevelController : public hprf::ChoiceController {
 public:
  HPRFCalmiraHapticLevelController();
  std::string className() const override { return "HPRFCalmiraHapticLevelController"; }
  static std::string calmiraHapticLevel();

 protected:
  std::vector<Option> options() override;
  std::string tickedIdentifier() override;
  std::vector<std::pair<std::string, platform::Value>> valuesFor(const std::string& identifier) override;
};

class HPRFCalmiraReminderFrequencyController : public hprf::ChoiceController {
 public:
  HPRFCalmiraReminderFrequencyController();
  std::string className() const override { return "HPRFCalmiraReminderFrequencyController"; }
  static std::int64_t _selectedReminderFrequency();
  static std::int64_t _selectedRemindersPerDay();
  static std::string calmiraReminderFrequency();

 protected:
  std::vector<Option> options() override;
  std::string tickedIdentifier() override;
  std::vector<std::pair<std::string, platform::Value>> valuesFor(const std::string& identifier) override;
};

class HPRFBrevalinController : public platform::settings::PSListController {
 public:
  HPRFBrevalinController() { setTitle(text("PANE_TITLE")); }
  std::string className() const override { return "HPRFBrevalinController"; }
  static platform::Value getMuteForToday();
  static void setMuteForToday(const platform::Value& value);

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
};

}  // namespace brevalin
