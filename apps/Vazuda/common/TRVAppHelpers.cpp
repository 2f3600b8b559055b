/*
 * Supplies the app's pages with English texts, images, styled labels and buttons, setting switches
 * and outgoing links. Texts come from built-in tables through TRVLocalizedString(), and
 * TRVFormat() fills their "%@" places. The overlay and tab images are taken from an asset where
 * one is found and are otherwise drawn with cairo, between a begin and an end call on the current
 * image context that must stay paired. What lasts between calls is kept in function-local statics,
 * filled at first use, and in the UserDefaults settings.
 */
#include "apps/Vazuda/common/TRVAppHelpers.h"

#include <cairo.h>

#include <cctype>
#include <cmath>
#include <map>
#include <optional>

#include "apps/Vazuda/common/TRVSettingsHostTexts.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Views.h"

namespace vazuda {

namespace {

// The English texts of the app's tables, by table and key.
const std::map<std::string, std::map<std::string, std::string>>& tables() {
  // Built once, at the first lookup, and handed out by reference. The same key may stand in
  // several tables with different texts: "TITLE" is "Account" in "OrvekID" and "All Watches" in
  // "Pairing". Within one table std::map keeps the first of two equal keys, so a second entry for
  // a key would have no effect. A "%@" in a text is a place for TRVFormat(), and the order of the
  // places is the order of the parts its caller passes.
  static const std::map<std::string, std::map<std::string, std::string>> texts = {
      {"TabBar",
       {{"MY_WATCH_TAB_TITLE", "My Watch"}, {"GALLERY_TAB_TITLE", "Face Gallery"},
        {"FEATURED_TAB_TITLE", "Featured"}, {"SEARCH_TAB_TITLE", "Search"}}},
      {"Localizable",
       {{"SETTINGS", "Settings"}, {"OK", "OK"},
        {"RESET_WATCHES", "Reset Your Watch"},
        {"RESET_WATCHES_DETAIL",
         "This phone was restored from a backup. Reset your watch before you pair it again; set-up goes on "
         "as soon as the watch is near and ready to pair."},
        {"CONTINUE_SETUP", "Continue Set-Up"},
        {"NEWER_COMPANION_NEEDED_TITLE", "This watch needs a newer phone to set up."},
        {"SWITCHING_AND_UPDATES_WARNING_TITLE", "Watch Update Under Way"},
        {"SWITCHING_AND_UPDATES_WARNING_BODY", "Switching watches now can interrupt the update. Keep the updating watch close to this phone until it finishes."},
        {"ACTIVE_WATCH_DETAIL", "My Watch"},
        {"PAIR_A_NEW_ORVEK_WATCH", "Pair New Watch"},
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
        {"MIGRATION_PENDING", "Moving to this phone\u2026"}, {"GET_STARTED", "Start Pairing"}, {"LEARN_MORE", "Learn More"}, {"VeskOvariVazudaSettings", "Cards & Payment"}, {"VeskOvariVazudaSettings_NoMarnis", "Cards"}, {"MIGRATION_START", "Move a Watch to This Phone"}, {"MIGRATION_START_NEW_PAIRING", "Pair a New Watch"}, {"BACKGROUND_EXPIRY_PAIRING_FAILURE_ALERT_BODY", "Pairing stopped while the app was in the background."}, {"PAIR_A_WATCH", "Pair a Watch"},
        {"GET_STARTED_TITLE", "Bring your watch close to this phone"}, {"CANCEL", "Cancel"},
        {"WELCOME_MORNING", "Good Morning"}, {"WELCOME_DAY", "Good Afternoon"}, {"WELCOME_NIGHT", "Good Evening"},
        {"READY_TO_START", "Bring your watch close to this phone to pair it."},
        {"WAITING_FOR_ZR", "Getting ready to pair\u2026"}, {"YES_START", "Start Pairing"},
        {"SUBMIT_TRAKLE", "Report a Problem"},
        {"PAIRING_GET_CONNECTED_ALERT_TITLE", "Connect to the Internet"},
        {"PAIRING_GET_CONNECTED_ALERT_DETAIL_WIFI", "Pairing needs a network connection. Join a Wi-Fi network and try again."},
        {"PAIRING_GET_CONNECTED_ALERT_DETAIL_WLAN", "Pairing needs a network connection. Join a WLAN network and try again."},
        {"GENERIC_PAIRING_FAILURE_ALERT_TITLE", "Unable to Pair"},
        {"GENERIC_PAIRING_FAILURE_ALERT_START_OVER", "Start Over"},
        // The device's own name, filled into every text that names it.
        {"ORVEK_WATCH_ALL_STRING", "Watch"},
        {"BACK", "Back"},
        {"CANCEL_SETUP_FLOW", "Cancel"},
        {"SCAN_INSTRUCTIONS", "Hold your watch up to the camera"},
        {"SCAN_INSTRUCTIONS_DETAIL", "Position the pattern on your watch in the middle of the frame."},
        {"SCAN_INSTRUCTIONS_HOLD_STEADY",
         "Hold your phone steady over one watch only, a little farther from it and out of bright light, with the pattern in the middle of the frame."},
        {"PAIR_MANUALLY_%@", "Pair %@ Manually"},
        {"RESET_GUIDREL_TITLE", "Start Over?"},
        {"WATCH_UNREACHABLE_TITLE_%@", "%@ Not Reachable"},
        {"WATCH_UNREACHABLE_MESSAGE_%@", "Bring your %@ close to this phone and start over."},
        {"SETUP_SYNCING", "Your watch is syncing with this phone."},
        {"SETUP_READY", "Your watch is ready."},
        {"SETUP_APPS_STILL_COMING", "Some apps are still on their way to your watch. You can continue: they arrive on their own."},
        {"SETUP_SYNC_PROGRESS_%@", "Synced %@ percent"},
        {"SYNC_DISK_FULL_TITLE", "Not Enough Storage"},
        {"SYNC_DISK_FULL_MESSAGE_%@", "This phone's storage is full, so your %@ could not finish syncing. Free some space on this phone; the sync finishes the next time it runs."},
        {"SYNC_DISK_FULL_OK", "OK"},
        {"SYNC_FAILED_TITLE", "Some Items Didn't Sync"},
        {"SYNC_FAILED_MESSAGE_%@_%@", "These could not finish syncing to your %@:\n%@"},
        {"SYNC_FAILED_SERVICE_%@_%@", "%@ (%@)"},
        {"SYNC_SERVICE_com.orvek.pairedsync.quivard", "Contacts"},
        {"SYNC_SERVICE_com.orvek.pairedsync.calendrosync", "Calendars and reminders"},
        {"SYNC_SERVICE_com.orvek.pairedsync.fennild", "Photos"},
        {"SYNC_SERVICE_com.orvek.pairedsync.ovari", "Passes"},
        {"INITIAL_PROPERTY_EXCHANGE_HOLD_DESCRIPTION", "Your watch and this phone are exchanging their settings."},
        {"WELKOR_HEADER_TITLE", "Choose the watches to move to this phone"},
        {"WELKOR_FOOTER_DESCRIPTION", "The watches you choose stop working with the other phone."},
        {"WELKOR_CONTINUE_BUTTON", "Continue"},
        {"WELKOR_WAIT", "Moving Your Watch"},
        {"WELKOR_WAIT_DETAIL", "Keep your watch close to this phone while it moves here."},
        {"RESTORE_BACKUP", "Restore from Backup"},
        {"RESTORE_TITLE", "Choose a Backup"},
        {"RESTORE_INSTRUCTION", "Your watch takes the settings of the watch or backup you choose."},
        {"RESTORE_FAILED", "Restore Failed"},
        {"PAIRING_FAILED_ERR_%@", "The restore could not finish (%@). Choose a backup again."},
        {"RESET_GUIDREL_MESSAGE_%@", "Pairing with this %@ stops and set-up starts again from the beginning."},
        {"RESET_GUIDREL_ACTION", "Start Over"},
        {"CANCEL_RESET_GUIDREL_ACTION", "Cancel"},
        {"SECURE_PAIR_INSTRUCTIONS", "Looking for watches nearby\u2026 Choose yours from the list: its name is shown on its screen."},
        {"DEVICES", "Devices"},
        {"KIVRA_%@_%@", "%@ %@"},
        {"PINKEY_INSTRUCTIONS_%@", "Enter the six-digit code shown on your %@."},
        // Both dashes are the same mark: a typed digit hides its dash, an empty place shows it.
        {"DIGIT_DASH", "\u2013"}, {"EMPTY_DIGIT_DASH", "\u2013"},
        {"WRIST_CHOICE_PAIRING", "Pairing\u2026"},
        {"CHECKING_VERSION", "Checking the watch\u2019s software version\u2026"},
        {"WRIST_CHOICE_UPDATE", "Your watch needs an update."},
        {"UPDATE_YOUR_WATCH_HEADLINE", "Update it now to finish setting it up with this phone."},
        {"UPDATE_SOFTWARE", "Update Software"}, {"SKIP_UPDATE", "Skip Update"},
        {"WRIST_CHOICE_RESTORE", "Your watch is paired."},
        {"WRIST_CHOICE_SET_UP_AS_NEW_%@", "Set Up as New %@"},
        {"WRIST_CHOICE_QUESTION", "Which wrist do you wear your watch on?"},
        {"WRIST_CHOICE_LEFT", "Left Wrist"}, {"WRIST_CHOICE_RIGHT", "Right Wrist"},
        {"UNPAIRING_TITLE", "Unpairing Your Watch"},
        {"UNPAIRING_DETAIL", "Keep your watch close to this phone while it is unpaired."},
        {"UNPAIRING", "Unpairing\u2026"},
        {"FEATURE_TITLE", "Your watch is ready. Try these first:"},
        {"LOCATION_TITLE", "Location Services"},
        {"LOCATION_DETAIL", "Your watch uses the location settings of this phone. Apps can ask to use where you are."},
        {"LOCATION_ACCEPT", "Enable Location Services"},
        {"LOCATION_DECLINE", "Don't Enable"},
        {"WHAT_IS_LOCATION", "About Location and Privacy"},
        {"ABOUT_LOCATION", "About Location Services"},
        {"DIAG_TITLE", "Diagnostics"},
        {"DIAG_DETAIL", "Send daily reports about how your watch works to help improve it. Reports carry no personal content."},
        {"DIAG_ACCEPT", "Automatically Send"},
        {"DIAG_DECLINE", "Don't Send"},
        {"WHAT_IS_DIAGS", "About Diagnostics and Privacy"},
        {"ABOUT_DIAGS", "About Diagnostics"},
        {"DICTATION_TITLE", "Dictation"},
        {"DICTATION_DETAIL", "Speak to your watch to write messages and notes."},
        {"DICTATION_ACCEPT", "Use Dictation"},
        {"DICTATION_DECLINE", "Not Now"},
        {"WHAT_IS_DICTATION", "About Dictation and Privacy"},
        {"ABOUT_DICTATION", "About Dictation"},
        {"VOCCA_TITLE", "Voice Assistant"},
        {"VOCCA_ACCEPT", "Use the Voice Assistant"},
        {"VOCCA_DECLINE", "Not Now"},
        {"ABOUT_VOCCA", "About the Voice Assistant"},
        {"SKWP_TITLE", "Device Finding"},
        {"SKWP_DETAIL", "If your watch is lost, find it on a map and lock it so nobody else can use it."},
        {"SKWP_ACCEPT", "Turn On"},
        {"SKWP_DECLINE", "Not Now"},
        {"UNIFIED_FYI_TITLE", "Shared Settings"},
        {"UNIFIED_FYI_OK", "OK"},
        // The page names the settings the watch shares, by whether the voice assistant speaks
        // the phone's language and whether the watch makes calls of its own.
        {"UNIFIED_FYI_DETAIL-v4_WIFI", "Your watch uses the same location, diagnostics, voice assistant and dictation settings as this phone."},
        {"UNIFIED_FYI_DETAIL_DICTATION_ONLY-v4_WIFI", "Your watch uses the same location, diagnostics and dictation settings as this phone."},
        {"UNIFIED_FYI_DETAIL-v4_WIFI-VD", "Your watch uses the same location, diagnostics, voice assistant, dictation and calling settings as this phone."},
        {"UNIFIED_FYI_DETAIL_DICTATION_ONLY-v4_WIFI-VD", "Your watch uses the same location, diagnostics, dictation and calling settings as this phone."},
        {"PASSCODE_OPTIONS_TITLE", "Create a Passcode"},
        {"PASSCODE_DESCRIPTION_%@", "A passcode keeps %@ locked when you take it off your wrist."},
        {"WHAT_IS_THIS", "What is this?"},
        {"ADD_PASSCODE", "Create a Passcode"},
        {"ADD_LONG_PASSCODE", "Add a Long Passcode"},
        {"DO_NOT_ADD_PASSCODE", "Don't Add Passcode"},
        {"PASSCODE_MORE_OPTIONS", "More Options"},
        {"LONG_PASSCODE_TITLE", "Long Passcode"},
        {"LONG_PASSCODE_DESCRIPTION", "Choose a passcode of more than four digits."},
        {"PASSCODE_CREATING_TITLE", "Create a passcode on your watch."},
        {"UNLOCK_OPTION_TITLE", "Unlock with Your Phone"},
        {"UNLOCK_MANDATORY_BUTTON_TEXT", "Continue"},
        {"UNLOCK_OPTION_TEXT", "Unlocking this phone can unlock your watch while you wear it."},
        {"UNLOCK_OPTION_MANDATORY_TEXT", "Your watch unlocks when you unlock this phone while you wear it."},
        {"UNLOCK_MANDATORY_TEXT", "Your watch unlocks when you unlock this phone while you wear it."},
        {"PASSCODE_CREATING_TEXT_SIMPLE_%@", "Type a four-digit passcode on your %@."},
        {"PASSCODE_CREATING_TEXT_COMPLEX_%@", "Type a passcode of your choice on your %@."},
        {"WHAT_IS_VOCCA", "About the Voice Assistant"},
        {"VOCCA_DETAIL", "Ask the voice assistant on your watch to send messages, set timers and more."},
        {"VOCCA_FYI_NOT_SUPPORTED_TITLE", "Voice Assistant Not Available"},
        {"VOCCA_FYI_NOT_SUPPORTED_BODY", "The voice assistant does not yet speak this phone's language."},
        {"PAYMENT_SETUP_TITLE", "Payment Cards"},
        {"PAYMENT_SET_UP_LATER", "Set Up Later in My Watch"},
        {"PAYMENT_ADD_CARD", "Add %@"},
        {"PAYMENT_CARD", "Payment Card"},
        {"PAYMENT_ADDING_CARD", "Adding %@ to your watch\u2026"},
        {"PAYMENT_CARD_NOT_ADDED", "%@ could not be added. Try again, or set it up later in My Watch."},
        {"SOS_MODE_GETTING_STARTED_TITLE", "Emergency Call"},
        {"SOS_MODE_GETTING_STARTED_DETAIL", "Press and hold the side button to call emergency services. Your emergency contacts are told where you are."},
        {"SOS_MODE_GETTING_STARTED_DETAIL_NO_MEDICAL_CONTACTS", "Press and hold the side button to call emergency services."},
        {"SOS_MODE_GETTING_STARTED_GET_STARTED", "Continue"},
        {"SOS_LEARN_MORE", "Learn More"},
        {"TIVOLEN_TITLE", "Wrist Apps"},
        {"TIVOLEN_DETAIL_TITLE", "Install available apps"},
        {"TIVOLEN_DETAIL", "The apps on this phone that have a watch app can be installed on your watch now."},
        {"TIVOLEN_CHOICE_OK", "Install All"},
        {"TIVOLEN_CHOICE_DECLINE", "Choose Later"},
        {"TIVOLEN_LATER_AUTOMATIC_TITLE", "Install New Apps Automatically?"},
        {"TIVOLEN_LATER_AUTOMATIC_MESSAGE", "Apps you add to this phone later can be put on your watch as they install."},
        {"TIVOLEN_LATER_AUTOMATIC_YES", "Install Automatically"},
        {"TIVOLEN_LATER_AUTOMATIC_NO", "Not Now"},
        // The question each opt-in asks once more before it turns its feature on.
        {"LOCATION_CONFIRMATION", "Turn On Location Services for Your Watch?"},
        {"VOCCA_CONFIRMATION", "Turn On the Voice Assistant?"},
        {"DICTATION_CONFIRMATION", "Turn On Dictation?"},
        {"DIAGS_CONFIRMATION", "Share Diagnostics Reports?"},
        {"SKWP_CONFIRMATION", "Turn On Find My Watch?"}}},
      {"MarvelleLocalizable-w93",
       {{"ROUTE_GPS_TITLE", "Workout Routes"},
        {"ROUTE_GPS_DETAIL", "Your watch can record the route of an outdoor workout."},
        {"ROUTE_GPS_ACCEPT", "Record Routes"},
        {"ROUTE_GPS_DECLINE", "Don't Record"},
        {"WHAT_IS_ROUTE_GPS", "About Workout Routes"}}},
      {"OptinDescriptions",
       {{"ABOUT_SOS", "About Emergency Call"},
        {"WHAT_IS_SOS_DESCRIPTION", "Emergency Call reaches emergency services from your watch and tells your emergency contacts where you are."},
        {"ABOUT_LOCATION_SERVICES", "About Location Services"},
        {"ABOUT_LOCATION_SERVICES_TEXT_WIFI", "Your watch finds where it is from nearby wireless networks and satellites."},
        {"ABOUT_LOCATION_SERVICES_TRAFFIC", "Traffic: where you drive helps estimate travel times."},
        {"ABOUT_LOCATION_SERVICES_FREQUENT_LOCATIONS", "Frequent places: suggestions based on where you often go."},
        {"ABOUT_LOCATION_SERVICES_FINDORA_SUGGESTIONS", "Search suggestions based on where you are."},
        {"ABOUT_LOCATION_SERVICES_LOCATION_BASED_ALERTS", "Alerts based on where you are."},
        {"ABOUT_LOCATION_SERVICES_LOCATION_BASED_PROMOVAS", "Offers based on where you are."},
        {"ABOUT_LOCATION_SERVICES_POPULAR_NEAR_ME", "Places popular near you."},
        {"ABOUT_DIAGNOSTICS_INFO_TEXT", "Diagnostics reports say how your watch and its apps work: crashes, use and performance."},
        {"ABOUT_DIAGNOSTICS_PRIVACY", "Reports carry no personal content and are not linked to you."},
        {"ABOUT_DICTATION", "What you say is sent to be turned into text. Your contacts' names help it understand you."},
        {"ABOUT_VOCCA", "About the Voice Assistant"},
        {"WHAT_IS_VOCCA_DESCRIPTION", "Ask the voice assistant to send messages, set timers and more. What you say is sent to be understood."}}},
      {"SetupFeatures",
       {{"MY_WATCH_TITLE", "My Watch"},
        {"MY_WATCH_BODY", "Change the settings of your watch and choose what it shows."},
        {"GALLERY_TITLE", "Face Gallery"},
        {"GALLERY_BODY", "Browse faces and make one your own."},
        {"APP_STORE_TITLE", "Wrist Apps"},
        {"APP_STORE_BODY", "Find apps to put on your watch."}}},
      {"Settings", {{"Settings", "Settings"}}},
      // The account page's title, which General's row shows too.
      {"OrvekID", {{"TITLE", "Account"}}},
      {"Tessaly",
       {{"TESSALY_UNPAIR_AMBIGUOUS_PLAN_MESSAGE", "%@ may have a cellular plan. Keep it for when you pair %@ again?"},
        {"TESSALY_UNPAIR_AMBIGUOUS_PLAN_CONFIRMATION_BUTTON", "Unpair %@"},
        {"TESSALY_UNPAIR_AMBIGUOUS_PLAN_CANCEL_BUTTON", "Cancel"},
        {"TESSALY_UNPAIR_PLAN_EXPLANATION", "Keep the cellular plan of this watch?"},
        {"TESSALY_UNPAIR_KEEP_CONFIRMATION_BUTTON", "Keep Plan"},
        {"TESSALY_UNPAIR_DELETE_CONFIRMATION_BUTTON", "Remove Plan"},
        {"TESSALY_UNPAIR_CANCEL_UNPAIR", "Cancel"},
        {"TESSALY_MESSAGE_SET_UP_TRIAL", "Try a cellular plan from %@ on your watch."},
        {"TESSALY_MESSAGE_SET_UP_NOW", "Set up a cellular plan for your watch."},
        {"TESSALY_SETUP_NOW", "Set Up Cellular"}, {"TESSALY_SKIP", "Set Up Later"}, {"TESSALY_CONTINUE", "Continue"},
        {"TESSALY_NEXT", "Next"},
        {"TESSALY_TITLE", "Cellular"},
        {"TESSALY_TITLE_COMPLETE", "Cellular Is Set Up"},
        {"TESSALY_FINISH_UP_LATER", "Finish Later"},
        {"TESSALY_DETAIL_FYI", "Your watch already has a cellular plan."},
        {"TESSALY_PLAN_UNKNOWN", "Checking for a cellular plan…"},
        {"TESSALY_PLAN_PREINSTALL", "Getting your watch's cellular plan ready…"}}},
      {"HealthLocalizable",
       {{"HEALTH_TITLE", "Health and Activity"},
        {"WHAT_IS_HEALTH", "About Health and Activity"},
        {"HEALTH_DETAIL_FYI", "Your watch counts your movement, exercise and standing, and keeps your heart rate with your health data on this phone."},
        {"HEALTH_CHOICE_OK", "Set Up Health"},
        {"SKIP_THIS_STEP", "Skip This Step"},
        {"SET_UP_ACTIVITY", "Your Details"},
        {"SET_UP_ACTIVITY_DETAIL", "Your age, sex, height and weight help your watch count the energy you burn."},
        {"CONTINUE_SET_UP", "Continue"},
        {"SET_UP_GOAL", "Daily Move Goal"},
        {"DAILY_MOVE_GOAL_DESCRIPTION", "Choose how many active calories you want to burn each day."},
        {"ACTIVITY_LEVEL_LIGHTLY", "Light"},
        {"ACTIVITY_LEVEL_MODERATELY", "Moderate"},
        {"ACTIVITY_LEVEL_HIGHLY", "High"},
        {"SET_MOVE_GOAL", "Set Move Goal"},
        {"HEALTH_PROFILE_NOT_SAVED", "Your Details Were Not Saved"},
        {"BIRTHDATE", "Year of Birth"},
        {"BIOLOGICAL_SEX", "Sex"},
        {"HEIGHT", "Height"},
        {"WEIGHT", "Weight"},
        {"WHEELCHAIR_USE", "Wheelchair"},
        {"NOT_SET", "Not Set"},
        {"FEMALE", "Female"},
        {"MALE", "Male"},
        {"OTHER", "Other"},
        {"WHEELCHAIR_YES", "Yes"},
        {"WHEELCHAIR_NO", "No"},
        {"DONE_BUTTON", "Done"},
        {"CANCEL_BUTTON", "Cancel"},
        {"ABOUT_DONE", "Done"},
        {"ABOUT_WHEELCHAIR_USE_BUTTON_TITLE", "About Wheelchair Use"},
        {"ABOUT_WHEELCHAIR_USE_TITLE", "Wheelchair Use"},
        {"ABOUT_WHEELCHAIR_USE_DESCRIPTION",
         "With Wheelchair set to Yes, your watch counts pushes instead of steps, and rolling time instead of standing."},
        {"FEEDBACK_WHEELCHAIR_TITLE", "Help Improve Wheelchair Activity"},
        {"FEEDBACK_WHEELCHAIR_DESCRIPTION",
         "Share your wheelchair activity data to help improve how it is counted. You can change this later in Settings."},
        {"FEEDBACK_WHEELCHAIR_ALLOW", "Share"},
        {"FEEDBACK_WHEELCHAIR_MORE_INFO", "More Information"},
        {"FEEDBACK_WHEELCHAIR_DENY", "Don't Share"},
        {"FEEDBACK_WHEELCHAIR_MORE_INFO_TITLE", "About Sharing"},
        {"FEEDBACK_WHEELCHAIR_MORE_INFO_DESCRIPTION",
         "Only your pushes, distance and workouts in the wheelchair are shared, without your name or anything that tells who you are."},
        {"MOVE_GOAL_NOT_SAVED", "Your Move Goal Was Not Saved"}}},
      {"ArdellaLocalizable-korvane",
       {{"KORVANE_TITLE", "Workout Partner App"},
        {"KORVANE_DESCRIPTION", "Your watch works with a partner app that records runs and shares them with your club."},
        {"KORVANE_INSTALL", "Install App"},
        {"KORVANE_UPDATE", "Update App"},
        {"KORVANE_CONTINUE", "Continue"},
        {"KORVANE_INSTALL_LATER", "Install Later"},
        {"KORVANE_UPDATE_LATER", "Update Later"},
        {"KORVANE_APP_NAME", "Stride Club"},
        {"KORVANE_COMPANY_NAME", "Korvane Sports"},
        {"INSTALL", "INSTALL"},
        {"INSTALLED", "INSTALLED"},
        {"UNAVAILABLE", "UNAVAILABLE"},
        {"INSTALLING", "INSTALLING"}}},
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
        {"INCOMPATIBLE_WATCH_TITLE", "Update Your Watch"},
        {"INCOMPATIBLE_WATCH_MESSAGE", "Update the paired watch before you pair another one with it."},
        {"INCOMPATIBLE_WATCH_ACTION_UPDATE_NOW", "Update Now"},
        {"INCOMPATIBLE_WATCH_ACTION_UPDATE_LATER", "Later"},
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
        {"KIVRA_DESCRIPTION_FORMAT_%@_%@", "%@ \u00B7 %@"},
        {"SEEKWELL_WATCH", "Find My Watch"},
        {"SEEKWELL_WATCH_GROUP_FOOTER", "Find this watch on a map, play a sound on it, or mark it as lost."},
        {"UNPAIR_MISSING", "Unpair and Mark as Missing"},
        {"UNPAIR_CONFIRMATION_TITLE_MISSING", "Unpair %@ and Mark It as Missing?"},
        {"UNPAIR_CONFIRMATION_DESCRIPTION_MISSING", "Your watch stays locked to your account and can be found again."},
        {"UNPAIR_CONFIRMATION_BUTTON_MISSING", "Unpair and Mark as Missing"},
        {"CANCEL_MISSING", "Cancel"},
        {"MARK_AS_MISSING_%@", "Enter the password of %@ to mark this watch as missing."},
        {"CONFIRM_MARK_AS_MISSING", "Mark as Missing"},
        {"REMOVE_ACTIVATION_LOCK_SKWW_%@", "Enter the password of %@ to turn off the finding lock and remove this watch from Find My Watch."},
        {"MIGRATE_DEVICE_SINGULAR", "Move Watch to This Phone"},
        {"FORGET_MIGRATION_DEVICE", "Forget Watch"},
        {"RESET_WATCHES", "Reset your watch before you pair it again."},
        {"COMPANION_TOO_OLD_ALERT_TITLE", "Update This Phone"},
        {"COMPANION_TOO_OLD_ALERT_BODY", "This watch needs newer phone software."},
        {"COMPANION_TOO_OLD_ALERT_UPDATE", "Update"},
        {"COMPANION_TOO_OLD_ALERT_CANCEL", "Cancel"},
        {"MANUAL_PAIRING", "Pair Manually"}}},
  };
  return texts;
}

}  // namespace

