/*
 * Builds the main breathing list and the three choice lists that its link rows open. The link rows
 * take their text from static functions of the choice controllers, which read the breathing domain
 * afresh on each call, so a row can show its value before the linked list exists. Each choice
 * controller answers three questions for its base class: which options to list, which identifier
 * to tick, and which key and value a picked identifier stands for. None of these answers writes to
 * the domain. The link rows name their controllers by the same strings that PlatformBundleMain
 * registers, so a renamed class has to change in both places.
 */
#include "bundles/settings-panes/Brevalin/BrevalinPane.h"

#include <algorithm>

#include "platform/bundle/ClassRegistry.h"
#include "platform/settings/companion/BPSNotificationMuteManager.h"

namespace brevalin {

namespace ps = platform::settings;
using platform::Value;

namespace {

// Joined with the rate to form a row identifier, so 7 becomes ID_BPM_7. options, tickedIdentifier
// and valuesFor must all build it the same way or ticks and picks stop matching.
constexpr const char* kRatePrefix = "ID_BPM_";
constexpr std::int64_t kDefaultRate = 7;
constexpr std::int64_t kProminent = 2;
// In seconds, shown as 5 hours. It has to stay one of reminderFrequencyOptions, or a fresh domain
// would have no row to tick.
constexpr std::int64_t kDefaultReminderFrequency = 18000;
constexpr std::int64_t kDefaultRemindersPerDay = 2;

hprf::Domain breathingDomain() { return hprf::Domain(kCalmiraPreferencesDomain, hprf::Domain::Kind::Phone); }

bool offered(const std::vector<std::int64_t>& options, std::int64_t value) {
  return std::find(options.begin(), options.end(), value) != options.end();
}

// 1 none, 3 minimal; anything else (absence too) is prominent.
const char* hapticIdentifier(std::int64_t level) {
  // A stored 7, for example, falls through both tests and reads as prominent.
  if (level == 1) return HPRFCalmiraHapticLevelID_None;
  if (level == 3) return HPRFCalmiraHapticLevelID_Minimal;
  return HPRFCalmiraHapticLevelID_Prominent;
}

// Chooses the string by mode and by whether it is the selected form. A per-day count is formatted
// as it is, while a frequency is divided down to hours, so 7200 gives 2. The division loses
// nothing only because each frequency option is a whole number of hours.
std::string reminderName(bool perDay, std::int64_t option, bool selected) {
  const std::string key = std::string(selected ? "SELECTED_" : "") + (perDay ? "CALMIRA_REMINDERS_PER_DAY" : "CALMIRA_REMINDER_FREQUENCY");
  return hprf::formatNumber(text(key, "CalmiraReminderFrequency"), perDay ? option : option / 3600);
}

}  // namespace

std::string text(const std::string& key, const char* table) { return hprf::bundleText(kBundleIdentifier, key, table); }

// When the version question has no answer the result is false, which puts the reminder list in
// frequency mode.
bool activePairedWatchHasSmartFitnessCoaching() { return ps::BPSActiveWatchRunsAtLeast("7.0").value_or(false); }

// Seconds, from one hour to six. The vector is built on the first call and lives until the program
// ends, so callers may hold the reference.
const std::vector<std::int64_t>& reminderFrequencyOptions() {
  static const std::vector<std::int64_t> options{3600, 7200, 10800, 14400, 18000, 21600};
  return options;
}

const std::vector<std::int64_t>& remindersPerDayOptions() {
  static const std::vector<std::int64_t> options{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  return options;
}

// The breath rate.

HPRFCalmiraBreathRateController::HPRFCalmiraBreathRateController()
    : ChoiceController(breathingDomain(), "CALMIRA_BREATH_RATE_GROUP_ID") {
  setTitle(text("PANE_TITLE", "CalmiraBreathRate"));
}

// Only a value that is absent or does not read as an integer becomes 7. There is no range check,
// so a stored 99 comes back as 99 and is shown as such.
std::int64_t HPRFCalmiraBreathRateController::storedRate() {
  return breathingDomain().integer(kBreathRateKey).value_or(kDefaultRate);
}

std::string HPRFCalmiraBreathRateController::calmiraBreathRate() {
  return hprf::formatNumber(text("SELECTED_CALMIRA_BREATH_RATE", "CalmiraBreathRate"), storedRate());
}

std::vector<hprf::ChoiceController::Option> HPRFCalmiraBreathRateController::options() {
  std::vector<Option> out;
  // Both ends count, which gives seven rows. valuesFor walks the same bounds, so widen the two
  // loops together.
  for (std::int64_t rate = 4; rate <= 10; ++rate) {
    out.push_back({kRatePrefix + std::to_string(rate), hprf::formatNumber(text("CALMIRA_BREATH_RATE", "CalmiraBreathRate"), rate)});
  }
  return out;
}

// A stored rate outside 4 to 10, such as 99, gives ID_BPM_99, which matches no row and leaves the
// list without a tick.
std::string HPRFCalmiraBreathRateController::tickedIdentifier() { return kRatePrefix + std::to_string(storedRate()); }

std::vector<std::pair<std::string, Value>> HPRFCalmiraBreathRateController::valuesFor(const std::string& identifier) {
  for (std::int64_t rate = 4; rate <= 10; ++rate) {
    // Rebuilds each identifier and compares whole strings instead of parsing the number, so
    // ID_BPM_5 gives BreathRate 5 and malformed text simply finds no match.
    if (identifier == kRatePrefix + std::to_string(rate)) return {{kBreathRateKey, Value(rate)}};
  }
  // An unknown identifier yields no pairs, so there is no key to store.
  return {};
}

// The haptic level.

HPRFCalmiraHapticLevelController::HPRFCalmiraHapticLevelController()
    : ChoiceController(breathingDomain(), "CALMIRA_HAPTIC_LEVEL_GROUP_ID") {
  setTitle(text("PANE_TITLE", "CalmiraHapticLevel"));
}

std::string HPRFCalmiraHapticLevelController::calmiraHapticLevel() {
  // Held as a std::string so that the comparisons below look at the characters. Two plain const
  // char pointers would be compared by address.
  const std::string identifier = hapticIdentifier(breathingDomain().integer(kHapticLevelKey).value_or(kProminent));
  if (identifier == HPRFCalmiraHapticLevelID_None) return text("CALMIRA_HAPTIC_LEVEL_NONE", "CalmiraHapticLevel");
  if (identifier == HPRFCalmiraHapticLevelID_Minimal) return text("CALMIRA_HAPTIC_LEVEL_MINIMAL", "CalmiraHapticLevel");
  return text("CALMIRA_HAPTIC_LEVEL_PROMINENT", "CalmiraHapticLevel");
}

std::vector<hprf::ChoiceController::Option> HPRFCalmiraHapticLevelController::options() {
  return {{HPRFCalmiraHapticLevelID_None, text("CALMIRA_HAPTIC_LEVEL_NONE", "CalmiraHapticLevel")},
          {HPRFCalmiraHapticLevelID_Minimal, text("CALMIRA_HAPTIC_LEVEL_MINIMAL", "CalmiraHapticLevel")},
          {HPRFCalmiraHapticLevelID_Prominent, text("CALMIRA_HAPTIC_LEVEL_PROMINENT", "CalmiraHapticLevel")}};
}

std::string HPRFCalmiraHapticLevelController::tickedIdentifier() {
  return hapticIdentifier(breathingDomain().integer(kHapticLevelKey).value_or(kProminent));
}

std::vector<std::pair<std::string, Value>> HPRFCalmiraHapticLevelController::valuesFor(const std::string& identifier) {
  // The inverse of hapticIdentifier. The numbers in the two must agree, or a picked row would come
  // back with another one ticked.
  if (identifier == HPRFCalmiraHapticLevelID_None) return {{kHapticLevelKey, Value(std::int64_t{1})}};
  if (identifier == HPRFCalmiraHapticLevelID_Minimal) return {{kHapticLevelKey, Value(std::int64_t{3})}};
  if (identifier == HPRFCalmiraHapticLevelID_Prominent) return {{kHapticLevelKey, Value(std::int64_t{2})}};
  return {};
}

// The reminders: by frequency, or per day on a watch with smart coaching.

HPRFCalmiraReminderFrequencyController::HPRFCalmiraReminderFrequencyController()
    : ChoiceController(breathingDomain(), "CALMIRA_REMINDER_GROUP_ID") {
  setTitle(text("CALMIRA_REMINDER_PANE_TITLE", "CalmiraReminderFrequency"));
}

std::int64_t HPRFCalmiraReminderFrequencyController::_selectedReminderFrequency() {
  auto stored = breathingDomain().integer(kReminderFrequencyKey);
  // Unlike the breath rate, a stored value must be one of the options: 999 is an integer but reads
  // as 18000. The fallback is only returned, and the stored value stays as it was.
  return stored && offered(reminderFrequencyOptions(), *stored) ? *stored : kDefaultReminderFrequency;
}

std::int64_t HPRFCalmiraReminderFrequencyController::_selectedRemindersPerDay() {
  auto stored = breathingDomain().integer(kRemindersPerDayKey);
  return stored && offered(remindersPerDayOptions(), *stored) ? *stored : kDefaultRemindersPerDay;
}

std::string HPRFCalmiraReminderFrequencyController::calmiraReminderFrequency() {
  // The mode is asked once and used for both the string and the number. If the two could differ,
  // 18000 seconds might be shown as a count per day.
  const bool perDay = activePairedWatchHasSmartFitnessCoaching();
  return reminderName(perDay, perDay ? _selectedRemindersPerDay() : _selectedReminderFrequency(), true);
}

std::vector<hprf::ChoiceController::Option> HPRFCalmiraReminderFrequencyController::options() {
  const bool perDay = activePairedWatchHasSmartFitnessCoaching();
  std::vector<Option> out;
  for (std::int64_t option : perDay ? remindersPerDayOptions() : reminderFrequencyOptions()) {
    // The identifier is the plain stored number, "7200" in seconds or "2" as a count. It means
    // something only together with the mode, which tickedIdentifier and valuesFor ask for again.
    out.push_back({std::to_string(option), reminderName(perDay, option, false)});
  }
  return out;
}

std::string HPRFCalmiraReminderFrequencyController::tickedIdentifier() {
  return std::to_string(activePairedWatchHasSmartFitnessCoaching() ? _selectedRemindersPerDay() : _selectedReminderFrequency());
}

std::vector<std::pair<std::string, Value>> HPRFCalmiraReminderFrequencyController::valuesFor(const std::string& identifier) {
  const bool perDay = activePairedWatchHasSmartFitnessCoaching();
  for (std::int64_t option : perDay ? remindersPerDayOptions() : reminderFrequencyOptions()) {
    // Only the key of the current mode is returned, so a choice made in the other mode keeps its
    // stored value.
    if (identifier == std::to_string(option)) return {{perDay ? kRemindersPerDayKey : kReminderFrequencyKey, Value(option)}};
  }
  return {};
}

// The main pane.

Value HPRFBrevalinController::getMuteForToday() {
  return Value(ps::BPSNotificationMuteManager::sharedManager().isSectionMutedForToday(kCalmiraSectionID));
}

void HPRFBrevalinController::setMuteForToday(const Value& value) {
  // The result of either call is dropped. The switch learns what really happened when its getter
  // asks the manager again.
  auto& mute = ps::BPSNotificationMuteManager::sharedManager();
  (void)(value.boolValue() ? mute.addMutedForTodaySectionIDs({kCalmiraSectionID})
                           : mute.removeMutedForTodaySectionIDs({kCalmiraSectionID}));
}

ps::PSSpecifierArray HPRFBrevalinController::loadSpecifiers() {
  // shared_from_this needs a controller already owned by a shared_ptr, so this cannot run from the
  // constructor.
  auto self = std::dynamic_pointer_cast<HPRFBrevalinController>(shared_from_this());
  ps::PSSpecifierArray rows;
  auto link = [&](const char* identifier, const char* detail, std::string (*valueText)()) {
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(text(identifier), self, "", "", detail, ps::PSLinkListCell);
    row->setIdentifier(identifier);
    // The function pointer is captured by value because the row outlives this call to link, and a
    // reference to the parameter would dangle.
    row->setGetter([valueText](const ps::PSSpecifier&) { return Value(valueText()); });
    rows.push_back(row);
  };
  // The push order is the display order, and a group specifier heads the rows pushed after it, up
  // to the next group.
  auto reminders = ps::PSSpecifier::emptyGroupSpecifier();
  reminders->setIdentifier("CALMIRA_REMINDERS_GROUP_ID");
  reminders->setProperty(ps::PSFooterTextGroupKey, Value(text("CALMIRA_REMINDERS_FOOTER")));
  rows.push_back(reminders);
  link("CALMIRA_REMINDER_ID", "HPRFCalmiraReminderFrequencyController",
       &HPRFCalmiraReminderFrequencyController::calmiraReminderFrequency);
  auto mute = ps::PSSpecifier::preferenceSpecifierNamed(text("MUTE_FOR_TODAY"), self, "", "", "", ps::PSSwitchCell);
  mute->setIdentifier("MUTE_FOR_TODAY_ID");
  mute->setGetter([](const ps::PSSpecifier&) { return getMuteForToday(); });
  mute->setSetter([](const Value& value, ps::PSSpecifier&) { setMuteForToday(value); });
  rows.push_back(mute);
  auto breathing = ps::PSSpecifier::emptyGroupSpecifier();
  breathing->setIdentifier("CALMIRA_BREATHING_GROUP_ID");
  rows.push_back(breathing);
  link("CALMIRA_HAPTIC_LEVEL_ID", "HPRFCalmiraHapticLevelController", &HPRFCalmiraHapticLevelController::calmiraHapticLevel);
  link("CALMIRA_BREATH_RATE_ID", "HPRFCalmiraBreathRateController", &HPRFCalmiraBreathRateController::calmiraBreathRate);
  return rows;
}

}  // namespace brevalin

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  namespace ui = platform::ui;
  registry->registerClass<brevalin::HPRFCalmiraReminderFrequencyController, ui::UIViewController>(
      "HPRFCalmiraReminderFrequencyController");
  registry->registerClass<brevalin::HPRFCalmiraHapticLevelController, ui::UIViewController>("HPRFCalmiraHapticLevelController");
  registry->registerClass<brevalin::HPRFCalmiraBreathRateController, ui::UIViewController>("HPRFCalmiraBreathRateController");
  // The main pane's factory is the one handed back; the three choice controllers are reached by
  // their registered names.
  return &registry->registerClass<brevalin::HPRFBrevalinController, ui::UIViewController>("HPRFBrevalinController");
}
