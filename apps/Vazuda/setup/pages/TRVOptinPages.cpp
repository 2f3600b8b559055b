/*
 * Decides which opt-in questions the setup flow asks about location, workout route, voice
 * assistant, dictation, diagnostics and device finding, and applies the answers. A page's run rule
 * looks at phone settings, restrictions and, for some, the active watch; a setting already on is
 * usually folded into one summary page instead of being asked again. The summary's verdict can be
 * frozen in a process-wide snapshot, while the work done on its OK button reads live state. When
 * the user answers, a page writes the phone setting, tells the watch for location and diagnostics,
 * and then reports itself done. Registration at the end ties class names to their rules.
 */
#include "apps/Vazuda/setup/pages/TRVOptinPages.h"

#include <array>

#include "apps/Vazuda/devices/TRVSeekwellController.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/assistant/AFPreferences.h"
#include "platform/base/UserDefaults.h"
#include "platform/location/CLLocationManager.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/companion/BPSSetupViewControllers.h"

namespace vazuda {

using platform::assistant::AFPreferences;
using platform::location::CLLocationManager;
using platform::policy::MCProfileConnection;

namespace {

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

// Gives an empty string when no watch is active, so callers need no check of their own; the
// language rules then ask about a system with an empty name and version.
std::string watchProperty(const std::shared_ptr<ZRAppRegistryInterface>& registry, const char* key) {
  auto watch = TRVActivePairedDevice(registry);
  return watch ? watch->property(key).valueOrNull().stringValue() : std::string();
}

// Tested from the newest down: a watch that passes the test for 3 gets the v3 picture even if it
// would also pass the one for 2. Whatever passes neither gets the picture without a suffix. The
// dictation page uses the same picture.
std::string versionedVoccaImage(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  if (TRVActiveWatchIsCompatibleWithVersions(registry, 3)) return TRVDeviceAssetPath("Screen-Vocca-v3");
  if (TRVActiveWatchIsCompatibleWithVersions(registry, 2)) return TRVDeviceAssetPath("Screen-Vocca-v2");
  return TRVDeviceAssetPath("Screen-Vocca");
}

// The title, header, bullets and footer are keys into the OptinDescriptions table; the glyph is a
// resource name and goes through untranslated.
void presentAbout(platform::ui::UIViewController& page, const std::string& title, const std::string& glyph,
                  const std::string& header, std::vector<std::string> bullets = {}, const std::string& footer = {}) {
  auto about = std::make_shared<platform::settings::BPSAboutDetailViewController>();
  about->setTitle(TRVLocalizedString(title, "OptinDescriptions"));
  about->setHeaderGlyph(glyph);
  about->setHeader(TRVLocalizedString(header, "OptinDescriptions"));
  // The bullets were taken by value, so the keys can be overwritten in place by their translations
  // before the list is moved into the page.
  for (auto& bullet : bullets) bullet = TRVLocalizedString(bullet, "OptinDescriptions");
  about->setBullets(std::move(bullets));
  // An empty footer key means no footer, and the lookup is skipped with it; the voice, dictation
  // and diagnostics pages rely on this.
  if (!footer.empty()) about->setFooter(TRVLocalizedString(footer, "OptinDescriptions"));
  about->presentWithController(page);
}

// Passes the user's choice on to the watch. Only the exact word "location" selects the location
// message; any other word sends the diagnostics one, so a third kind needs its own branch here.
// Without a flow nothing is sent and the calling page carries on.
void tellWatch(const std::shared_ptr<TRVSetupController>& flow, const char* which, bool on) {
  if (!flow) return;
  if (std::string(which) == "location") {
    flow->vazudaController().tellKivraToSetLocationEnabled(on);
  } else {
    flow->vazudaController().tellKivraToSetDiagnosticsEnabled(on);
  }
}

// The summary's members, in order: whether each folds (asked of the registry's active watch
// where it depends on it), and its work.
struct Member {
  const char* name;
  // Takes the registry even where the answer depends on the phone alone; the lambdas in the list
  // drop the argument so that all entries share one signature.
  bool (*wants)(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  // Null when folding the pane leaves nothing to do; callers must test it before the call.
  void (*work)();
};
// The one list that the fold, the skipped work and the description walk through. A pane that is to
// fold into the summary has to be added here, and the array's size changed with it. The names are
// only used as text in the description.
const std::array<Member, 5>& members() {
  using Registry = std::shared_ptr<ZRAppRegistryInterface>;
  static const std::array<Member, 5> list = {{
      {"TRVVoccaOptinViewController", &TRVVoccaOptinViewController::wantsUnifiedFYI, nullptr},
      {"TRVDiagnosticsOptinViewController",
       [](const Registry&) { return TRVDiagnosticsOptinViewController::wantsUnifiedFYI(); }, nullptr},
      {"TRVLocationOptinViewController", [](const Registry&) { return TRVLocationOptinViewController::wantsUnifiedFYI(); },
       &TRVLocationOptinViewController::doWorkForSkippedPane},
      {"TRVSKWPOptinViewController", [](const Registry&) { return TRVSKWPOptinViewController::wantsUnifiedFYI(); },
       nullptr},
      {"TRVDictationOptinViewController",
       [](const Registry&) { return TRVDictationOptinViewController::wantsUnifiedFYI(); }, nullptr},
  }};
  return list;
}

// The frozen answer of the fold. The value of wants counts only while taken is true, which keeps a
// frozen "no" apart from no snapshot at all.
struct Snapshot {
  bool taken = false;
  bool wants = false;
};
// One instance for the whole process, shared by every flow and not tied to a registry, so a
// snapshot left in place also answers for a later flow until clearState runs.
Snapshot& snapshot() {
  static Snapshot s;
  return s;
}

}  // namespace

// ---- support functions

bool TRVShouldOfferDictation() {
  auto& assistant = AFPreferences::sharedPreferences();
  if (assistant.dictationIsEnabled()) return true;
  if (!assistant.phoneHasDictation()) return false;
  const std::string language = assistant.currentLocaleLanguage();
  const bool offer = !language.empty() && assistant.dictationIsSupportedForLanguage(language);
  mgb_setup_log().log("Dictation: phoneLanguageCode: %@; needsToRun: %d, phoneError: %@; watchError: %@", language,
                      offer ? 1 : 0, "(null)", "(null)");
  return offer;
}

// The language must be supported twice: by the phone, and by the watch's system as named by its
// name and version. A language that the phone supports but the watch's version does not gives
// false, and so does an empty one. Whether the assistant is present, allowed or switched on is not
// asked here, which is why the dictation rule and the summary's text can use this on its own.
bool TRVVoccaLanguageSupported(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  auto& assistant = AFPreferences::sharedPreferences();
  const std::string language = assistant.currentLocaleLanguage();
  const std::string name = watchProperty(registry, platform::registry::ZRDevicePropertySystemName);
  const std::string version = watchProperty(registry, platform::registry::ZRDevicePropertySystemVersion);
  bool supported = false;
  if (!language.empty()) {
    supported = assistant.isLanguageSupportedOnPhone(language) &&
                assistant.isLanguageSupportedForSystem(language, name, version);
  }
  mgb_setup_log().log(
      "phoneLanguageCode: %@, watchProductName %@, watchProductVersion %@; shouldOfferVocca: %d, phoneError: %@; "
      "watchError: %@",
      language, name, version, supported ? 1 : 0, "(null)", "(null)");
  return supported;
}

bool TRVShouldOfferVocca(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  if (!AFPreferences::sharedPreferences().phoneHasAssistant()) return false;
  // Only an explicit "no" from the policy blocks the offer; any other value, such as one that was
  // never set, goes on to the language check.
  if (MCProfileConnection::sharedConnection().effectiveBoolValueForSetting(platform::policy::MCFeatureAssistantAllowed) ==
      platform::policy::MCBoolNo) {
    return false;
  }
  return TRVVoccaLanguageSupported(registry);
}

// ---- the fold

bool TRVOptinFYIController::_wantsUnifiedFYIPane(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  for (const Member& member : members()) {
    if (member.wants(registry)) return true;
  }
  return false;
}

// While a snapshot is taken the registry argument is ignored and the frozen answer is returned,
// even if the active watch or the settings have changed since.
bool TRVOptinFYIController::wantsUnifiedFYIPane(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  const bool wants = snapshot().taken ? snapshot().wants : _wantsUnifiedFYIPane(registry);
  mgb_setup_log().log("Use %@ -> %@", snapshot().taken ? "Snapshot State" : "Fresh State",
                      wants ? "Wants Unified FYI Pane" : "Doesn't Want Unified FYI Pane");
  return wants;
}

// Needed because the pages change the very settings the fold looks at. Say diagnostics is off and
// no member wants the fold: once the user accepts diagnostics on its page, a fresh check would say
// yes and bring up the summary for something just asked. With the snapshot taken beforehand the
// answer stays no.
void TRVOptinFYIController::snapshotState(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  snapshot().wants = _wantsUnifiedFYIPane(registry);
  snapshot().taken = true;
}

// Resets both fields, so the next question is worked out afresh.
void TRVOptinFYIController::clearState() { snapshot() = {}; }

// Asks each member again from live state, not from the snapshot, so the work follows the settings
// as they are when the summary is accepted. Of the listed members only location has work.
void TRVOptinFYIController::doWorkForSkippedPanes(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  for (const Member& member : members()) {
    if (member.work && member.wants(registry)) member.work();
  }
}

// A text for diagnosis, one line for each member, each starting with a line break. Location with
// its fold wanted ends in "(Wants FYI: 1) (Has Work: 1)". It shows live answers, which can differ
// from a snapshot in force.
std::string TRVOptinFYIController::unifiedFYIDescription(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  std::string out;
  for (const Member& member : members()) {
    out += TRVFormat("\n#### %@ -> (Conforms to Protocol: %@) (Wants FYI: %@) (Has Work: %@)",
                     {member.name, "1", member.wants(registry) ? "1" : "0", member.work ? "1" : "0"});
  }
  return out;
}

// ---- location

TRVLocationOptinViewController::TRVLocationOptinViewController() { setStyle(86); }

bool TRVLocationOptinViewController::locationServicesEnabled() { return CLLocationManager::locationServicesEnabled(); }

// Location is restricted when the stored list of restricted capabilities contains "location". The
// domain is synchronized first so that a change made by another process is seen. A value that is
// absent or is not a list counts as unrestricted.
bool TRVLocationOptinViewController::locationRestricted() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize("com.orvek.dashmere");
  const platform::Value capabilities = defaults.copyAppValue("DMParentalControlsCapabilities", "com.orvek.dashmere");
  const auto* list = capabilities.asArray();
  if (!list) return false;
  for (const auto& item : *list) {
    if (item.stringValue() == "location") return true;
  }
  return false;
}

// Grants when-in-use access to the watch faces only while nothing has been decided for them, so an
// earlier grant or refusal stands and repeated calls change nothing. With location services off it
// does nothing, so a caller that turns them on has to do that first. A failure is only logged.
void TRVLocationOptinViewController::authorizeLocationForWatchFaces() {
  if (!locationServicesEnabled()) return;
  if (CLLocationManager::authorizationStatusForBundlePath(kTRVWatchFacesLocationBundle) !=
      platform::location::kCLAuthorizationStatusNotDetermined) {
    return;
  }
  auto set = CLLocationManager::setAuthorizationStatusByType(platform::location::kCLAuthorizationStatusAuthorizedWhenInUse,
                                                             kTRVWatchFacesLocationBundle);
  if (!set.ok()) mgb_setup_log().log("Could not authorise the watch faces' location: %@", set.error().description());
}

// Checks the fold again although doWorkForSkippedPanes has already done so, which keeps a direct
// call from granting access when the pane is not folded.
void TRVLocationOptinViewController::doWorkForSkippedPane() {
  if (wantsUnifiedFYI()) authorizeLocationForWatchFaces();
}

// A restriction comes first, as the user could not make the choice. Otherwise the page and the
// fold exclude each other: location is either asked here or covered by the summary.
std::optional<bool> TRVLocationOptinViewController::needsToRun() {
  if (locationRestricted()) return false;
  return !wantsUnifiedFYI();
}

std::string TRVLocationOptinViewController::titleString() { return TRVLocalizedString("LOCATION_TITLE"); }
std::string TRVLocationOptinViewController::detailString() { return TRVLocalizedString("LOCATION_DETAIL"); }
std::string TRVLocationOptinViewController::detailTitleString() { return TRVLocalizedString("WHAT_IS_LOCATION"); }
std::string TRVLocationOptinViewController::imageResource() { return TRVDeviceAssetPath("Screen-Location"); }
std::string TRVLocationOptinViewController::suggestedButtonTitle() { return TRVLocalizedString("LOCATION_ACCEPT"); }
std::string TRVLocationOptinViewController::alternateButtonTitle() { return TRVLocalizedString("LOCATION_DECLINE"); }
std::string TRVLocationOptinViewController::learnMoreButtonTitle() { return TRVLocalizedString("ABOUT_LOCATION"); }

void TRVLocationOptinViewController::learnMoreButtonPressed() {
  presentAbout(*this, "ABOUT_LOCATION_SERVICES", "AboutLocation", "ABOUT_LOCATION_SERVICES_TEXT_WIFI",
               {"ABOUT_LOCATION_SERVICES_TRAFFIC", "ABOUT_LOCATION_SERVICES_POPULAR_NEAR_ME",
                "ABOUT_LOCATION_SERVICES_FREQUENT_LOCATIONS", "ABOUT_LOCATION_SERVICES_LOCATION_BASED_PROMOVAS",
                "ABOUT_LOCATION_SERVICES_FINDORA_SUGGESTIONS", "ABOUT_LOCATION_SERVICES_LOCATION_BASED_ALERTS",
                "ABOUT_LOCATION_SERVICES_SHARE_MY_LOCATION", "ABOUT_LOCATION_SERVICES_DWELLON"},
               "ABOUT_LOCATION_SERVICES_TEXT_FOOTER");
}

void TRVLocationOptinViewController::applyConfirmedOptin(bool choice) {
  mgb_setup_log().log("Location services: %@", yesNo(choice));
  tellWatch(flow(), "location", choice);
  // Has to come before the watch faces' authorization below, which returns early while location
  // services are off. If this call fails with services off, that step therefore does nothing, and
  // the page still reports itself done.
  auto set = CLLocationManager::setLocationServicesEnabled(choice);
  if (!set.ok()) mgb_setup_log().log("Could not set location services: %@", set.error().description());
  if (choice) authorizeLocationForWatchFaces();
  reportDone();
}

// ---- workout route

TRVFitnessRouteOptinViewController::TRVFitnessRouteOptinViewController() { setStyle(70); }

// Runs only if the active watch can record routes, location is on and unrestricted, and the
// workout bundle lacks when-in-use access. The check is for "not granted", not "undecided": a
// bundle that was denied before is asked about again.
std::optional<bool> TRVFitnessRouteOptinViewController::needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  if (!TRVActiveWatchSupportsCapability(registry, kTRVWorkoutRouteCapability)) {
    mgb_setup_log().log("Skipping (%@); Paired Watch does not have capability", "TRVFitnessRouteOptinViewController");
    return false;
  }
  const bool enabled = TRVLocationOptinViewController::locationServicesEnabled();
  const bool restricted = TRVLocationOptinViewController::locationRestricted();
  const bool upSell = enabled && CLLocationManager::authorizationStatusForBundlePath(kTRVWorkoutLocationBundle) !=
                                     platform::location::kCLAuthorizationStatusAuthorizedWhenInUse;
  mgb_setup_log().log("locationServicesEnabledOnPhone: %@, locationServicesIsRestricted: %@, needsUpSell: %@",
                      yesNo(enabled), yesNo(restricted), yesNo(upSell));
  return enabled && !restricted && upSell;
}