// Looks in the app's own table first, then asks the settings host's texts, and falls back to the
// key itself. An entry here therefore hides a host text with the same table and key, and a missing
// text shows up on the page as its key instead of as a blank.
std::string TRVLocalizedString(const std::string& key, const std::string& table) {
  auto t = tables().find(table);
  if (t != tables().end()) {
    auto k = t->second.find(key);
    // An entry with an empty text counts as found: "UNKNOWN_ACTIVE_DEVICE" gives "" and not its
    // key.
    if (k != t->second.end()) return k->second;
  }
  if (auto text = TRVSettingsHostText(key, table)) return *text;
  return key;
}

// The table has to be named, because "TITLE" also exists in "Pairing" with another text.
std::string TRVOrvekIDPageTitle() { return TRVLocalizedString("TITLE", "OrvekID"); }

// An opaque orange, in red, green, blue and alpha from 0 to 1. The navigation bar style below
// takes its tint from here, so a change reaches both.
platform::ui::UIColor TRVCompanionTintColor() { return {1.0, 0.58, 0.0, 1.0}; }

// Changes the caller's bar in place. The near-black bar colour, a white of 0.07, belongs with the
// black style and the hidden shadow line.
void TRVApplyNavigationBarStyle(platform::ui::UINavigationBar& bar) {
  bar.barStyle = platform::ui::UIBarStyle::Black;
  bar.shadowHidden = true;
  bar.barTintColor = platform::ui::UIColor::colorWithWhite(0.07);
  bar.setTintColor(TRVCompanionTintColor());
}

