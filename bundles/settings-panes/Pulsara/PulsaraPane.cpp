/*
 * Builds a settings list with one row and the choice list behind it, which picks a heart rate
 * threshold or turns detection off. The state is two stored values, a flag and a minimum, and the
 * static helpers read them anew on each call, so the row, footers and tick all derive from the
 * same store. A choice travels the other way: valuesFor() turns the tapped row's identifier into
 * values for both keys.
 */
#include "bundles/settings-panes/Pulsara/PulsaraPane.h"

#include "platform/bundle/ClassRegistry.h"
#include "platform/health/FIWorkoutSettings.h"

namespace pulsara {

namespace ps = platform::settings;
using platform::Value;

namespace {

constexpr const char* kGroupID = "HEART_NOTIFICATION_STATIONARY_DISCORDANCE_GROUP_ID";
constexpr const char* kRowID = "HEART_NOTIFICATION_STATIONARY_DISCORDANCE_ID";
// options(), tickedIdentifier() and valuesFor() all build identifiers from this prefix, such as
// ID_BPM_130, and must agree for a tick or a tap to find its row.
constexpr const char* kRatePrefix = "ID_BPM_";

hprf::Domain heartRateDomain() {
  return hprf::Domain(kZLHeartRateNotificationsPreferencesDomain, hprf::Domain::Kind::Phone);
}

}  // namespace

std::string text(const std::string& key) { return hprf::bundleText(kBundleIdentifier, key, "Pulsara-Ostrel"); }

std::string _LocalizedHeartRateString(std::int64_t bpm) { return std::to_string(bpm) + " " + text("HEART_RATE_UNIT"); }

bool HPRFHeartRateStationaryDiscordanceController::isHeartRateEnabled() {
  return platform::health::FIHeartRateMeasurementEnabled();
}

// A flag that was never stored counts as off.
bool HPRFHeartRateStationaryDiscordanceController::_isStationaryDiscordanceDetectionEnabled() {
  return heartRateDomain().boolean(kZLHeartRateKeyEnableStationaryDiscordanceDetection).value_or(false);
}

// Gives 120 when nothing is stored. A stored value is not held to the offered rates, so 125 comes
// back as 125.
std::int64_t HPRFHeartRateStationaryDiscordanceController::_minimumHeartRate() {
  return heartRateDomain().integer(kZLHeartRateKeyStationaryDiscordanceMinimumBPM).value_or(kDefaultMinimumBPM);
}

// Both the rows and the values they store come from this list, so a rate added here is offered and
// accepted alike. It is built once, which keeps the returned reference valid.
const std::vector<std::int64_t>& HPRFHeartRateStationaryDiscordanceController::_allHeartRateOptions() {
  static const std::vector<std::int64_t> options{100, 110, 120, 130, 140, 150};
  return options;
}

std::string HPRFHeartRateStationaryDiscordanceController::minimumHeartRateString() {
  if (_isStationaryDiscordanceDetectionEnabled() && isHeartRateEnabled()) return _LocalizedHeartRateString(_minimumHeartRate());
  return text("HEART_NOTIFICATION_STATIONARY_DISCORDANCE_OFF");
}

std::string HPRFHeartRateStationaryDiscordanceController::footerText() {
  // Measurement is checked first because its being off outweighs the stored flag: the reader gets
  // the off text, a blank line and the reason.
  if (!isHeartRateEnabled()) {
    return text("HEART_NOTIFICATION_STATIONARY_DISCORDANCE_FOOTER_OFF") + "\n\n" +
           text("HEART_NOTIFICATION_STATIONARY_DISCORDANCE_FOOTER_DISABLED");
  }
  if (_isStationaryDiscordanceDetectionEnabled()) {
    std::string format = text("HEART_NOTIFICATION_STATIONARY_DISCORDANCE_FOOTER");
    // Only the first placeholder is filled, and a text without one passes unchanged. Both switches
    // are known to be on here, so the inserted string is a rate such as 130 BPM, not the off text.
    if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, minimumHeartRateString());
    return format;
  }
  return text("HEART_NOTIFICATION_STATIONARY_DISCORDANCE_FOOTER_OFF");
}

HPRFHeartRateStationaryDiscordanceController::HPRFHeartRateStationaryDiscordanceController()
    : ChoiceController(heartRateDomain(), "MINIMUM_HEART_RATE_GROUP_ID") {
  setTitle(text("PANE_TITLE_STATIONARY_DISCORDANCE"));
}

