// The set-up engine: one per set-up run. The application object makes it for a mode,
// presents its navigation controller and sends run(); the engine then pushes the mode's
// first page, walks the page order as each page reports done, holds before pages that
// are not ready (a wait page once a hold lasts), mirrors each page to the wrist device as
// a page type number and turns Back into the reset question where going back is not
// allowed. It never ends the flow itself: the finish page, or a page that gives up, asks
// the application object to dismiss or reset it, which then calls invalidateState.
//
// Main queue only. Blocks that outlive a call (the wait page's timer, a deferred release)
// hold the engine weakly.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "apps/Vazuda/setup/TRVGuidrelFlowTable.h"
#include "apps/Vazuda/setup/TRVGuidrelNavigationController.h"
#include "apps/Vazuda/setup/TRVSetupFlowParts.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Source.h"
#include "platform/ui/Controllers.h"

namespace vazuda {

enum TRVSetupMode : unsigned {
  TRVSetupModePairing = 1,
  TRVSetupModeResetNotice = 2,
  TRVSetupModeResumeSync = 3,
  TRVSetupModeMigration = 4,
  TRVSetupModeMigrationSync = 5,
};

// The pairing folder's page, which this folder does not include: named for pairingPage().
class TRVKivraCaptureViewController;
class MGBVazudaCompanionController;

class TRVSoftwareUpdateController;

class TRVSetupController : public std::enable_shared_from_this<TRVSetupController>,
                           public TRVGuidrelControllerDelegate,
                           public platform::ui::UINavigationControllerDelegate,
                           public TRVGuidrelNavigationControllerDelegate {
 public:
  using Page = std::shared_ptr<platform::settings::BPSGuidrelController>;

  // The app's services are handed on to the pages the engine makes; the companion controller
  // is the app's (without one the engine keeps its own); the parts are the app's pairing
  // page and silent sign-in.
  static std::shared_ptr<TRVSetupController> initWithMode(unsigned mode, TRVAppServices services,
                                                          MGBVazudaCompanionController* companion = nullptr,
                                                          TRVSetupFlowParts parts = {});
  const TRVAppServices& services() const { return services_; }
  TRVAppServices appServices() const override { return services_; }
  ~TRVSetupController() override;
  unsigned mode() const { return mode_; }
  bool isMigrating() const { return mode_ == TRVSetupModeMigration || mode_ == TRVSetupModeMigrationSync; }
  // Set before run: the migration flow opens for a watch the user chose and consented to on
  // its own screen, so it consents to no other movable watch.
  void setMigrationConsentGiven(bool given) { migrationConsentGiven_ = given; }

  std::shared_ptr<TRVGuidrelNavigationController> navigationController() const { return navigation_; }
  void run();
  // A migration's sync began before any pairing did: the flow turns to that sync.
  void didBeginMigrationSync();
  void invalidateState();
  void reloadAppearance();
  bool hasStartedPairing() const;
  bool isAlreadyPaired() const;
  bool canPairAgain() const;
  unsigned position() const { return 0; }
  unsigned state() const { return 0; }
  const std::vector<Page>& guidrelControllers() const { return pages_; }
  void popControllerAnimated(bool animated);
  void showBusyIndicator(bool show);
  const std::shared_ptr<platform::ui::UIActivityIndicatorView>& busyIndicator() const { return busyIndicator_; }

  // The page order, the next page after a class and the page for a named class.
  static TRVGuidrelFlowMapping guidrelFlowMapping() { return TRVGuidrelFlowMappingBuild(); }
  Page _controllerFollowingControllerClass(const std::string& className);
  Page _controllerForClass(const std::string& className);

  // Page type lookups (the numbers the wrist device is told).
  static unsigned controllerTypeForPage(const platform::settings::BPSGuidrelController* page,
                                        const platform::ui::UIViewController* viewController);
  static bool isMirrored(const platform::settings::BPSGuidrelController* page,
                         const platform::ui::UIViewController* viewController);

  // TRVGuidrelControllerDelegate.
  void guidrelControllerDone(platform::settings::BPSGuidrelController& page) override;
  void guidrelControllerDone(platform::settings::BPSGuidrelController& page, const std::string& nextControllerClass) override;
  void guidrelControllerDone(platform::settings::BPSGuidrelController& page, unsigned transitionToMode) override;
  void guidrelControllerReleaseHold(platform::settings::BPSGuidrelController& page) override;
  void guidrelControllerReleaseHoldAndSkip(platform::settings::BPSGuidrelController& page) override;
  Page popToGuidrelControllerWithClass(const std::string&, bool) override { return nullptr; }
  Page topGuidrelController() const override { return pages_.empty() ? nullptr : pages_.back(); }
  Page nextControllerAfterHold() const override { return nextControllerAfterHold_; }
  Page controllerDisplayedWhileOnHold() const { return controllerDisplayedWhileOnHold_; }
  bool guidrelControllerIsBeingHeldOff(const platform::settings::BPSGuidrelController& page) const override {
    return nextControllerAfterHold_.get() == &page;
  }
  void guidrelControllerCancelAnyHold() override;
  void displayCompanionTooOldPairingFailureAlertWithDismissalHandler(std::function<void()> handler) override;
  void displayUpdateControllerAnimated(bool animated, std::function<void()> completion) override;

  bool hasAddedPasscode() const override { return hasAddedPasscode_; }
  void setHasAddedPasscode(bool v) override { hasAddedPasscode_ = v; }
  bool hasSignedInToNimbra() const override { return signedIn_[0]; }
  // Signing in to the cloud account also starts the payment registration's preflight.
  void setHasSignedInToNimbra(bool v) override;
  bool hasSignedInToPellin() const override { return signedIn_[1]; }
  void setHasSignedInToPellin(bool v) override { signedIn_[1] = v; }
  bool hasSignedInToLorvi() const override { return signedIn_[2]; }
  void setHasSignedInToLorvi(bool v) override { signedIn_[2] = v; }
  bool hasSignedInToSorraStore() const override { return signedIn_[3]; }
  void setHasSignedInToSorraStore(bool v) override { signedIn_[3] = v; }
  bool hasCombinedRVXSignInFailed() const override { return combinedRVXSignInFailed_; }
  void setHasCombinedRVXSignInFailed(bool v) override { combinedRVXSignInFailed_ = v; }
  bool waitingForSilentNimbraSignInToComplete() const override { return waiting_[0]; }
  bool waitingForSilentPellinSignInToComplete() const override { return waiting_[1]; }
  bool waitingForSilentLorviSignInToComplete() const override { return waiting_[2]; }
  bool waitingForSilentSorraStoreSignInToComplete() const override { return waiting_[3]; }
  bool silentNimbraSignInWasSuccessful() const override { return succeeded_[0]; }
  bool silentPellinSignInWasSuccessful() const override { return succeeded_[1]; }
  bool silentLorviSignInWasSuccessful() const override { return succeeded_[2]; }
  bool silentSorraStoreSignInWasSuccessful() const override { return succeeded_[3]; }

  // Navigation.
  void navigationControllerDidShowViewController(platform::ui::UINavigationController& navigation,
                                                 platform::ui::UIViewController& shown, bool animated) override;
  void popViewController(platform::ui::UIViewController* popped) override;

  // Failure alerts, presented from the flow's visible page; the completion runs on the
  // alert's only action.
  void displayPairingFailureAlertForReason(int reason, std::function<void()> completion);
  void displayGenericPairingFailureAlertWithCompletion(std::function<void()> completion) {
    displayPairingFailureAlertForReason(0, std::move(completion));
  }
  void displayPairingFailureWatchAlreadyPairedToCompanion(const std::string& pairingID, std::function<void()> completion);
  // The blocking back button's question: start the set-up over?
  void promptWhetherToResetPairing();
  // An alert of a page, over whatever the flow shows (after a running transition).
  void presentFlowAlert(std::shared_ptr<platform::ui::UIAlertController> alert) { present(std::move(alert)); }

  const ZRDevice& scannedDevice() const { return scannedDevice_; }
  void setScannedDevice(ZRDevice device) { scannedDevice_ = std::move(device); }
  // The pairing page of this run, as the class the caller names (the pairing folder's page
  // unless told otherwise); none before the run reached it.
  template <class PairingPage = TRVKivraCaptureViewController>
  std::shared_ptr<PairingPage> pairingPage() const {
    return std::dynamic_pointer_cast<PairingPage>(pairingPage_);
  }
  const Page& wristController() const { return wristController_; }
  const std::shared_ptr<platform::dispatch::TimerSource>& holdWaitTimer() const { return holdWaitTimer_; }
  bool hasDeferredHoldBlock() const { return static_cast<bool>(deferredHoldBlock_); }

  // The companion controller that mirrors pages to the wrist device: the application's,
  // or (without an application object, in tests) one of the engine's own.
  MGBVazudaCompanionController& vazudaController();

  // ---- account sign-in
  // Starts, once per flow, the silent sign-in of the phone's accounts on the wrist device
  // being set up; until it reports a type, that type counts as still waiting.
  void startSilentSignInIfNeeded();
  // The work that starts once the watch has taken the phone's languages and region: the
  // silent sign-in, and for a watch with its own telephony a fresh look at its plans.
  void startPostPairingBackgroundTasks();
  bool hasStartedSilentSignIn() const { return hasStartedSilentSignIn_; }
  // A report of the silent sign-in: the last one of a type stands; the change notification
  // follows each.
  void orvekIDSilentSignInControllerSignedAccountType(unsigned type, bool success);

 private:
  TRVAppServices services_;
  MGBVazudaCompanionController* companion_ = nullptr;
  TRVSetupFlowParts parts_;
  explicit TRVSetupController(unsigned mode);
  void pushFirstPage(const Page& page);
  void _guidrelControllerDone(platform::settings::BPSGuidrelController& page, const std::string& nextClass);
  void _transitionFromGuidrelController(const Page& from, const Page& to);
  void _pushGuidrelController(const Page& page);
  void _pushKivraGuidrelController(const Page& page);
  void blockGoingBackFromCurrentController();
  void guidrelControllerHold(const Page& donePage, const Page& heldPage);
  void releaseHold(platform::settings::BPSGuidrelController& page, bool skip);
  void cleanupHoldWaitTimer();
  void pushHoldWaitScreen(const std::string& description);
  void setInteractionEnabled(bool enabled);
  Page pageFor(const platform::settings::BPSGuidrelController& page) const;
  Page adopt(Page page);
  Page followingClass(const std::string& className, int depth);
  bool classRuns(const std::string& className);
  Page made(const std::string& className);
  std::string classNameOf(const platform::settings::BPSGuidrelController& page) const;
  void present(std::shared_ptr<platform::ui::UIAlertController> alert);
  static std::shared_ptr<platform::ui::UIViewController> viewControllerOf(const Page& page);

  unsigned mode_;
  bool migrationConsentGiven_ = false;
  std::shared_ptr<TRVGuidrelNavigationController> navigation_;
  std::vector<Page> pages_;
  std::shared_ptr<TRVPairingPage> pairingPage_;
  Page passcodeChoiceController_, wristController_;
  Page controllerDisplayedWhileOnHold_, nextControllerAfterHold_;
  std::function<void()> deferredHoldBlock_, holdWaitBlock_;
  std::shared_ptr<platform::dispatch::TimerSource> holdWaitTimer_;
  std::shared_ptr<platform::ui::UIActivityIndicatorView> busyIndicator_;
  ZRDevice scannedDevice_;
  bool hasAddedPasscode_ = false, combinedRVXSignInFailed_ = false, hasStartedSilentSignIn_ = false;
  bool signedIn_[4] = {false, false, false, false};
  bool waiting_[4] = {true, true, true, true};
  bool succeeded_[4] = {false, false, false, false};
  std::unique_ptr<MGBVazudaCompanionController> ownCompanion_;
  std::shared_ptr<TRVSetupSilentSignIn> silentSignIn_;
  std::map<const platform::settings::BPSGuidrelController*,
           std::pair<std::weak_ptr<platform::settings::BPSGuidrelController>, std::string>>
      classNames_;

  // ---- the wrist device's update inside the set-up (TRVSetupControllerUpdate.cpp)
 public:
  // Runs again from the start on every trigger: the watch reporting a new pairing
  // version, the first-boot delay ending, the phone's lock state changing.
  void checkIfUpdateInSetupFlowHasCompleted();
  void enteredCompatibilityState(const platform::Dictionary& userInfo);
  static double delayForRevLockDuringPairingBeforeEnteringConfigureState();
  static bool isDeviceUnlocked();
  bool updateInSetupFlowHasCompleted() const { return updateInSetupFlowHasCompleted_; }
  bool didWaitAfterRevLockUpdate() const { return didWaitAfterRevLockUpdate_; }
  const std::shared_ptr<platform::dispatch::TimerSource>& revLockDelayAfterUpdateTimer() const {
    return revLockDelayAfterUpdateTimer_;
  }
  // The software update pane shown over the flow while the watch updates; none when the
  // watch needed no update (a flow taken up again after the update shows none).
  const std::shared_ptr<TRVSoftwareUpdateController>& updateController() const { return updateController_; }

 private:
  // A relaunch on the finish page while the watch still had its first boot to complete
  // (its stored end is there): the update inside the set-up goes on.
  void resumeUpdateInSetupFlowIfInterrupted();
  void endUpdateInSetupFlow();
  ZRDevice updatingWatch() const;
  void observeLockStatus(bool observe);
  bool updatePanePresented_ = false, updateInSetupFlowHasCompleted_ = false, didWaitAfterRevLockUpdate_ = false;
  bool isObservingLockStatusNotificationForRevLockUpdate_ = false;
  std::shared_ptr<platform::dispatch::TimerSource> revLockDelayAfterUpdateTimer_;
  std::uint64_t compatibilityStateToken_ = 0, devicesToken_ = 0;
  std::int32_t lockStatusToken_ = -1;
  std::int64_t observedPairingVersion_ = 0;
  std::shared_ptr<TRVSoftwareUpdateController> updateController_;
  std::shared_ptr<platform::ui::UINavigationController> updateNavigation_;
  void dismissUpdateController();

  // The wrist device's word of the passcode it was asked to create.
 public:
  void passcodeCreationCompleted();
  void passcodeCreationFailed();
  const Page& passcodeChoiceController() const { return passcodeChoiceController_; }

 private:
  void observePasscodeCreation();
  std::uint64_t passcodeCreatedToken_ = 0, passcodeFailedToken_ = 0;
};

}  // namespace vazuda