std::string TRVFitnessRouteOptinViewController::titleString() {
  return TRVLocalizedString("ROUTE_GPS_TITLE", "MarvelleLocalizable-w93");
}
std::string TRVFitnessRouteOptinViewController::detailString() {
  return TRVLocalizedString("ROUTE_GPS_DETAIL", "MarvelleLocalizable-w93");
}
std::string TRVFitnessRouteOptinViewController::detailTitleString() {
  return TRVLocalizedString("WHAT_IS_ROUTE_GPS", "MarvelleLocalizable-w93");
}
std::string TRVFitnessRouteOptinViewController::imageResource() { return TRVDeviceAssetPath("Screen-Location"); }
std::string TRVFitnessRouteOptinViewController::suggestedButtonTitle() {
  return TRVLocalizedString("ROUTE_GPS_ACCEPT", "MarvelleLocalizable-w93");
}
std::string TRVFitnessRouteOptinViewController::alternateButtonTitle() {
  return TRVLocalizedString("ROUTE_GPS_DECLINE", "MarvelleLocalizable-w93");
}

// Declining is stored as an explicit denial and not left undecided. The page reports done even
// when the write fails, so the flow does not stop here.
void TRVFitnessRouteOptinViewController::selectedOptinChoice(bool choice) {
  auto set = CLLocationManager::setAuthorizationStatusByType(
      choice ? platform::location::kCLAuthorizationStatusAuthorizedWhenInUse : platform::location::kCLAuthorizationStatusDenied,
      kTRVWorkoutLocationBundle);
  if (!set.ok()) mgb_setup_log().log("Could not set the workout route's location: %@", set.error().description());
  reportDone();
}