std::vector<hprf::ChoiceController::Option> HPRFHeartRateStationaryDiscordanceController::options() {
  std::vector<Option> out{{"OFF", text("HEART_NOTIFICATION_STATIONARY_DISCORDANCE_OFF")}};
  for (std::int64_t bpm : _allHeartRateOptions()) out.push_back({kRatePrefix + std::to_string(bpm), _LocalizedHeartRateString(bpm)});
  return out;
}

// Goes by the stored flag alone, so the tick can stand on a rate while minimumHeartRateString()
// says off because measurement is off.
std::string HPRFHeartRateStationaryDiscordanceController::tickedIdentifier() {
  // A stored minimum that is none of the options ticks no row.
  return _isStationaryDiscordanceDetectionEnabled() ? kRatePrefix + std::to_string(_minimumHeartRate()) : "OFF";
}

std::vector<std::pair<std::string, Value>> HPRFHeartRateStationaryDiscordanceController::valuesFor(
    const std::string& identifier) {
  if (identifier == "OFF") {
    // The null value clears the stored minimum, so a flag turned on later without a rate falls
    // back to 120.
    return {{kZLHeartRateKeyEnableStationaryDiscordanceDetection, Value(false)},
            {kZLHeartRateKeyStationaryDiscordanceMinimumBPM, Value()}};
  }
  for (std::int64_t bpm : _allHeartRateOptions()) {
    if (identifier == kRatePrefix + std::to_string(bpm)) {
      return {{kZLHeartRateKeyEnableStationaryDiscordanceDetection, Value(true)},
              {kZLHeartRateKeyStationaryDiscordanceMinimumBPM, Value(bpm)}};
    }
  }
  // An identifier that matches no offered rate yields no values at all.
  return {};
}

ps::PSSpecifierArray HPRFPulsaraController::loadSpecifiers() {
  using Choice = HPRFHeartRateStationaryDiscordanceController;
  auto self = std::dynamic_pointer_cast<HPRFPulsaraController>(shared_from_this());
  auto group = ps::PSSpecifier::groupSpecifierWithName(text("HEART_NOTIFICATION_SECTION_TITLE"));
  group->setIdentifier(kGroupID);
  group->setProperty(ps::PSFooterTextGroupKey, Value(Choice::footerText()));
  // The detail class is given by name and must match the name registered in PlatformBundleMain.
  auto row = ps::PSSpecifier::preferenceSpecifierNamed(text("HEART_NOTIFICATION_STATIONARY_DISCORDANCE_LABEL"), self, "",
                                                       "", "HPRFHeartRateStationaryDiscordanceController",
                                                       ps::PSLinkListCell);
  row->setIdentifier(kRowID);
  // The getter computes the text whenever it is asked, whereas the footer and the enabled state
  // are fixed when set and need viewWillAppear() to renew them.
  row->setGetter([](const ps::PSSpecifier&) { return Value(Choice::minimumHeartRateString()); });
  row->setProperty(ps::PSEnabledKey, Value(Choice::isHeartRateEnabled()));
  return {group, row};
}

// Coming back from the choice list does not by itself rebuild the specifiers, so the footer and
// enabled state are worked out again here and each specifier is reloaded to show them.
void HPRFPulsaraController::viewWillAppear(bool animated) {
  PSListController::viewWillAppear(animated);
  using Choice = HPRFHeartRateStationaryDiscordanceController;
  if (auto group = specifierForID(kGroupID)) {
    group->setProperty(ps::PSFooterTextGroupKey, Value(Choice::footerText()));
    reloadSpecifier(group);
  }
  if (auto row = specifierForID(kRowID)) {
    row->setProperty(ps::PSEnabledKey, Value(Choice::isHeartRateEnabled()));
    reloadSpecifier(row);
  }
}

}  // namespace pulsara

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  registry->registerClass<pulsara::HPRFHeartRateStationaryDiscordanceController, platform::ui::UIViewController>(
      "HPRFHeartRateStationaryDiscordanceController");
  // Both classes are registered, but the returned factory is the list's, which makes it the
  // controller the bundle opens with.
  return &registry->registerClass<pulsara::HPRFPulsaraController, platform::ui::UIViewController>("HPRFPulsaraController");
}