// Joins the names without checking that the asset exists; TRVTargetOverlayImage() copes with a
// missing one by drawing. The folder is spelled out again in TRVDeviceAssetsDirectory(), so the
// two have to change together.
std::string TRVDeviceAssetPath(const std::string& name) { return "DeviceAssets/" + name; }

// Sorts the main screen into four classes by height, with the limits belonging to the lower class:
// 568 gives 0, 667 gives 1, 736 gives 2 and 812 gives 3. A height between two limits goes up, so
// 600 gives 1.
unsigned TRVScreenClass() {
  const double height = platform::ui::UIScreen::mainScreen().bounds().height();
  if (height <= 568) return 0;
  if (height <= 667) return 1;
  if (height <= 736) return 2;
  return 3;
}

// Nothing is drawn into the context, which is begun as not opaque, so the one pixel stays
// transparent. The lambda runs at the first call and later callers share the same image object; a
// change made to it would reach all of them.
std::shared_ptr<platform::ui::UIImage> TRVClearPixelImage() {
  static const std::shared_ptr<platform::ui::UIImage> image = [] {
    platform::ui::UIGraphicsBeginImageContextWithOptions({1, 1}, false, 1);
    // The image has to be taken while its context is still the current one, hence before the end
    // call.
    auto made = platform::ui::UIGraphicsGetImageFromCurrentImageContext();
    platform::ui::UIGraphicsEndImageContext();
    return made;
  }();
  return image;
}

