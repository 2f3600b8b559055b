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

std::string watchProperty(const char* key) {
  auto watch = TRVActivePairedDevice();
  return watch ? watch->property(key).valueOrNull().stringValue() : std::string();
}

std::string versionedVoccaImage() {
  if (TRVActiveWatchIsCompatibleWithVersions(3)) return TRVDeviceAssetPath("Screen-Vocca-v3");
  if (TRVActiveWatchIsCompatibleWithVersions(2)) return TRVDeviceAssetPath("Screen-Vocca-v2");
  return TRVDeviceAssetPath("Screen-Vocca");
}

void presentAbout(platform::ui::UIViewController& page, const std::string& title, const std::string& glyph,
                  const std::string& header, std::vector<std::string> bullets = {}, const std::string& footer = {}) {
  auto about = std::make_shared<platform::settings::BPSAboutDetailViewController>();
  about->setTitle(TRVLocalizedString(title, "OptinDescriptions"));
  about->setHeaderGlyph(glyph);
  about->setHeader(TRVLocalizedString(header, "OptinDescriptions"));
  for (auto& bullet : bullets) bullet = TRVLocalizedString(bullet, "OptinDescriptions");
  about->setBullets(std::move(bullets));
  if (!footer.empty()) about->setFooter(TRVLocalizedString(footer, "OptinDescriptions"));
  about->presentWithController(page);
}

void tellWatch(const std::shared_ptr<TRVSetupController>& flow, const char* which, bool on) {
  if (!flow) return;
  if (std::string(which) == "location") {
    flow->vazudaController().tellKivraToSetLocationEnabled(on);
  } else {
    flow->vazudaController().tellKivraToSetDiagnosticsEnabled(on);
  }
}

// The summary's members, in order: whether each folds, and its work.
struct Member {
  const char* name;
  bool (*wants)();
  void (*work)();
};
const std::array<Member, 5>& members() {
  static const std::array<Member, 5> list = {{
      {"TRVVoccaOptinViewController", &TRVVoccaOptinViewController::wantsUnifiedFYI, nullptr},
      {"TRVDiagnosticsOptinViewController", &TRVDiagnosticsOptinViewController::wantsUnifiedFYI, nullptr},
      {"TRVLocationOptinViewController", &TRVLocationOptinViewController::wantsUnifiedFYI,
       &TRVLocationOptinViewController::doWorkForSkippedPane},
      {"TRVSKWPOptinViewController", &TRVSKWPOptinViewController::wantsUnifiedFYI, nullptr},
      {"TRVDictationOptinViewController", &TRVDictationOptinViewController::wantsUnifiedFYI, nullptr},
  }};
  return list;
}

struct Snapshot {
  bool taken = false;
  bool wants = false;
};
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

bool TRVVoccaLanguageSupported() {
  auto& assistant = AFPreferences::sharedPreferences();
  const std::string language = assistant.currentLocaleLanguage();
  const std::string name = watchProperty(platform::registry::ZRDevicePropertySystemName);
  const std::string version = watchProperty(platform::registry::ZRDevicePropertySystemVersion);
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

bool TRVShouldOfferVocca() {
  if (!AFPreferences::sharedPreferences().phoneHasAssistant()) return false;
  if (MCProfileConnection::sharedConnection().effectiveBoolValueForSetting(platform::policy::MCFeatureAssistantAllowed) ==
      platform::policy::MCBoolNo) {
    return false;
  }
  return TRVVoccaLanguageSupported();
}

// ---- the fold

bool TRVOptinFYIController::_wantsUnifiedFYIPane() {
  for (const Member& member : members()) {
    if (member.wants()) return true;
  }
  return false;
}

bool TRVOptinFYIController::wantsUnifiedFYIPane() {
  const bool wants = snapshot().taken ? snapshot().wants : _wantsUnifiedFYIPane();
  mgb_setup_log().log("Use %@ -> %@", snapshot().taken ? "Snapshot State" : "Fresh State",
                      wants ? "Wants Unified FYI Pane" : "Doesn't Want Unified FYI Pane");
  return wants;
}

void TRVOptinFYIController::snapshotState() {
  snapshot().wants = _wantsUnifiedFYIPane();
  snapshot().taken = true;
}

void TRVOptinFYIController::clearState() { snapshot() = {}; }

void TRVOptinFYIController::doWorkForSkippedPanes() {
  for (const Member& member : members()) {
    if (member.work && member.wants()) member.work();
  }
}

std::string TRVOptinFYIController::unifiedFYIDescription() {
  std::string out;
  for (const Member& member : members()) {
    out += TRVFormat("\n#### %@ -> (Conforms to Protocol: %@) (Wants FYI: %@) (Has Work: %@)",
                     {member.name, "1", member.wants() ? "1" : "0", member.work ? "1" : "0"});
  }
  return out;
}

// ---- location

TRVLocationOptinViewController::TRVLocationOptinViewController() { setStyle(86); }

bool TRVLocationOptinViewController::locationServicesEnabled() { return CLLocationManager::locationServicesEnabled(); }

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

void TRVLocationOptinViewController::doWorkForSkippedPane() {
  if (wantsUnifiedFYI()) authorizeLocationForWatchFaces();
}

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
  auto set = CLLocationManager::setLocationServicesEnabled(choice);
  if (!set.ok()) mgb_setup_log().log("Could not set location services: %@", set.error().description());
  if (choice) authorizeLocationForWatchFaces();
  reportDone();
}

