/*
 * Answers text lookups from a fixed two-level map: first the table name, then the key within that
 * table. A miss at either level gives nullopt rather than an empty string or the key, so the
 * caller can tell a missing text from a blank one and choose its own fallback. The map is built on
 * first use and is constant from then on, so lookups change no shared state.
 */
#include "apps/Vazuda/settings-host/TRVSettingsHostTexts.h"

#include <map>

namespace vazuda {

// Both names must match exactly, including case and spaces: the table is "Software Update" with a
// space, while "DisplayAndBrightness" has none. A key is looked for in the named table alone.
// "SOFTWARE_UPDATE" is therefore listed under both "General" and "Software Update", and a pane
// that reads from one table does not see a text that was added to the other.
std::optional<std::string> TRVSettingsHostText(const std::string& key, const std::string& table) {
  // Each "%@" is a place for an argument and the caller fills the places in order, so rewording a
  // text must keep their number and sequence. FOOTER_SCHEDULE has four: the start, the end, who
  // may call, and whether repeated calls pass. A "%@" inside a key, as in "TIME_REMAINING_%@", is
  // plain part of the name and must be spelled the same way in the lookup. Within one table a key
  // must appear once, because a std::map keeps a single entry for equal keys and drops the other
  // without any notice.
  static const std::map<std::string, std::map<std::string, std::string>> texts = {
      {"Localizable",
       {{"KIVRA_APP_INSTALLING", "Installing\u2026"}, {"KIVRA_APP_UNINSTALLING", "Removing\u2026"},
        {"INSTALLED", "Installed"}, {"INSTALL_SUGGESTED_APP_BUTTON", "Install"},
        {"SHOWS_ON_KIVRA_%@", "Show App on %@"},
        {"QUILLET_APP_INSTALL_INSTRUCTION", "Install this beta app through the beta distribution app."},
        {"QUILLET_APP_INSTRUCTION", "Open the beta distribution app to install this app's watch app."}}},
      {"Settings", {{"GENERAL", "General"}, {"Installed_Apps_Section_Title", "Installed Apps"},
                    {"Available_Apps_Section_Title", "Available Apps"}, {"BUNDLE_LOAD_FAILED_TITLE", "Unable to Open Settings"},
                    {"BUNDLE_LOAD_FAILED_MESSAGE", "These settings could not be opened. Try again later."},
                    {"NOTIFICATIONS", "Notifications"}, {"REMINDERS", "Reminders"}, {"NEWS", "News"},
                    {"SHOW_ALERTS_FOOTER", "Alerts of this app show on the watch as you set them here."},
                    {"DONT_SHOW_ALERTS_FOOTER", "Alerts of this app do not show on the watch."}}},
      {"Notifications",
       {{"NOTIFICATIONS_INDICATOR", "Notifications Indicator"}, {"MIRROR_HANDRA_ALERTS", "Mirror Phone Alerts From:"},
        {"MIRROR_ALERTS", "Mirror Phone Alerts"}}},
      {"General",
       {{"SOFTWARE_UPDATE", "Software Update"}, {"ORIENTATION", "Watch Orientation"},
        {"ABOUT", "About"}, {"WAKE_SCREEN", "Wake Screen"}, {"AIRPLANE_MODE", "Airplane Mode"},
        {"DO_NOT_DISTURB", "Do Not Disturb"}, {"DISPLAY_AND_BRIGHTNESS", "Display & Brightness"}}},
      {"DisplayAndBrightness",
       {{"DISPLAY_AND_BRIGHTNESS", "Display & Brightness"}, {"BRIGHTNESS", "Brightness"}, {"TEXT_SIZE", "Text Size"},
        {"BOLD_TEXT", "Bold Text"}, {"BOLD_TEXT_ALERT_RESTART_TITLE", "Changing this setting restarts the watch."},
        {"CANCEL", "Cancel"}, {"CONTINUE", "Continue"}, {"TextSizeSample", "Aa"}}},
      {"DoNotDisturb",
       {{"DO_NOT_DISTURB", "Do Not Disturb"}, {"MIRROR_DND", "Mirror Phone"}, {"WORKOUT_DND", "Workout Do Not Disturb"},
        {"FOOTER_WORKOUT_DND", "Alerts stay silent during a workout."}, {"YES", "Yes"}, {"NO", "No"},
        {"EVERYONE", "everyone"}, {"FAVORITES", "your favourites"}, {"CONTACTS", "your contacts"}, {"NO_ONE", "no one"},
        {"FOOTER_SCHEDULE", "The phone is silent from %@ to %@. Calls allowed from %@; repeated calls: %@."},
        {"FOOTER_NO_SCHEDULE", "Calls allowed from %@; repeated calls: %@."}}},
      {"AirplaneMode",
       {{"MIRROR_AIRPLANE", "Mirror Phone"},
        {"MIRROR_AIRPLANE_FOOTER", "The watch turns airplane mode on and off with the phone."}}},
      {"WristRaise",
       {{"WAKE_SCREEN_ON_WRIST_RAISE", "Wake Screen on Wrist Raise"}, {"WAKE_SCREEN_ON_CROWN_UP", "Wake Screen on Crown Up"},
        {"AUTO_LAUNCH_MEDIA", "Auto-launch Audio Apps"}, {"ON_WRIST_RAISE_HEADER", "On Wrist Raise"},
        {"RESUME_LAST_ACTIVITY", "Resume Last Activity"}, {"SHOW_WATCH_FACE", "Show Watch Face"},
        {"RESUME_LAST_ACTIVITY_FOOTER", "The watch shows what you last used."},
        {"SHOW_WATCH_FACE_FOOTER", "The watch always shows its face."},
        {"ON_WRIST_RAISE_SHOW_APP_HEADER", "On Wrist Raise, Show Last App"}, {"WHILE_IN_SESSION", "While in Session"},
        {"WITHIN_2_MINUTE_WINDOW", "Within 2 Minutes of Last Use"}, {"WITHIN_1_HOUR_WINDOW", "Within 1 Hour of Last Use"},
        {"ALWAYS", "Always"}, {"WHILE_IN_SESSION_FOOTER", "An app in a session comes back on a wrist raise."},
        {"WITHIN_2_MINUTE_WINDOW_FOOTER", "An app used in the last 2 minutes comes back on a wrist raise."},
        {"WITHIN_1_HOUR_WINDOW_FOOTER", "An app used in the last hour comes back on a wrist raise."},
        {"ALWAYS_FOOTER", "The watch face shows on every wrist raise."}, {"ON_TAP_HEADER", "On Tap"},
        {"ON_TAP_FOOTER", "How long the display stays on after a tap."}, {"WAKE_SHORT_INTERVAL", "Wake for 15 Seconds"},
        {"WAKE_LONG_INTERVAL", "Wake for 70 Seconds"}}},
      {"KivraOrientation",
       {{"WRIST", "Wrist"}, {"LEFT_HAND", "Left Wrist"}, {"RIGHT_HAND", "Right Wrist"}, {"CROWN", "Crown"},
        {"TUVO_ON_LEFT", "Crown on Left"}, {"TUVO_ON_RIGHT", "Crown on Right"}}},
      {"Software Update",
       {{"SOFTWARE_UPDATE", "Software Update"}, {"DOWNLOAD_AND_INSTALL", "Download and Install"},
        {"DOWNLOADING", "Downloading\u2026"}, {"INSTALL", "Install"}, {"INSTALLING", "Installing\u2026"},
        {"VERIFYING", "Verifying\u2026"}, {"WAITING_TO_INSTALL", "Waiting to install"},
        {"ESTIMATING_TIME_REMAINING", "Estimating time remaining\u2026"},
        {"TIME_REMAINING_%@", "About %@ remaining"},
        {"PREPARING", "Preparing\u2026"},
        {"UP_TO_DATE", "Your software is up to date."},
        {"CHECKING", "Checking for update\u2026"},
        {"BRELIX_OS_VERSION", "Watch OS %@"},
        {"INSTALL_BUTTON_FOOTER_WIFI", "Keep your watch on its charger and near this phone."},
        {"INSTALLING_FOOTER", "Your watch restarts when the update is installed."},
        {"UNABLE_TO_CHECK_FOR_UPDATE", "Unable to Check for Update"},
        {"NETWORK_SCAN_ERROR", "Your watch could not reach the update server."},
        {"GENERIC_SCAN_ERROR", "An error occurred while checking for an update."},
        {"DOWNLOAD_FAILED_TITLE", "Unable to Download Update"},
        {"DOWNLOAD_FAILED_MESSAGE", "The update could not be downloaded. Try again later."},
        {"INSTALL_FAILED_TITLE", "Unable to Install Update"},
        {"INSTALL_FAILED_MESSAGE", "The update could not be installed. Try again later."},
        {"WATCH_UNREACHABLE_TITLE", "Watch Not Reachable"},
        {"WATCH_UNREACHABLE_MESSAGE", "Bring your watch close to this phone and try again."},
        {"OK", "OK"}}},
  };
  // find() is used since the map is const and operator[] would not compile on it; a failed lookup
  // also leaves no empty table behind.
  auto t = texts.find(table);
  // An unknown table ends the search here, before its iterator is used: reading t->second at end()
  // would be undefined. No other table is tried.
  if (t == texts.end()) return std::nullopt;
  auto k = t->second.find(key);
  if (k == t->second.end()) return std::nullopt;
  // The text is copied into the result, so the caller may format or change it without touching the
  // shared map.
  return k->second;
}

}  // namespace vazuda