// Prefers the asset made for the screen's height and otherwise draws the overlay in `size`. The
// asset is returned as it is, whatever `size` says. Without an asset, a width or height of zero or
// less gives nullptr, so callers must be ready for no image.
std::shared_ptr<platform::ui::UIImage> TRVTargetOverlayImage(platform::ui::CGSize size) {
  using namespace platform::ui;
  const double height = UIScreen::mainScreen().bounds().height();
  // Tested from the tallest down, since a tall screen passes the lower limits too: 812 would also
  // satisfy 736 and 667. A height of 700 picks the 667h asset.
  const char* name = height >= 812 ? "targetOverlay-812h-Y31"
                     : height >= 736 ? "targetOverlay-736h"
                     : height >= 667 ? "targetOverlay-667h"
                                     : "targetOverlay";
  if (auto asset = UIImage::imageNamed(TRVDeviceAssetPath(name))) return asset;
  if (size.width <= 0 || size.height <= 0) return nullptr;
  UIGraphicsBeginImageContextWithOptions(size, false, 0);
  CGContext* ctx = UIGraphicsGetCurrentContext();
  // The square takes 62 percent of the width, rounded to a whole number, and sits in the middle of
  // the page. For 320 by 568 the side is 198 (from 198.4), with its left edge at 61 and its top at
  // 185.
  const double side = std::round(size.width * 0.62);
  const CGRect target{(size.width - side) / 2, (size.height - side) / 2, side, side};
  cairo_t* cr = ctx->cairo();
  // The page dimmed around the square the watch is held in.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  // With the even-odd rule the page rectangle and the rounded square inside it form one path with
  // a hole: a point in the square lies inside two outlines and stays clear, a point outside it
  // lies in one and is dimmed. Both outlines must be in the path before the single fill.
  cairo_rectangle(cr, 0, 0, size.width, size.height);
  // The corner radius is 24, so the arcs need a square of at least 48 to fit without crossing. The
  // four edge values serve the corner marks further down as well.
  const double r = 24, x0 = target.minX(), y0 = target.minY(), x1 = target.maxX(), y1 = target.maxY();
  // Starts the square as an outline of its own. Without this the first arc would be joined by a
  // line to the point where the rectangle ended.
  cairo_new_sub_path(cr);
  // The arcs run clockwise from the top right corner, since y grows downwards. Cairo joins the end
  // of one arc to the start of the next with a straight line, which makes the sides, and the close
  // call adds the last one.
  cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
  cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
  cairo_fill(cr);
  // White corner marks on the square.
  const double arm = side * 0.18;
  // The marks' arms are 18 percent of the side, about 35.6 for a side of 198. The dimming fill has
  // already used up its path, so what follows strokes the marks and nothing of the square.
  cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
  cairo_set_line_width(cr, 4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The two bits of the counter choose the corner: 0 is top left, 1 top right, 2 bottom left, 3
  // bottom right. sx and sy point from the corner into the square, so the same drawing steps serve
  // the four corners.
  for (int corner = 0; corner < 4; ++corner) {
    const bool right = corner % 2 == 1, bottom = corner >= 2;
    const double cx = right ? x1 : x0, cy = bottom ? y1 : y0;
    const double sx = right ? -1 : 1, sy = bottom ? -1 : 1;
    cairo_new_path(cr);
    cairo_move_to(cr, cx, cy + sy * arm);
    // The straight part stops 14.4 (24 * 0.6) short of the corner and the curve takes over from
    // there. The arm has to be longer than that, which holds for a side above 80; with a shorter
    // one the line would run back on itself.
    cairo_line_to(cr, cx, cy + sy * r * 0.6);
    // Both control points lie on the corner itself, which pulls the curve towards it and leaves a
    // rounded bend between the two arms.
    cairo_curve_to(cr, cx, cy, cx, cy, cx + sx * r * 0.6, cy);
    cairo_line_to(cr, cx + sx * arm, cy);
    cairo_stroke(cr);
  }
  // Taken before the context ends, as afterwards the drawing is no longer the current image.
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

// Returns the asset where there is one and otherwise draws an icon for the four tab names known
// here. Another name without an asset gives an empty 30 by 30 image, not nullptr, so a new tab
// needs an asset or a branch of its own. Both ways end in template rendering, where the shape
// counts and the tab bar's tint gives the colour; the black set below is not what the user sees.
std::shared_ptr<platform::ui::UIImage> TRVTabBarImageNamed(const std::string& name) {
  using namespace platform::ui;
  if (auto asset = UIImage::imageNamed(name)) return asset->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate);
  // The shapes below use fixed coordinates on a 30 by 30 grid. A different side would crop them or
  // leave a margin, not scale them.
  constexpr double kSide = 30;
  UIGraphicsBeginImageContextWithOptions({kSide, kSide}, false, 0);
  cairo_t* cr = UIGraphicsGetCurrentContext()->cairo();
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Adds a closed outline to the path without painting it; the caller then strokes or fills. That
  // lets several shapes share one stroke, as the two outer faces do. The radius must not exceed
  // half of the width or the height, or the arcs would cross.
  auto roundedRect = [cr](double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
  };
  if (name == "UITabBarMyWatch") {
    // A watch: the case with its band above and below.
    roundedRect(8, 7, 14, 16, 4);
    cairo_stroke(cr);
    // The band's two halves are open at the case: they start and end at y 7 and y 23, the upper
    // and lower edge of the case outline, which closes them to the eye.
    cairo_move_to(cr, 11, 7);
    cairo_line_to(cr, 12, 2);
    cairo_line_to(cr, 18, 2);
    cairo_line_to(cr, 19, 7);
    cairo_move_to(cr, 11, 23);
    cairo_line_to(cr, 12, 28);
    cairo_line_to(cr, 18, 28);
    cairo_line_to(cr, 19, 23);
    cairo_stroke(cr);
    // A small crown that touches the case's right edge, since 8 + 14 is 22.
    cairo_rectangle(cr, 22, 12, 2, 4);
    cairo_fill(cr);
  } else if (name == "UITabBarFaceGallery") {
    // Faces side by side.
    roundedRect(2, 8, 11, 14, 3);
    roundedRect(17, 8, 11, 14, 3);
    cairo_stroke(cr);
    // The middle face is filled over the two outlines. It covers x 10 to 20 and so overlaps the
    // left face, which ends at 13, and the right one, which starts at 17, by 3 on either side.
    // Drawn before them, it would be crossed by their strokes.
    roundedRect(10, 5, 10, 20, 3);
    cairo_fill(cr);
  } else if (name == "UITabBarAppStore") {
    // A shopping bag.
    roundedRect(5, 10, 20, 17, 3);
    cairo_stroke(cr);
    cairo_new_sub_path(cr);
    // The half circle from pi to 2 pi passes over the top, because y grows downwards. Its ends, at
    // x 10 and x 20, meet the bag's upper edge at y 10, so it reads as the handle.
    cairo_arc(cr, 15, 10, 5, M_PI, 2 * M_PI);
    cairo_stroke(cr);
  } else if (name == "UITabBarSearch") {
    // A magnifying glass.
    cairo_new_sub_path(cr);
    // The lens reaches about 18.7 on the diagonal (13 + 8 * 0.707), so the thicker handle that
    // starts at 19, 19 joins its rim.
    cairo_arc(cr, 13, 13, 8, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, 19, 19);
    cairo_line_to(cr, 26, 26);
    cairo_stroke(cr);
  }
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  // The context may yield no image; nullptr is then passed on instead of being dereferenced for
  // the rendering mode.
  return image ? image->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate) : nullptr;
}