// ---- voice assistant

bool TRVVoccaOptinViewController::wantsUnifiedFYI(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  return AFPreferences::sharedPreferences().assistantIsEnabled() && TRVShouldOfferVocca(registry);
}

// Runs when the assistant's state and the offer disagree. Off but offered: the user is asked to
// turn it on. On but not offered: the page only informs. On and offered is left to the summary,
// and off without an offer needs nothing. A restricted assistant ends the matter first.
std::optional<bool> TRVVoccaOptinViewController::needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  auto& assistant = AFPreferences::sharedPreferences();
  if (assistant.assistantIsRestricted()) return false;
  return assistant.assistantIsEnabled() != TRVShouldOfferVocca(registry);
}

TRVVoccaOptinViewController::TRVVoccaOptinViewController() = default;

void TRVVoccaOptinViewController::setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> d) {
  // Read before the base class stores the new delegate; afterwards the two cases could not be told
  // apart. The offer also waits for a delegate that is really there, since the registry is reached
  // through it.
  const bool first = !delegate();
  TRVOptinViewController::setDelegate(std::move(d));
  // What the page offers is settled once, when its engine adopts it: the watch it asks
  // about is the one of the engine's registry.
  if (first && delegate()) chooseOffer(appServices().registry());
}

// Settles languageSupported_ and the style together. The detail text and its title depend on
// languageSupported_, so they are meaningful only once this has run.
void TRVVoccaOptinViewController::chooseOffer(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  auto& assistant = AFPreferences::sharedPreferences();
  const std::string name = watchProperty(registry, platform::registry::ZRDevicePropertySystemName);
  const std::string version = watchProperty(registry, platform::registry::ZRDevicePropertySystemVersion);
  const bool enabled = assistant.assistantIsEnabled();
  if (!enabled || TRVShouldOfferVocca(registry)) {
    const std::string language = assistant.currentLocaleLanguage();
    const bool phone = assistant.isLanguageSupportedOnPhone(language);
    // The same two tests as TRVVoccaLanguageSupported, on the language of the locale, because
    // accepting sets the assistant to that language.
    languageSupported_ = phone && assistant.isLanguageSupportedForSystem(language, name, version);
    if (languageSupported_) {
      mgb_setup_log().log("Vocca disabled on Phone; Setting FYI: NO, and _languageSupported: (%d); ", 1);
    } else {
      mgb_setup_log().log(phone ? "Vocca pane should have been skipped! Vocca disabled on Phone, and Vocca on Watch does "
                                  "not support Phone System Language"
                                : "Vocca pane should have been skipped! Vocca disabled on Phone, and Vocca on Phone "
                                  "does not support System Language");
    }
    // Without a language to offer, the page only informs (its run rule excludes this).
    setStyle(languageSupported_ ? 86 : 96);
  } else {
    // Here the assistant is on but not offered, so the question is about the language it is set to
    // now, not that of the locale. The two can differ: with a locale the watch does not know but
    // an assistant language it does, this is true and the page shows its normal text while still
    // only informing.
    languageSupported_ = assistant.isLanguageSupportedForSystem(assistant.languageCode(), name, version);
    setStyle(96);
    mgb_setup_log().log("Vocca enabled on Phone; Setting FYI: (YES), and _languageSupported: (%d); ",
                        languageSupported_ ? 1 : 0);
  }
}

