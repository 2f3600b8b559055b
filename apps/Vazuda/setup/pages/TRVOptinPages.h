// The opt-in pages after the exchange (device finding, location, workout route, voice
// assistant, dictation, diagnostics) and the summary page they fold into when the phone
// already has their feature on. Each page runs only while its question is open, applies
// the choice at once (the phone's setting; for location and diagnostics the wrist device
// is told too) and reports done.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/setup/pages/TRVOptinViewController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"

namespace vazuda {

// Declares a class for each opt-in question and one for the summary page, plus static helpers that
// decide which of them come up. Whether a page runs or folds is asked through static functions,
// without a page object; the virtual text, image and button methods then serve a single page. On
// the pages with a confirmation alert, the suggested button opens it with true, while the
// alternate button goes straight to applyConfirmedOptin(false). Questions about the wrist device
// are handed a registry as a parameter.
inline constexpr const char* kTRVWatchFacesLocationBundle = "/System/Library/LocationBundles/OrvekWatchFaces.bundle";
inline constexpr const char* kTRVWorkoutLocationBundle = "/System/Library/LocationBundles/OrvekWatchWorkout.bundle";
// This and the strings that follow are UUIDs in text form, as TRVActiveWatchSupportsCapability
// takes them. That function answers no when the text does not parse, so a malformed string here
// would look like a watch without the feature, not like an error.
inline constexpr const char* kTRVDeviceFindingCapability = "02168E84-5DD8-4B19-9204-A79F04B33A32";
inline constexpr const char* kTRVDictationCapability = "41453C7F-5D99-4842-9DE4-F37E3A4D9D50";
inline constexpr const char* kTRVWorkoutRouteCapability = "7664BE48-77C3-48E5-BEE7-7EB383BA163C";
inline constexpr const char* kTRVOwnTelephonyCapability = "4AA3FF3B-3224-42E6-995E-481F49AE9260";

void TRVRegisterOptinPages();

bool TRVShouldOfferDictation();
// Of the registry's active watch (a page asks its services' registry).
bool TRVVoccaLanguageSupported(const std::shared_ptr<ZRAppRegistryInterface>& registry);
bool TRVShouldOfferVocca(const std::shared_ptr<ZRAppRegistryInterface>& registry);

// The fold: whether the summary page is needed, and the work the folded pages owe; the
// registry is the one whose active watch the pages ask about.
struct TRVOptinFYIController {
  static bool wantsUnifiedFYIPane(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  static bool _wantsUnifiedFYIPane(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  static void snapshotState(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  static void clearState();
  static void doWorkForSkippedPanes(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  static std::string unifiedFYIDescription(const std::shared_ptr<ZRAppRegistryInterface>& registry);
};

class TRVLocationOptinViewController : public TRVOptinViewController {
 public:
  TRVLocationOptinViewController();
  // TRVOptinViewController::loadView builds the root view's identifier from this name, giving
  // "page.TRVLocationOptinViewController". Changing the returned string therefore also changes
  // what a script has to wait for.
  std::string className() const override { return "TRVLocationOptinViewController"; }
  static bool locationServicesEnabled();
  static bool locationRestricted();
  static void authorizeLocationForWatchFaces();
  // The fold test is the plain state of the setting: with location services on already the page
  // wants to fold, with them off it does not.
  static bool wantsUnifiedFYI() { return locationServicesEnabled(); }
  static void doWorkForSkippedPane();
  // The optional may be empty or hold true or false. In a condition an optional holding false
  // still tests as true, so a caller must read the held value and not just its presence.
  static std::optional<bool> needsToRun();
  std::string titleString() override;
  std::string detailString() override;
  std::string detailTitleString() override;
  std::string imageResource() override;
  std::string suggestedButtonTitle() override;
  std::string alternateButtonTitle() override;
  std::string learnMoreButtonTitle() override;
  // The alert receives the choice along with its text, and applyConfirmedOptin is not called from
  // here. Work that belongs to a confirmed yes goes into applyConfirmedOptin, not into this
  // handler.
  void suggestedButtonPressed() override { showOptinConfirmationAlert(TRVLocalizedString("LOCATION_CONFIRMATION"), true); }
  void alternateButtonPressed() override { applyConfirmedOptin(false); }
  void learnMoreButtonPressed() override;
  void applyConfirmedOptin(bool choice) override;
};

// There is no confirmation step on this page: both buttons hand their answer to
// selectedOptinChoice, and applyConfirmedOptin is not overridden. Work for either answer therefore
// belongs in selectedOptinChoice.
class TRVFitnessRouteOptinViewController : public TRVOptinViewController {
 public:
  TRVFitnessRouteOptinViewController();
  std::string className() const override { return "TRVFitnessRouteOptinViewController"; }
  static std::optional<bool> needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  std::string titleString() override;
  std::string detailString() override;
  std::string detailTitleString() override;
  std::string imageResource() override;
  std::string suggestedButtonTitle() override;
  std::string alternateButtonTitle() override;
  void suggestedButtonPressed() override { selectedOptinChoice(true); }
  void alternateButtonPressed() override { selectedOptinChoice(false); }
  void selectedOptinChoice(bool choice) override;
};

class TRVVoccaOptinViewController : public TRVOptinViewController {
 public:
  TRVVoccaOptinViewController();
  std::string className() const override { return "TRVVoccaOptinViewController"; }
  static bool wantsUnifiedFYI(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  static std::optional<bool> needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  // Settles what the page offers once its engine adopts it.
  void setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) override;
  bool languageSupported() const { return languageSupported_; }
  std::string titleString() override;
  std::string detailString() override;
  std::string detailTitleString() override;
  std::string imageResource() override;
  std::string suggestedButtonTitle() override;
  std::string alternateButtonTitle() override;
  std::string learnMoreButtonTitle() override;
  void suggestedButtonPressed() override { showOptinConfirmationAlert(TRVLocalizedString("VOCCA_CONFIRMATION"), true); }
  void alternateButtonPressed() override { applyConfirmedOptin(false); }
  // The okay button carries no choice: it reports done without passing through
  // applyConfirmedOptin, so this path turns nothing on or off.
  void okayButtonPressed() override { reportDone(); }
  void learnMoreButtonPressed() override;
  void applyConfirmedOptin(bool choice) override;

 private:
  void chooseOffer(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  // Starts false, so a page that no engine has adopted yet reads as not supporting the language.
  // Read languageSupported() only after setDelegate has run.
  bool languageSupported_ = false;
};

class TRVDictationOptinViewController : public TRVOptinViewController {
 public:
  TRVDictationOptinViewController();
  std::string className() const override { return "TRVDictationOptinViewController"; }
  static bool wantsUnifiedFYI();
  static std::optional<bool> needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  std::string titleString() override;
  std::string detailString() override;
  std::string detailTitleString() override;
  std::string imageResource() override;
  std::string suggestedButtonTitle() override;
  std::string alternateButtonTitle() override;
  std::string learnMoreButtonTitle() override;
  void suggestedButtonPressed() override { showOptinConfirmationAlert(TRVLocalizedString("DICTATION_CONFIRMATION"), true); }
  void alternateButtonPressed() override { applyConfirmedOptin(false); }
  void learnMoreButtonPressed() override;
  void applyConfirmedOptin(bool choice) override;
};

class TRVDiagnosticsOptinViewController : public TRVOptinViewController {
 public:
  TRVDiagnosticsOptinViewController();
  std::string className() const override { return "TRVDiagnosticsOptinViewController"; }
  static bool wantsUnifiedFYI();
  static std::optional<bool> needsToRun();
  std::string titleString() override;
  std::string detailString() override;
  std::string detailTitleString() override;
  std::string imageResource() override;
  std::string suggestedButtonTitle() override;
  std::string alternateButtonTitle() override;
  std::string learnMoreButtonTitle() override;
  void suggestedButtonPressed() override { showOptinConfirmationAlert(TRVLocalizedString("DIAGS_CONFIRMATION"), true); }
  // Declining skips the alert but still runs applyConfirmedOptin, so a no is handled as a choice
  // of its own and not as a page passed over.
  void alternateButtonPressed() override { applyConfirmedOptin(false); }
  void learnMoreButtonPressed() override;
  void applyConfirmedOptin(bool choice) override;
};

class TRVSKWPOptinViewController : public TRVOptinViewController {
 public:
  TRVSKWPOptinViewController();
  std::string className() const override { return "TRVSKWPOptinViewController"; }
  // Constant, so no state of the phone or the watch makes this page ask for the fold.
  static bool wantsUnifiedFYI() { return false; }
  // Takes the flow itself by reference, where the other pages' run tests take a registry or
  // nothing, so a caller needs a live flow to ask.
  static std::optional<bool> controllerNeedsToRunForDelegate(TRVGuidrelControllerDelegate& flow);
  std::string titleString() override;
  std::string detailString() override;
  std::string suggestedButtonTitle() override;
  std::string alternateButtonTitle() override;
  void suggestedButtonPressed() override { showOptinConfirmationAlert(TRVLocalizedString("SKWP_CONFIRMATION"), true); }
  void alternateButtonPressed() override { applyConfirmedOptin(false); }
  void applyConfirmedOptin(bool choice) override;
};

class TRVUnifiedOptinFYIViewController : public TRVOptinViewController {
 public:
  TRVUnifiedOptinFYIViewController();
  std::string className() const override { return "TRVUnifiedOptinFYIViewController"; }
  static bool hasTelephonyAndIsVerdal(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  static std::optional<bool> needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  std::string titleString() override;
  std::string okayButtonTitle() override;
  std::string imageResource() override;
  std::string detailKey() const;
  std::string detailString() override;
  // The one press handled here is okay. The page overrides neither the suggested and alternate
  // handlers nor applyConfirmedOptin, so it collects no answer per feature.
  void okayButtonPressed() override;
};

}  // namespace vazuda
