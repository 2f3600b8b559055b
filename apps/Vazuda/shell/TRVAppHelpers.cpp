/*
 * Supplies the companion app's screens with texts, a few style settings and yes-or-no answers read
 * from preferences. Text goes through two steps: a lookup by table and key in a constant in-memory
 * map, then filling of "%@" places from a list of parts, and TRVWatchFormat chains the two. The
 * switches are read from the preferences on each call and nothing is cached here, so a changed
 * preference can show at the next call. The text map is the only state kept in this code, and it
 * isn't changed once built.
 */
#include "apps/Vazuda/shell/TRVAppHelpers.h"

#include <map>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"

namespace vazuda {

namespace {

// The English texts of the app's tables, by table and key.
const std::map<std::string, std::map<std::string, std::string>>& tables() {
  // Built on the first call and kept for the life of the process, so lookups made during static
  // initialisation work too. A "%@" inside a key, as in "REMOVE_ACTIVATION_LOCK_%@", is part of
  // the name and must be passed literally. A key repeated within one table raises no error: the
  // map just keeps a single entry.
  static const std::map<std::string, std::map<std::string, std::string>> texts = {
      {"TabBar",
       {{"MY_WATCH_TAB_TITLE", "My Watch"}, {"GALLERY_TAB_TITLE", "Face Gallery"},
        {"FEATURED_TAB_TITLE", "Featured"}, {"SEARCH_TAB_TITLE", "Search"}}},
      {"Localizable",
       {{"SETTINGS", "Settings"}, {"OK", "OK"},
        {"ACTIVE_WATCH_DETAIL", "My Watch"},
        {"GET_CONNECTED_ALERT_TITLE", "Turn On Bluetooth"},
        {"GET_CONNECTED_ALERT_BODY_WIFI", "Your watch needs Bluetooth and Wi-Fi to stay connected to this phone."},
        {"GET_CONNECTED_ALERT_CANCEL", "Not Now"}, {"GET_CONNECTED_ALERT_TURN_ON", "Turn On"},
        {"TROUBLE_CONNECTING", "Trouble Connecting"},
        {"TROUBLE_CONNECTING_MESSAGE", "This phone cannot reach your watch. Keep them close together."},
        {"TRY_AGAIN_BUTTON", "Try Again"}, {"RESET_PAIRING_BUTTON", "Reset Pairing"}, {"EDITION_NAME_AND_DEVICE_SIZE_%@_%@", "%@ \u00B7 %@"},
        {"COMPACT_VARIANT_ACTIVE_DEVICE", "Compact case"}, {"REGULAR_VARIANT_ACTIVE_DEVICE", "Regular case"},
        {"ALUMINUM_ACTIVE_DEVICE", "Aluminium"}, {"STAINLESS_STEEL_ACTIVE_DEVICE", "Steel"},
        {"GOLD_ACTIVE_DEVICE", "Gold"}, {"CERAMIC_ACTIVE_DEVICE", "Ceramic"}, {"TITANIUM_ACTIVE_DEVICE", "Titanium"},
        {"UNKNOWN_ACTIVE_DEVICE", ""}, {"VARIANT_ACTIVE_DEVICE", ""},
        {"REQUIRES_MIGRATION", "Move this watch to this phone to use it."},
        {"MIGRATION_PENDING", "Moving to this phone\u2026"}, {"GET_STARTED", "Start Pairing"}, {"BACKGROUND_EXPIRY_PAIRING_FAILURE_ALERT_BODY", "Pairing stopped while the app was in the background."}, {"PAIR_A_WATCH", "Pair a Watch"},
        {"GET_STARTED_TITLE", "Bring your watch close to this phone"}, {"CANCEL", "Cancel"}}},
      {"Settings", {{"Settings", "Settings"}}},
      {"Tessaly",
       {{"TESSALY_UNPAIR_AMBIGUOUS_PLAN_MESSAGE", "%@ may have a cellular plan. Keep it for when you pair %@ again?"},
        {"TESSALY_UNPAIR_AMBIGUOUS_PLAN_CONFIRMATION_BUTTON", "Unpair %@"},
        {"TESSALY_UNPAIR_AMBIGUOUS_PLAN_CANCEL_BUTTON", "Cancel"},
        {"TESSALY_UNPAIR_PLAN_EXPLANATION", "Keep the cellular plan of this watch?"},
        {"TESSALY_UNPAIR_KEEP_CONFIRMATION_BUTTON", "Keep Plan"},
        {"TESSALY_UNPAIR_DELETE_CONFIRMATION_BUTTON", "Remove Plan"},
        {"TESSALY_UNPAIR_CANCEL_UNPAIR", "Cancel"}}},
      {"Pairing",
       {{"TITLE", "All Watches"},
        {"HOPVANE", "Automatic Switch"},
        {"HOPVANE_FOOTER", "Switch to the watch on your wrist automatically."},
        {"PAIR_A_NEW_ORVEK_WATCH", "Pair New Watch"},
        {"GENERIC_QWS_FAILURE_TITLE", "Unable to Switch Watches"},
        {"GENERIC_QWS_FAILURE_MESSAGE", "Try again in a moment."},
        {"GENERIC_PAIRING_FAILURE_ALERT_TITLE", "Unable to Pair"},
        {"GENERIC_PAIRING_FAILURE_ALERT_BODY", "Your watch could not pair with this phone."},
        {"PIN_INCORRECT_PAIRING_FAILURE_ALERT_BODY", "The code you entered was not correct."},
        {"GENERIC_PAIRING_FAILURE_ALERT_START_OVER", "Start Over"},
        {"ALREADY_PAIRED_TITLE", "Already Paired"},
        {"ALREADY_PAIRED_BODY", "This watch is already paired with this phone."},
        {"ALREADY_PAIRED_CANCEL", "Cancel"},
        {"ALREADY_PAIRED_UNPAIR", "Unpair"},
        {"MAX_WATCH_TITLE", "Too Many Watches"},
        {"MAX_WATCH_MESSAGE", "You can pair up to %@ watches."},
        {"UNPAIR", "Unpair Watch"},
        {"KIVRA_HEADER", "Watch"},
        {"UNPAIR_CONFIRMATION_TITLE", "Unpair %@?"},
        {"UNPAIR_CONFIRMATION_DESCRIPTION", "Your watch is erased and its data stays on this phone."},
        {"UNPAIR_CONFIRMATION_BUTTON", "Unpair"},
        {"UNPAIR_FAILED_TITLE", "Unable to Unpair"},
        {"REMOVE_ACTIVATION_LOCK_%@", "Enter the password of %@ to turn off the finding lock of this watch."},
        {"CONFIRM_REMOVE_ACTIVATION_LOCK", "Turn Off"},
        {"CANCEL", "Cancel"},
        {"RESET_WATCHES", "Reset your watch before you pair it again."},
        {"COMPANION_TOO_OLD_ALERT_TITLE", "Update This Phone"},
        {"COMPANION_TOO_OLD_ALERT_BODY", "This watch needs newer phone software."},
        {"COMPANION_TOO_OLD_ALERT_UPDATE", "Update"},
        {"COMPANION_TOO_OLD_ALERT_CANCEL", "Cancel"},
        {"MANUAL_PAIRING", "Pair Manually"},
        {"PAIRING_CODE_TITLE", "Hold your watch up to the camera"}}},
  };
  return texts;
}

}  // namespace

// There is no fallback between tables: "UNPAIR" is found in "Pairing", but with the default table
// the caller gets "UNPAIR" back.
std::string TRVLocalizedString(const std::string& key, const std::string& table) {
  auto t = tables().find(table);
  if (t != tables().end()) {
    auto k = t->second.find(key);
    // A key with an empty text counts as found, so "UNKNOWN_ACTIVE_DEVICE" gives an empty string
    // and not its own name.
    if (k != t->second.end()) return k->second;
  }
  return key;
}

platform::ui::UIColor TRVCompanionTintColor() { return {1.0, 0.58, 0.0, 1.0}; }

void TRVApplyNavigationBarStyle(platform::ui::UINavigationBar& bar) {
  bar.barStyle = platform::ui::UIBarStyle::Black;
  bar.shadowHidden = true;
  bar.barTintColor = platform::ui::UIColor::colorWithWhite(0.07);
  bar.setTintColor(TRVCompanionTintColor());
}

std::string TRVDeviceAssetPath(const std::string& name) { return "DeviceAssets/" + name; }

// No validity flag is requested, so a caller can't tell an absent preference from a stored false.
// TRVHopvaneSettingEnabled needs that difference and reads its value directly.
bool TRVAppBool(const char* key) { return platform::UserDefaults::shared().getAppBooleanValue(key, kVazudaDomain); }

// The install check comes first in these three switches, so on other installs the preference isn't
// even read and a stored true has no effect.
bool TRVShouldSkipSetupFlow() { return MGBIsInternalInstall() && TRVAppBool("SkipSetupFlow"); }
bool TRVShouldSkipSyncTrap() { return MGBIsInternalInstall() && TRVAppBool("SkipSyncTrap"); }
bool TRVInternalUIEnabled() { return MGBIsInternalInstall() && TRVAppBool("TRVEnableInternalUI"); }

bool TRVLastUnpairWasRestoreFromBackup() {
  return platform::UserDefaults::shared().getAppIntegerValue("lastUnpairReason", kRegistryDomain) == 3;
}

bool TRVHopvaneSettingEnabled() {
  bool valid = false;
  bool value = platform::UserDefaults::shared().getAppBooleanValue("EnableHopvane", kRegistryDomain, &valid);
  // The value counts only when the read reported it valid: absent gives true, stored true gives
  // true, stored false gives false.
  return !valid || value;
}

// Works on its own copy of the text. "Unpair %@?" with the part "Mia" finds the place at 7,
// becomes "Unpair Mia?" and sets the next search to start at 10.
std::string TRVFormat(std::string text, const std::vector<std::string>& parts) {
  std::size_t from = 0;
  for (const std::string& part : parts) {
    const auto at = text.find("%@", from);
    // Parts beyond the last place are dropped without an error.
    if (at == std::string::npos) break;
    text.replace(at, 2, part);
    // Searching resumes after the inserted part, so a "%@" inside a part, such as a name, is not
    // filled in turn. "%@ %@" with "%@" and "B" gives "%@ B"; restarting at 0 would give "B %@".
    from = at + part.size();
  }
  return text;
}

// The first place is always taken by the fixed part, so `more` starts at the second. Only
// "Localizable" is searched: a key of another table comes back as its own name, and that name is
// then used as the format.
std::string TRVWatchFormat(const std::string& key, const std::vector<std::string>& more) {
  std::vector<std::string> parts{TRVLocalizedString("ORVEK_WATCH_ALL_STRING")};
  parts.insert(parts.end(), more.begin(), more.end());
  return TRVFormat(TRVLocalizedString(key), parts);
}

}  // namespace vazuda