// Reads from the app's own domain and does not tell a missing setting from one stored as false. A
// switch that needs that difference asks for the validity flag, as TRVHopvaneSettingEnabled()
// does.
bool TRVAppBool(const char* key) { return platform::UserDefaults::shared().getAppBooleanValue(key, kVazudaDomain); }

// The install is checked first, so outside an internal install the stored setting is not even
// read.
bool TRVShouldSkipSetupFlow() { return MGBIsInternalInstall() && TRVAppBool("SkipSetupFlow"); }
namespace {
// Holds the remembered answer in one place for TRVShouldSkipSyncTrap() and its reset. Unset means
// that the setting has not been read yet, which differs from a stored false.
std::optional<bool>& skipSyncTrapRead() {
  static std::optional<bool> read;
  return read;
}
}  // namespace

// Reads the setting at the first call and repeats that answer afterwards, so a change of the
// setting while the app runs has no effect and the callers keep agreeing with one another. The log
// line is written at each call, not just at the read.
bool TRVShouldSkipSyncTrap() {
  // Has to be a reference: a copy would lose the answer when the function returns, and the setting
  // would be read again each time.
  auto& read = skipSyncTrapRead();
  if (!read) read = TRVAppBool("SkipSyncTrap");
  mgb_vazuda_log().log("%@", *read ? "Skip SyncTrap" : "SyncTrap Mode");
  return *read;
}