std::string TRVVoccaOptinViewController::titleString() { return TRVLocalizedString("VOCCA_TITLE"); }
std::string TRVVoccaOptinViewController::detailString() {
  return TRVLocalizedString(languageSupported_ ? "VOCCA_DETAIL" : "VOCCA_FYI_NOT_SUPPORTED_BODY");
}
std::string TRVVoccaOptinViewController::detailTitleString() {
  return TRVLocalizedString(languageSupported_ ? "WHAT_IS_VOCCA" : "VOCCA_FYI_NOT_SUPPORTED_TITLE");
}
std::string TRVVoccaOptinViewController::imageResource() { return versionedVoccaImage(appServices().registry()); }
std::string TRVVoccaOptinViewController::suggestedButtonTitle() { return TRVLocalizedString("VOCCA_ACCEPT"); }
std::string TRVVoccaOptinViewController::alternateButtonTitle() { return TRVLocalizedString("VOCCA_DECLINE"); }
std::string TRVVoccaOptinViewController::learnMoreButtonTitle() { return TRVLocalizedString("ABOUT_VOCCA"); }

void TRVVoccaOptinViewController::learnMoreButtonPressed() {
  presentAbout(*this, "ABOUT_VOCCA", "AboutVocca", "WHAT_IS_VOCCA_DESCRIPTION");
}

