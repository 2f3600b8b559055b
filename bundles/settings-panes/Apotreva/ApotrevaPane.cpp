/*
 * Builds two settings pages over one synced domain: a main pane of switches, and a choice page for
 * how often progress updates come. PlatformBundleMain registers both classes by name, and the main
 * pane's link row reaches the choice page through that name. The link row shows the stored
 * frequency by way of the choice page's static functions, so no page has to exist for it. Changes
 * are also counted as metrics, the switches in setPreferenceValue() and the frequency in
 * didStore().
 */
#include "bundles/settings-panes/Apotreva/ApotrevaPane.h"

#include "platform/bundle/ClassRegistry.h"
#include "platform/metrics/Metrics.h"
#include "platform/settings/PSPreferences.h"
#include "platform/settings/SyncedSetting.h"

namespace apotreva {

namespace ps = platform::settings;
using platform::Value;

namespace {

constexpr const char* kProgressTable = "ProgressUpdateFrequency";

struct Frequency {
  const char* identifier;
  std::int64_t seconds;
};
// The one table behind the choice page: options() lists it in this order, tickedIdentifier() goes
// from seconds to identifier, valuesFor() and didStore() from identifier to seconds. Values are
// whole hours because the texts show seconds / 3600, and 0 has a text of its own.
constexpr Frequency kFrequencies[] = {
    {"ZERO_HOURS_ID", 0}, {"TWO_HOURS_ID", 7200}, {"FOUR_HOURS_ID", 14400}, {"SIX_HOURS_ID", 21600}, {"EIGHT_HOURS_ID", 28800}};

hprf::Domain activityDomain() { return hprf::Domain(kActivityDomain, hprf::Domain::Kind::Synced); }

}  // namespace

std::string text(const std::string& key, const char* table) { return hprf::bundleText(kBundleIdentifier, key, table); }

// Keys whose changes setPreferenceValue() counts. A key that is not here is still written, just
// not counted.
const std::set<std::string>& countedKeys() {
  static const std::set<std::string> keys{"EnableStandReminders", "EnableGoalCompletions", "EnableAchievements",
                                          "EnableWeeklySummary",  "EnableProgressUpdates", "ActivitySharingEnableNotifications",
                                          "EnableRemoteAchievements", "FirstDayOfFitnessWeek", kProgressUpdateFrequencyKey};
  return keys;
}

// The value is part of the metric's name, so each value has its own counter: switching
// achievements off adds 1 to "com.orvek.vesklifestyle.setting.EnableAchievements.0".
void countSetting(const std::string& key, std::int64_t value) {
  platform::metrics::addScalar("com.orvek.vesklifestyle.setting." + key + "." + std::to_string(value), 1);
}

// The progress-update frequency.

HPRFHealthAppsProgressUpdatesSettingsController::HPRFHealthAppsProgressUpdatesSettingsController()
    : ChoiceController(activityDomain(), "PROGRESS_UPDATE_GROUP_ID") {
  setTitle(text("PROGRESS_UPDATE_PANE_TITLE", kProgressTable));
}

std::int64_t HPRFHealthAppsProgressUpdatesSettingsController::storedFrequency() {
  // Falls back to the default while nothing is stored. A stored 0 is a real choice, "none", and is
  // not replaced by the default.
  return activityDomain().integer(kProgressUpdateFrequencyKey).value_or(kDefaultProgressUpdateFrequency);
}

std::string HPRFHealthAppsProgressUpdatesSettingsController::progressUpdateFrequency() {
  const std::int64_t seconds = storedFrequency();
  if (seconds == 0) return text("PROGRESS_UPDATE_NONE", kProgressTable);
  // The "%@" belongs to the key that is looked up; the hours go into the text found. 14400 gives
  // 4. The division drops a remainder, so a stored 5400 would read as 1.
  return hprf::formatNumber(text("SELECTED_PROGRESS_UPDATE_%@", kProgressTable), seconds / 3600);
}

std::vector<hprf::ChoiceController::Option> HPRFHealthAppsProgressUpdatesSettingsController::options() {
  std::vector<Option> out;
  for (const Frequency& f : kFrequencies) {
    out.push_back({f.identifier, f.seconds == 0 ? text("PROGRESS_UPDATE_NONE", kProgressTable)
                                                : hprf::formatNumber(text("PROGRESS_UPDATE_%@", kProgressTable), f.seconds / 3600)});
  }
  return out;
}

std::string HPRFHealthAppsProgressUpdatesSettingsController::tickedIdentifier() {
  const std::int64_t seconds = storedFrequency();
  for (const Frequency& f : kFrequencies) {
    if (f.seconds == seconds) return f.identifier;
  }
  // A stored value outside the table, such as 3600, matches no option, and the empty identifier
  // ticks none.
  return {};
}

std::string HPRFHealthAppsProgressUpdatesSettingsController::footer() {
  const std::int64_t seconds = storedFrequency();
  if (seconds == 0) return text("PROGRESS_UPDATE_GROUP_FOOTER_NONE", kProgressTable);
  return hprf::formatNumber(text("PROGRESS_UPDATE_GROUP_FOOTER_FORMAT_%@", kProgressTable), seconds / 3600);
}

std::vector<std::pair<std::string, Value>> HPRFHealthAppsProgressUpdatesSettingsController::valuesFor(
    const std::string& identifier) {
  for (const Frequency& f : kFrequencies) {
    if (identifier == f.identifier) return {{kProgressUpdateFrequencyKey, Value(f.seconds)}};
  }
  // An unknown identifier yields no key and value to store.
  return {};
}

void HPRFHealthAppsProgressUpdatesSettingsController::didStore(const std::string& identifier) {
  for (const Frequency& f : kFrequencies) {
    if (identifier == f.identifier) countSetting(kProgressUpdateFrequencyKey, f.seconds);
  }
}

// The main pane.

void HPRFApotrevaController::setPreferenceValue(const Value& value, ps::PSSpecifier& row) {
  const std::string key = row.property(ps::PSKeyNameKey).stringValue();
  // A row without a key, or a null value, is neither counted nor written.
  if (key.empty() || value.isNull()) return;
  // Compared with the row's current value before the write below; after it the two would agree and
  // no change would be counted. Setting the same value again adds nothing.
  if (countedKeys().count(key) && value.int64Value() != row.performGetter().int64Value()) countSetting(key, value.int64Value());
  (void)ps::PSWritePreferenceValue(Value(value.boolValue()), row);
}

ps::PSSpecifierArray HPRFApotrevaController::loadSpecifiers() {
  // shared_from_this() needs a controller already owned by a shared_ptr, so the rows cannot be
  // loaded from the constructor.
  auto self = std::dynamic_pointer_cast<HPRFApotrevaController>(shared_from_this());
  // Appended to the keys of the stand reminder's label and footer to pick another wording. The
  // identifiers stay without it, so they are the same on every watch.
  const std::string addition = hprf::activeWatchSupports(kWheelchairCapability) ? kWheelchairUserAddition : "";
  ps::PSSpecifierArray rows;
  // Rows come out in the order of these calls, so a switch falls under the group made just before
  // it. An empty footer is left off the group.
  auto group = [&](const std::string& identifier, const std::string& footer) {
    auto made = ps::PSSpecifier::emptyGroupSpecifier();
    made->setIdentifier(identifier);
    if (!footer.empty()) made->setProperty(ps::PSFooterTextGroupKey, Value(footer));
    rows.push_back(made);
  };
  // The watch's switches, on until set, read and written by the host; the pane only counts
  // the changes (setPreferenceValue).
  auto toggle = [&](const std::string& identifier, const std::string& name, const std::string& key) {
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(name, self, "", "", "", ps::PSSwitchCell);
    row->setIdentifier(identifier);
    ps::PSBindSyncedSetting(*row, ps::SyncedSetting<bool>{kActivityDomain, key, true});
    rows.push_back(row);
  };
  std::string standFooter = text("STAND_REMINDERS_ENABLED_FOOTER" + addition);
  // Only the first placeholder is filled, and a translation without one is used as it is.
  if (auto at = standFooter.find("%@"); at != std::string::npos) standFooter.replace(at, 2, "50");
  group("STAND_REMINDERS_ENABLED_FOOTER", standFooter);
  toggle("STAND_REMINDERS_ENABLED_LABEL", text("STAND_REMINDERS_ENABLED_LABEL" + addition), "EnableStandReminders");
  group("PROGRESS_UPDATES_GROUP_ID", text("PROGRESS_UPDATES_FOOTER"));
  // The class name has to match the one registered in PlatformBundleMain, letter for letter.
  auto progress = ps::PSSpecifier::preferenceSpecifierNamed(text("PROGRESS_UPDATES_LABEL"), self, "", "",
                                                            "HPRFHealthAppsProgressUpdatesSettingsController",
                                                            ps::PSLinkListCell);
  progress->setIdentifier("PROGRESS_UPDATES_ID");
  // Reads the stored value on each call and captures nothing, so the row can show a choice made on
  // the other page without being rebuilt.
  progress->setGetter(
      [](const ps::PSSpecifier&) { return Value(HPRFHealthAppsProgressUpdatesSettingsController::progressUpdateFrequency()); });
  rows.push_back(progress);
  group("GOAL_COMPLETIONS_ENABLED_FOOTER", text("GOAL_COMPLETIONS_ENABLED_FOOTER"));
  toggle("GOAL_COMPLETIONS_ENABLED_LABEL", text("GOAL_COMPLETIONS_ENABLED_LABEL"), "EnableGoalCompletions");
  toggle("ACHIEVEMENTS_ENABLED_LABEL", text("ACHIEVEMENTS_ENABLED_LABEL"), "EnableAchievements");
  group("WEEKLY_SUMMARY_ENABLED_FOOTER", text("WEEKLY_SUMMARY_ENABLED_FOOTER"));
  toggle("WEEKLY_SUMMARY_ENABLED_LABEL", text("WEEKLY_SUMMARY_ENABLED_LABEL"), "EnableWeeklySummary");
  return rows;
}

}  // namespace apotreva

// C linkage keeps the symbol's name unmangled, so it can be looked up by name. The factory
// returned is the main pane's; the choice page is only registered, for the link row to find.
extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  registry->registerClass<apotreva::HPRFHealthAppsProgressUpdatesSettingsController, platform::ui::UIViewController>(
      "HPRFHealthAppsProgressUpdatesSettingsController");
  return &registry->registerClass<apotreva::HPRFApotrevaController, platform::ui::UIViewController>("HPRFApotrevaController");
}