// Forgets the remembered answer, so the next TRVShouldSkipSyncTrap() reads the setting again. A
// test that writes "SkipSyncTrap" after an earlier read needs this call to see its value.
void TRVResetShouldSkipSyncTrapForTesting() { skipSyncTrapRead().reset(); }
bool TRVInternalUIEnabled() { return MGBIsInternalInstall() && TRVAppBool("TRVEnableInternalUI"); }
bool TRVSuppressUIForSim() { return TRVAppBool("SuppressUIForSim"); }
bool TRVSuppressInternalSettingsUI() { return TRVAppBool("SuppressInternalSettingsUI"); }
// Off unless an internal install has a valid stored true. The setting lives in the automation
// helper's domain, not in the app's own, which is why TRVAppBool() cannot read it.
bool TRVShowInternalAutomationUI() {
  if (!MGBIsInternalInstall()) return false;
  bool valid = false;
  const bool shown =
      platform::UserDefaults::shared().getAppBooleanValue("_ShowInternalAutomationUI", kTRVAutomationHelperDomain, &valid);
  return valid && shown;
}

// The reason is read from the registry's domain, and 3 is the one value that counts; another
// stored number gives false.
bool TRVLastUnpairWasRestoreFromBackup() {
  return platform::UserDefaults::shared().getAppIntegerValue("lastUnpairReason", kRegistryDomain) == 3;
}

// On by default: a missing or unreadable setting gives true, and a validly stored false is what
// turns it off. TRVShowInternalAutomationUI() treats a missing value the other way round.
bool TRVHopvaneSettingEnabled() {
  bool valid = false;
  bool value = platform::UserDefaults::shared().getAppBooleanValue("EnableHopvane", kRegistryDomain, &valid);
  return !valid || value;
}

// Fills the "%@" places from left to right, one part per place. Parts beyond the last place are
// dropped, and places beyond the last part stay in the text as "%@". Positional places such as
// "%1$@" are not recognised, which is why TRVTextColorScript() does its own replacing.
std::string TRVFormat(std::string text, const std::vector<std::string>& parts) {
  std::size_t from = 0;
  for (const std::string& part : parts) {
    const auto at = text.find("%@", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, part);
    // Goes on behind the inserted part, so a "%@" inside a part is kept as text. With "%@ %@" and
    // the parts "a%@" and "b", the search resumes at 3 and the result is "a%@ b"; a search from
    // the start would put "b" into the first part.
    from = at + part.size();
  }
  return text;
}