void TRVVoccaOptinViewController::applyConfirmedOptin(bool choice) {
  auto& assistant = AFPreferences::sharedPreferences();
  (void)assistant.setAssistantIsEnabled(choice);
  // Only accepting changes the language, to the one chooseOffer tested; declining leaves the old
  // one stored. Synchronizing comes last so that it covers both writes.
  if (choice) (void)assistant.setLanguageCode(assistant.currentLocaleLanguage());
  (void)assistant.synchronize();
  reportDone();
}

// ---- dictation

TRVDictationOptinViewController::TRVDictationOptinViewController() { setStyle(86); }

bool TRVDictationOptinViewController::wantsUnifiedFYI() { return AFPreferences::sharedPreferences().dictationIsEnabled(); }

// Dictation gets a page of its own only where the assistant's language is not supported on both
// devices but dictation can still be offered. Since dictation must be off to get this far,
// TRVShouldOfferDictation is decided by the phone's ability and the language, not by its shortcut
// for dictation already on.
std::optional<bool> TRVDictationOptinViewController::needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  return TRVActiveWatchSupportsCapability(registry, kTRVDictationCapability) && !wantsUnifiedFYI() &&
         !TRVVoccaLanguageSupported(registry) && TRVShouldOfferDictation();
}

std::string TRVDictationOptinViewController::titleString() { return TRVLocalizedString("DICTATION_TITLE"); }
std::string TRVDictationOptinViewController::detailString() { return TRVLocalizedString("DICTATION_DETAIL"); }
std::string TRVDictationOptinViewController::detailTitleString() { return TRVLocalizedString("WHAT_IS_DICTATION"); }
std::string TRVDictationOptinViewController::imageResource() {
  return versionedVoccaImage(appServices().registry());
}
std::string TRVDictationOptinViewController::suggestedButtonTitle() { return TRVLocalizedString("DICTATION_ACCEPT"); }
std::string TRVDictationOptinViewController::alternateButtonTitle() { return TRVLocalizedString("DICTATION_DECLINE"); }
std::string TRVDictationOptinViewController::learnMoreButtonTitle() { return TRVLocalizedString("ABOUT_DICTATION"); }