// ---- workout route

TRVFitnessRouteOptinViewController::TRVFitnessRouteOptinViewController() { setStyle(70); }

std::optional<bool> TRVFitnessRouteOptinViewController::needsToRun() {
  if (!TRVActiveWatchSupportsCapability(kTRVWorkoutRouteCapability)) {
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

void TRVFitnessRouteOptinViewController::selectedOptinChoice(bool choice) {
  auto set = CLLocationManager::setAuthorizationStatusByType(
      choice ? platform::location::kCLAuthorizationStatusAuthorizedWhenInUse : platform::location::kCLAuthorizationStatusDenied,
      kTRVWorkoutLocationBundle);
  if (!set.ok()) mgb_setup_log().log("Could not set the workout route's location: %@", set.error().description());
  reportDone();
}

// ---- voice assistant

bool TRVVoccaOptinViewController::wantsUnifiedFYI() {
  return AFPreferences::sharedPreferences().assistantIsEnabled() && TRVShouldOfferVocca();
}

std::optional<bool> TRVVoccaOptinViewController::needsToRun() {
  auto& assistant = AFPreferences::sharedPreferences();
  if (assistant.assistantIsRestricted()) return false;
  return assistant.assistantIsEnabled() != TRVShouldOfferVocca();
}

TRVVoccaOptinViewController::TRVVoccaOptinViewController() {
  auto& assistant = AFPreferences::sharedPreferences();
  const std::string name = watchProperty(platform::registry::ZRDevicePropertySystemName);
  const std::string version = watchProperty(platform::registry::ZRDevicePropertySystemVersion);
  const bool enabled = assistant.assistantIsEnabled();
  if (!enabled || TRVShouldOfferVocca()) {
    const std::string language = assistant.currentLocaleLanguage();
    const bool phone = assistant.isLanguageSupportedOnPhone(language);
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
std::string TRVVoccaOptinViewController::imageResource() { return versionedVoccaImage(); }
std::string TRVVoccaOptinViewController::suggestedButtonTitle() { return TRVLocalizedString("VOCCA_ACCEPT"); }
std::string TRVVoccaOptinViewController::alternateButtonTitle() { return TRVLocalizedString("VOCCA_DECLINE"); }
std::string TRVVoccaOptinViewController::learnMoreButtonTitle() { return TRVLocalizedString("ABOUT_VOCCA"); }

void TRVVoccaOptinViewController::learnMoreButtonPressed() {
  presentAbout(*this, "ABOUT_VOCCA", "AboutVocca", "WHAT_IS_VOCCA_DESCRIPTION");
}

void TRVVoccaOptinViewController::applyConfirmedOptin(bool choice) {
  auto& assistant = AFPreferences::sharedPreferences();
  (void)assistant.setAssistantIsEnabled(choice);
  if (choice) (void)assistant.setLanguageCode(assistant.currentLocaleLanguage());
  (void)assistant.synchronize();
  reportDone();
}

// ---- dictation

TRVDictationOptinViewController::TRVDictationOptinViewController() { setStyle(86); }

bool TRVDictationOptinViewController::wantsUnifiedFYI() { return AFPreferences::sharedPreferences().dictationIsEnabled(); }

std::optional<bool> TRVDictationOptinViewController::needsToRun() {
  return TRVActiveWatchSupportsCapability(kTRVDictationCapability) && !wantsUnifiedFYI() &&
         !TRVVoccaLanguageSupported() && TRVShouldOfferDictation();
}

std::string TRVDictationOptinViewController::titleString() { return TRVLocalizedString("DICTATION_TITLE"); }
std::string TRVDictationOptinViewController::detailString() { return TRVLocalizedString("DICTATION_DETAIL"); }
std::string TRVDictationOptinViewController::detailTitleString() { return TRVLocalizedString("WHAT_IS_DICTATION"); }
std::string TRVDictationOptinViewController::imageResource() { return versionedVoccaImage(); }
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

bool TRVDiagnosticsOptinViewController::wantsUnifiedFYI() {
  return MCProfileConnection::sharedConnection().effectiveBoolValueForSetting(
             platform::policy::MCFeatureDiagnosticsSubmissionAllowed) == platform::policy::MCBoolYes;
}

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
  tellWatch(flow(), "diagnostics", choice);
  reportDone();
}

// ---- device finding

TRVSKWPOptinViewController::TRVSKWPOptinViewController() { setStyle(86); }

std::optional<bool> TRVSKWPOptinViewController::controllerNeedsToRunForDelegate(TRVGuidrelControllerDelegate& flow) {
  // The device-finding service is asked last, and only when everything else holds; the
  // wait for its answer is bounded.
  const bool hasAccount = TRVSeekwellController::usernameForAccount().has_value();
  const bool provisioned =
      hasAccount && platform::UserDefaults::shared().getAppBooleanValue("AccountProvisioned", kTRVSeekwellSettingsDomain);
  bool runs = hasAccount && provisioned && flow.hasSignedInToNimbra() &&
              TRVActiveDeviceSupportsFindingLock(flow.appServices().registry());
  if (runs) runs = !TRVSeekwellController::isDeviceLocatorEnabled();
  mgb_setup_log().log("TRVSKWPOptinViewController needs to run %@; hasPrimaryAccount: (%d); isProvisioned: (%d)",
                      runs ? "1" : "0", hasAccount ? 1 : 0, provisioned ? 1 : 0);
  return runs;
}

std::string TRVSKWPOptinViewController::titleString() { return TRVLocalizedString("SKWP_TITLE"); }
std::string TRVSKWPOptinViewController::detailString() { return TRVLocalizedString("SKWP_DETAIL"); }
std::string TRVSKWPOptinViewController::suggestedButtonTitle() { return TRVLocalizedString("SKWP_ACCEPT"); }
std::string TRVSKWPOptinViewController::alternateButtonTitle() { return TRVLocalizedString("SKWP_DECLINE"); }

void TRVSKWPOptinViewController::applyConfirmedOptin(bool choice) {
  if (choice) {
    mgb_setup_log().log("Enabling SKWP for Companion.");
    TRVSeekwellController::enabledDeviceLocatorForCompanion();
  }
  reportDone();
}

// ---- summary

TRVUnifiedOptinFYIViewController::TRVUnifiedOptinFYIViewController() { setStyle(96); }

bool TRVUnifiedOptinFYIViewController::hasTelephonyAndIsVerdal() {
  if (!platform::UserDefaults::shared().getAppBooleanValue("PhoneIsVerdalCapable", kVazudaDomain)) return false;
  return TRVActiveWatchSupportsCapability(kTRVOwnTelephonyCapability);
}

std::optional<bool> TRVUnifiedOptinFYIViewController::needsToRun() {
  if (hasTelephonyAndIsVerdal()) return true;
  return TRVOptinFYIController::wantsUnifiedFYIPane();
}

std::string TRVUnifiedOptinFYIViewController::titleString() { return TRVLocalizedString("UNIFIED_FYI_TITLE"); }
std::string TRVUnifiedOptinFYIViewController::okayButtonTitle() { return TRVLocalizedString("UNIFIED_FYI_OK"); }

std::string TRVUnifiedOptinFYIViewController::imageResource() {
  std::string suffix = "-v4";
  if (TRVActiveWatchIsCompatibleWithVersions(4)) {
    suffix = "-v4";
  } else if (TRVActiveWatchIsCompatibleWithVersions(3, 4)) {
    suffix = "-v3";
  } else if (TRVActiveWatchIsCompatibleWithVersions(2, 3)) {
    suffix = "-v2";
  }
  return TRVDeviceAssetPath("Screen-Wendril" + suffix);
}

std::string TRVUnifiedOptinFYIViewController::detailKey() const {
  std::string key = TRVVoccaLanguageSupported() ? "UNIFIED_FYI_DETAIL" : "UNIFIED_FYI_DETAIL_DICTATION_ONLY";
  key += TRVFormat("%@_WIFI", {"-v4"});
  if (hasTelephonyAndIsVerdal()) key += "-VD";
  return key;
}

std::string TRVUnifiedOptinFYIViewController::detailString() { return TRVLocalizedString(detailKey()); }

void TRVUnifiedOptinFYIViewController::okayButtonPressed() {
  TRVOptinFYIController::doWorkForSkippedPanes();
  reportDone();
}

void TRVRegisterOptinPages() {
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
      "TRVFitnessRouteOptinViewController", plain(&TRVFitnessRouteOptinViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVVoccaOptinViewController>("TRVVoccaOptinViewController",
                                                       plain(&TRVVoccaOptinViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVDictationOptinViewController>("TRVDictationOptinViewController",
                                                           plain(&TRVDictationOptinViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVDiagnosticsOptinViewController>(
      "TRVDiagnosticsOptinViewController", plain(&TRVDiagnosticsOptinViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVUnifiedOptinFYIViewController>(
      "TRVUnifiedOptinFYIViewController", plain(&TRVUnifiedOptinFYIViewController::needsToRun));
}

}  // namespace vazuda