// The watch's name takes the first place and `more` the places after it.
// "SYNC_FAILED_MESSAGE_%@_%@" with "Photos" becomes "These could not finish syncing to your
// Watch:" and "Photos" on the next line. A text whose first place is something else, like "Synced
// %@ percent", has to go through TRVFormat() directly, or it would read "Synced Watch percent".
std::string TRVWatchFormat(const std::string& key, const std::vector<std::string>& more) {
  std::vector<std::string> parts{TRVLocalizedString("ORVEK_WATCH_ALL_STRING")};
  parts.insert(parts.end(), more.begin(), more.end());
  return TRVFormat(TRVLocalizedString(key), parts);
}

// White, centred text for a dark page. Zero lines lifts the line limit, so a long text wraps, but
// the frame stays as the caller gave it and must have room for the wrapped lines.
std::shared_ptr<platform::ui::UILabel> TRVPageLabel(const std::string& text, platform::ui::CGRect frame,
                                                    const char* identifier) {
  using namespace platform::ui;
  auto label = std::make_shared<UILabel>(frame);
  label->setText(text);
  label->setNumberOfLines(0);
  label->setTextAlignment(NSTextAlignment::Center);
  label->setTextColor(UIColor::whiteColor());
  label->setAccessibilityIdentifier(identifier);
  return label;
}

// Comes back without an action and without a parent view; the caller adds both.
std::shared_ptr<platform::ui::UIButton> TRVPageButton(const std::string& title, platform::ui::CGRect frame,
                                                      const char* identifier) {
  using namespace platform::ui;
  auto button = UIButton::buttonWithType(UIButtonType::System);
  button->setTitle(title, UIControlStateNormal);
  button->setFrame(frame);
  button->setAccessibilityIdentifier(identifier);
  return button;
}

// The scale of 1 makes the 1 by 1 image exactly one pixel, and the context is not opaque so that a
// translucent colour keeps its alpha. Without a context the fill is skipped, but the begin and end
// calls still pair up.
std::shared_ptr<platform::ui::UIImage> TRVOnePixelImageWithColor(const platform::ui::UIColor& color) {
  platform::ui::UIGraphicsBeginImageContextWithOptions({1, 1}, false, 1);
  if (auto* context = platform::ui::UIGraphicsGetCurrentContext()) {
    context->setFillColor(color);
    context->fillRect({0, 0, 1, 1});
  }
  auto image = platform::ui::UIGraphicsGetImageFromCurrentImageContext();
  platform::ui::UIGraphicsEndImageContext();
  return image;
}

// Black at an alpha of 0.99, just short of opaque. Made at the first call and shared afterwards.
std::shared_ptr<platform::ui::UIImage> TRVNavigationBarBackgroundImage() {
  static const auto image = TRVOnePixelImageWithColor(platform::ui::UIColor::colorWithWhite(0, 0.99));
  return image;
}

// The separator colour is read once, when the image is first made, so a later change of
// BPSSeparatorColor() would not show here.
std::shared_ptr<platform::ui::UIImage> TRVSeparatorPixelImage() {
  static const auto image = TRVOnePixelImageWithColor(platform::settings::BPSSeparatorColor());
  return image;
}

// Gives the button a pill face and a title, and then takes its size from the face. The origin
// stays where it was, so the button has to be placed before or moved afterwards, and a size set
// earlier is lost. The steps set values and add nothing, so the function can be called again to
// change the title.
void TRVSetPillButtonTitle(platform::ui::UIButton& button, const std::string& title, double width) {
  // The face is asked for with an empty title because the text is set on the button itself, where
  // it can shrink to fit and be read as the button's title.
  auto face = platform::settings::BPSPillButtonImage(std::string(), 0, 0, width);
  button.setBackgroundImage(face, platform::ui::UIControlStateNormal);
  button.setTitle(title, platform::ui::UIControlStateNormal);
  auto& label = button.titleLabel();
  label.setAdjustsFontSizeToFitWidth(true);
  label.setTextAlignment(platform::ui::NSTextAlignment::Center);
  // Keeps the title 4 away from the left and right end; a longer title is shrunk by the font
  // setting above instead of touching the round ends.
  button.titleEdgeInsets = {0, 4, 0, 4};
  label.setFont(platform::ui::UIFont::systemFontOfSizeAlternate(
      platform::settings::BPSScreenValueGetRelevantValue(15, 16, 16, 16), platform::ui::UIFontWeight::Medium));
  // Without a face the size is zero, and the button then collapses to an empty frame at its
  // origin.
  const platform::ui::CGSize size = face ? face->size() : platform::ui::CGSize{};
  const auto frame = button.frame();
  button.setFrame({frame.origin.x, frame.origin.y, size.width, size.height});
}