void TRVDictationOptinViewController::learnMoreButtonPressed() {
  presentAbout(*this, "ABOUT_DICTATION", "AboutVocca", "WHAT_IS_VOCCA_DESCRIPTION");
}

void TRVDictationOptinViewController::applyConfirmedOptin(bool choice) {
  auto& assistant = AFPreferences::sharedPreferences();
  (void)assistant.setDictationIsEnabled(choice);
  (void)assistant.synchronize();
  reportDone();
}

// ---- diagnostics

TRVDiagnosticsOptinViewController::TRVDiagnosticsOptinViewController() { setStyle(86); }

// Only an explicit "yes" folds diagnostics into the summary; an undecided value does not, so
// needsToRun asks about it.
bool TRVDiagnosticsOptinViewController::wantsUnifiedFYI() {
  return MCProfileConnection::sharedConnection().effectiveBoolValueForSetting(
             platform::policy::MCFeatureDiagnosticsSubmissionAllowed) == platform::policy::MCBoolYes;
}

// A setting locked by a profile cannot be changed by the user, so the page stays away whatever its
// value. Unlocked, both "no" and undecided bring it up.
std::optional<bool> TRVDiagnosticsOptinViewController::needsToRun() {
  if (MCProfileConnection::sharedConnection().isSettingLockedDownByRestrictions(
          platform::policy::MCFeatureDiagnosticsSubmissionAllowed)) {
    return false;
  }
  return !wantsUnifiedFYI();
}