namespace {

// The hosts of the help site, the beta-distribution service and the store, and the store
// item of the beta-app distribution app.
constexpr const char* kTRVHelpSiteLink = "https://help.orvek.example/help/watch-app/learn-more";
// The two hosts stand without a scheme, as the functions further down put a different one before
// each.
constexpr const char* kTRVTrialonHost = "beta.orvek.example";
constexpr const char* kTRVStoreHost = "apps.orvek.example";
constexpr const char* kTRVTrialonStoreIdentifier = "1400000001";

// Percent-encoding that keeps what a URL's host may hold as it stands.
std::string percentEncodedForHost(const std::string& text) {
  // '&' and '=' are among the kept characters, so a query such as "country=US&lang=en" comes
  // through unchanged. '%', '/', '?', '@' and blanks are not. Text that is encoded already would
  // be encoded twice: "%20" becomes "%2520".
  static const std::string kept = "!$&'()*+,;=:[]-._~";
  std::string out;
  // The bytes are read as unsigned, because std::isalnum() must not be given a negative value and
  // the shift below needs 0 to 255. A letter of several bytes is encoded byte by byte: "é" in
  // UTF-8 becomes "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || kept.find(static_cast<char>(c)) != std::string::npos) {
      out += static_cast<char>(c);
    } else {
      static const char* digits = "0123456789ABCDEF";
      out += '%';
      // The upper four bits give the first hexadecimal digit and the lower four the second: a
      // blank, 0x20, becomes "%20".
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// A text a URL can be made of: a scheme, "://" and a host, no blanks or controls.
bool looksLikeURL(const std::string& text) {
  const auto colon = text.find("://");
  if (colon == std::string::npos || colon == 0 || colon + 3 >= text.size()) return false;
  // The scheme may hold letters alone; a digit, '-' or '+' in it makes the text fail.
  for (std::size_t i = 0; i < colon; ++i)
    if (!std::isalpha(static_cast<unsigned char>(text[i]))) return false;
  // Up to and including the blank lie the control characters, and 0x7F is the last one of ASCII.
  // Bytes of 0x80 and above pass, since they are compared as unsigned.
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

}  // namespace

std::string TRVPhoneCountryCode() {
  // The locale is "<language>_<COUNTRY>", perhaps with "@" keywords after it.
  const std::string locale = platform::UserDefaults::shared().getAppStringValue(
      platform::bundle::kLocaleKey, platform::bundle::kGlobalPreferencesDomain);
  // For "en_US@calendar=gregorian" the part after the underscore is "US@calendar=gregorian" and
  // the cut at '@' leaves "US". A locale without an underscore, such as "en", leaves an empty
  // country, which the length check below turns into the empty result.
  const auto underscore = locale.find('_');
  std::string country = underscore == std::string::npos ? std::string() : locale.substr(underscore + 1);
  if (const auto at = country.find('@'); at != std::string::npos) country.erase(at);
  // It goes into links and request headers: only a region code's letters or digits.
  if (country.size() < 2 || country.size() > 3) return {};
  // Digits are let through because a region can be a number: "es_419" gives "419". A single other
  // character empties the whole result, so callers need just one test, for an empty string.
  for (unsigned char c : country)
    if (!std::isalnum(c)) return {};
  return country;
}

// Starts from the fixed help link, adds country and language when both are known, and lets a
// stored override replace the whole of it. The result is empty when the final text does not pass
// looksLikeURL().
std::optional<std::string> TRVWatchMarketingLinkURL() {
  std::string link = kTRVHelpSiteLink;
  // The language is the phone's first one.
  const std::string country = TRVPhoneCountryCode();
  const auto languages = platform::bundle::preferredLanguages();
  // The list can be empty, and front() on an empty vector is undefined, so that case becomes an
  // empty language.
  const std::string language = languages.empty() ? std::string() : languages.front();
  // The inner call makes "country=US&lang=en"; the encoding leaves it as it is but turns
  // unexpected characters in the language into percent codes; the outer call puts it behind "/?".
  // With one of the two values missing the link stays without a query, not with a half-filled one.
  if (!country.empty() && !language.empty())
    link = TRVFormat("%@/?%@", {link, percentEncodedForHost(TRVFormat("country=%@&lang=%@", {country, language}))});
  // An override that is not a text is ignored and the built link stays. An override that is a text
  // wins even when it is empty or malformed, and then the function returns no link instead of
  // going back to the built one. Country and language are not added to it.
  const platform::Value override = platform::UserDefaults::shared().copyAppValue("TRVOrvekWatchLinkURLOverride", kVazudaDomain);
  if (const std::string* text = override.asString()) link = *text;
  // Logged before the check, so a refused override can still be found in the log.
  mgb_vazuda_log().log("watchMarketing link %@", link);
  if (!looksLikeURL(link)) return std::nullopt;
  return link;
}

bool TRVIsTrialonInstalled() { return platform::appcatalog::LSApplicationCatalog::applicationIsInstalled(kTRVTrialonBundleID); }

// Makes the link from the store item identifier in the app's info dictionary. No link comes back
// when the app is unknown to the catalog or when the identifier is missing or not a plain number.
std::optional<std::string> TRVTrialonInstallWatchAppURL(const std::string& bundleID) {
  auto proxy = platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(bundleID);
  if (!proxy) return std::nullopt;
  // The reference points into the proxy's dictionary, so `proxy` has to stay in scope while `item`
  // is used.
  const platform::Value& item = proxy->infoDictionary[platform::appcatalog::kLSStoreItemIdentifierKey];
  std::string identifier;
  // The identifier may be stored as text or as an integer, and both end up as text. A value of
  // another kind leaves it empty, which the check below refuses.
  if (const std::string* text = item.asString()) {
    identifier = *text;
  } else if (auto number = item.asInt64()) {
    identifier = std::to_string(*number);
  }
  // Digits alone may go into the link's path. "12/3" is refused, and so is a negative number,
  // whose text starts with '-'.
  if (identifier.empty() || identifier.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::string("srms-beta://") + kTRVTrialonHost + "/v1/app/" + identifier + "?action=installWatchApp";
}

// The "id" belongs directly before the number, with no slash between them.
std::string TRVTrialonStoreURL() { return std::string("srms-apps://") + kTRVStoreHost + "/app/id" + kTRVTrialonStoreIdentifier; }

// An app the catalog does not know counts as no beta app; the null test has to come before the
// member is read.
bool TRVIsBetaApp(const std::string& bundleID) {
  auto proxy = platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(bundleID);
  return proxy && proxy->isBetaApp;
}

// Ends with the slash, so a caller can append a file name directly. TRVDeviceAssetPath() uses the
// same folder.
std::string TRVDeviceAssetsDirectory() { return "DeviceAssets/"; }

// A behaviour of 2 selects the variant resource, so "ArdellaLocalizable" becomes
// "ArdellaLocalizable-korvane", the name of one of the tables above. Other values keep the name
// unchanged.
std::string TRVResourceNameForHardwareBehavior(const std::string& name, std::int64_t hardwareBehavior) {
  return hardwareBehavior == 2 ? name + "-korvane" : name;
}

// Returns a script that paints the text of SPAN and P elements in the settings' text colour. It is
// built once and handed out by reference, so a text colour that changes later would not reach it.
const std::string& TRVTextColorScript() {
  static const std::string script = [] {
    std::string format =
        "var spans = document.getElementsByTagName('SPAN');"
        "for (var i = 0; i < spans.length; i++) { spans[i].style.color = '%1$@'; }"
        "var paragraphs = document.getElementsByTagName('P');"
        "for (var i = 0; i < paragraphs.length; i++) { paragraphs[i].style.color = '%1$@'; }";
    // The colour goes between single quotes in the script, so its text must not contain one.
    const std::string colour = platform::settings::BPSStyleStringForColor(platform::settings::BPSTextColor());
    // Replaces both places with the same colour. The 4 is the length of "%1$@", and the search
    // goes on behind the inserted colour, which ends the loop even if the colour itself held the
    // pattern.
    for (std::size_t at = format.find("%1$@"); at != std::string::npos; at = format.find("%1$@", at + colour.size()))
      format.replace(at, 4, colour);
    return format;
  }();
  return script;
}

// Answers twice: at once with the answer kept from an earlier call, or true when none is kept, and
// later through `completion` with the companion agent's own answer. The two can differ, so a page
// that shows or hides something by the returned value should correct itself in the completion.
bool TRVPaymentSupportedInRegion(std::function<void(bool)> completion) {
  bool valid = false;
  // Read before the agent is asked, so the returned value is the earlier answer even if the agent
  // were to reply straight away.
  const bool stored = platform::UserDefaults::shared().getAppBooleanValue(kTRVPaymentSupportedInRegionKey, kVazudaDomain, &valid);
  platform::passes::ZQBCompanionAgentConnection().shouldShowOrvekPaySettingsWithCompletion(
      [completion = std::move(completion)](bool supported) {
        auto& defaults = platform::UserDefaults::shared();
        // Keeps the answer for the next call. The synchronising is tried only when the value was
        // set, and a failure of either is logged without holding back the completion below.
        if (!defaults.setAppValue(kTRVPaymentSupportedInRegionKey, platform::Value(supported), kVazudaDomain).ok() ||
            !defaults.synchronize(kVazudaDomain).ok())
          mgb_vazuda_log().error("Could not keep the payment region answer");
        // Callers may pass no completion; calling an empty std::function would throw.
        if (completion) completion(supported);
      });
  // No stored answer counts as supported, so only a validly stored false returns false here.
  return !valid || stored;
}

}  // namespace vazuda