std::string TRVDiagnosticsOptinViewController::titleString() { return TRVLocalizedString("DIAG_TITLE"); }
std::string TRVDiagnosticsOptinViewController::detailString() { return TRVLocalizedString("DIAG_DETAIL"); }
std::string TRVDiagnosticsOptinViewController::detailTitleString() { return TRVLocalizedString("WHAT_IS_DIAGS"); }
std::string TRVDiagnosticsOptinViewController::imageResource() { return TRVDeviceAssetPath("Screen-Diagnostics"); }
std::string TRVDiagnosticsOptinViewController::suggestedButtonTitle() { return TRVLocalizedString("DIAG_ACCEPT"); }
std::string TRVDiagnosticsOptinViewController::alternateButtonTitle() { return TRVLocalizedString("DIAG_DECLINE"); }
std::string TRVDiagnosticsOptinViewController::learnMoreButtonTitle() { return TRVLocalizedString("ABOUT_DIAGS"); }

void TRVDiagnosticsOptinViewController::learnMoreButtonPressed() {
  presentAbout(*this, "ABOUT_DIAGNOSTICS_PRIVACY", "AboutDiagnostics", "ABOUT_DIAGNOSTICS_INFO_TEXT");
}

void TRVDiagnosticsOptinViewController::applyConfirmedOptin(bool choice) {
  auto set = MCProfileConnection::sharedConnection().setBoolValue(choice,
                                                                  platform::policy::MCFeatureDiagnosticsSubmissionAllowed);
  if (!set.ok()) mgb_setup_log().log("Could not set diagnostics submission: %@", set.error().description());
  // The watch is told what the user chose, not whether the phone's own write succeeded.
  tellWatch(flow(), "diagnostics", choice);
  reportDone();
}

// ---- device finding

TRVSKWPOptinViewController::TRVSKWPOptinViewController() { setStyle(86); }

std::optional<bool> TRVSKWPOptinViewController::controllerNeedsToRunForDelegate(TRVGuidrelControllerDelegate& flow) {
  // The device-finding service is asked last, and only when everything else holds; the
  // wait for its answer is bounded.
  const bool hasAccount = TRVSeekwellController::usernameForAccount().has_value();
  // The flag is read only when there is an account, so without one the log shows both values as 0.
  const bool provisioned =
      hasAccount && platform::UserDefaults::shared().getAppBooleanValue("AccountProvisioned", kTRVSeekwellSettingsDomain);
  bool runs = hasAccount && provisioned && flow.hasSignedInToNimbra() &&
              TRVActiveDeviceSupportsFindingLock(flow.appServices().registry());
  // The last test: a device locator that is already on leaves nothing to ask.
  if (runs) runs = !TRVSeekwellController::isDeviceLocatorEnabled();
  mgb_setup_log().log("TRVSKWPOptinViewController needs to run %@; hasPrimaryAccount: (%d); isProvisioned: (%d)",
                      runs ? "1" : "0", hasAccount ? 1 : 0, provisioned ? 1 : 0);
  return runs;
}

std::string TRVSKWPOptinViewController::titleString() { return TRVLocalizedString("SKWP_TITLE"); }
std::string TRVSKWPOptinViewController::detailString() { return TRVLocalizedString("SKWP_DETAIL"); }
std::string TRVSKWPOptinViewController::suggestedButtonTitle() { return TRVLocalizedString("SKWP_ACCEPT"); }
std::string TRVSKWPOptinViewController::alternateButtonTitle() { return TRVLocalizedString("SKWP_DECLINE"); }

// Declining writes nothing, so the locator stays as it was.
void TRVSKWPOptinViewController::applyConfirmedOptin(bool choice) {
  if (choice) {
    mgb_setup_log().log("Enabling SKWP for Companion.");
    TRVSeekwellController::enabledDeviceLocatorForCompanion();
  }
  reportDone();
}

// ---- summary

TRVUnifiedOptinFYIViewController::TRVUnifiedOptinFYIViewController() { setStyle(96); }

// Needs both sides: the phone's stored flag and a watch with telephony of its own. The flag is
// checked first, so the watch is not asked when the phone does not qualify.
bool TRVUnifiedOptinFYIViewController::hasTelephonyAndIsVerdal(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  if (!platform::UserDefaults::shared().getAppBooleanValue("PhoneIsVerdalCapable", kVazudaDomain)) return false;
  return TRVActiveWatchSupportsCapability(registry, kTRVOwnTelephonyCapability);
}

// The telephony case overrides the fold: the summary then runs even if no member wants it, and
// even if a snapshot says no.
std::optional<bool> TRVUnifiedOptinFYIViewController::needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  if (hasTelephonyAndIsVerdal(registry)) return true;
  return TRVOptinFYIController::wantsUnifiedFYIPane(registry);
}

std::string TRVUnifiedOptinFYIViewController::titleString() { return TRVLocalizedString("UNIFIED_FYI_TITLE"); }
std::string TRVUnifiedOptinFYIViewController::okayButtonTitle() { return TRVLocalizedString("UNIFIED_FYI_OK"); }

std::string TRVUnifiedOptinFYIViewController::imageResource() {
  const auto registry = appServices().registry();
  // The value kept when no range below matches, so a watch outside all of them gets the v4
  // picture.
  std::string suffix = "-v4";
  if (TRVActiveWatchIsCompatibleWithVersions(registry, 4)) {
    suffix = "-v4";
  } else if (TRVActiveWatchIsCompatibleWithVersions(registry, 3, 4)) {
    suffix = "-v3";
  } else if (TRVActiveWatchIsCompatibleWithVersions(registry, 2, 3)) {
    suffix = "-v2";
  }
  return TRVDeviceAssetPath("Screen-Wendril" + suffix);
}

// Builds the key of the text from the watch and the language. With the assistant's language
// supported and telephony on both sides it is "UNIFIED_FYI_DETAIL-v4_WIFI-VD"; without either it
// is "UNIFIED_FYI_DETAIL_DICTATION_ONLY-v4_WIFI". The "-v4" part is fixed and does not follow the
// picture's suffix, so the string table needs an entry for each of the four combinations.
std::string TRVUnifiedOptinFYIViewController::detailKey() const {
  const auto registry = appServices().registry();
  std::string key = TRVVoccaLanguageSupported(registry) ? "UNIFIED_FYI_DETAIL" : "UNIFIED_FYI_DETAIL_DICTATION_ONLY";
  key += TRVFormat("%@_WIFI", {"-v4"});
  if (hasTelephonyAndIsVerdal(registry)) key += "-VD";
  return key;
}

std::string TRVUnifiedOptinFYIViewController::detailString() { return TRVLocalizedString(detailKey()); }

void TRVUnifiedOptinFYIViewController::okayButtonPressed() {
  // Done before reporting, while this page is still the flow's current step; its registry decides
  // which members still want their work.
  TRVOptinFYIController::doWorkForSkippedPanes(appServices().registry());
  reportDone();
}

// Makes the pages known by class name together with their run rules, so the engine can ask a rule
// before any page is built. The rules come in three forms: device finding needs the flow itself
// for its sign-in state, location and diagnostics depend on the phone alone, and the others get
// the flow's registry. A rule that starts to depend on the watch has to move to the registry form.
void TRVRegisterOptinPages() {
  // Wraps a rule without arguments and leaves the form that takes the flow empty.
  auto plain = [](std::optional<bool> (*rule)()) {
    return TRVGuidrelClassTraits{.controllerNeedsToRunForGuidrelControllerDelegate = {}, .controllerNeedsToRun = rule};
  };
  TRVRegisterGuidrelClass<TRVSKWPOptinViewController>(
      "TRVSKWPOptinViewController",
      {.controllerNeedsToRunForGuidrelControllerDelegate =
           [](TRVGuidrelControllerDelegate& flow) { return TRVSKWPOptinViewController::controllerNeedsToRunForDelegate(flow); },
       .controllerNeedsToRun = {}});
  TRVRegisterGuidrelClass<TRVLocationOptinViewController>("TRVLocationOptinViewController",
                                                          plain(&TRVLocationOptinViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVFitnessRouteOptinViewController>(
      "TRVFitnessRouteOptinViewController", TRVGuidrelTraitsOfFlowRegistry(&TRVFitnessRouteOptinViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVVoccaOptinViewController>(
      "TRVVoccaOptinViewController", TRVGuidrelTraitsOfFlowRegistry(&TRVVoccaOptinViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVDictationOptinViewController>(
      "TRVDictationOptinViewController", TRVGuidrelTraitsOfFlowRegistry(&TRVDictationOptinViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVDiagnosticsOptinViewController>(
      "TRVDiagnosticsOptinViewController", plain(&TRVDiagnosticsOptinViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVUnifiedOptinFYIViewController>(
      "TRVUnifiedOptinFYIViewController", TRVGuidrelTraitsOfFlowRegistry(&TRVUnifiedOptinFYIViewController::needsToRun));
}

}  // namespace vazuda
