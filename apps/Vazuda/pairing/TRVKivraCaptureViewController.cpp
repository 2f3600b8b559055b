/*
 * Leads the pairing page from the camera picture to the wrist choice. A code from the scanner or
 * the internal manual page goes to handleScannedCode, which stores its fields and lets pair() run
 * once the registry is ready. The secure passkey flow has no code and is steered by the registry's
 * compatibility states. Both ways meet in pairingRequestAttempted, which locks on once and fades
 * in the wrist view, whose choice leads to the next page. taking_, scannedCode_, lockedOn_ and
 * wristChoiceShown_ guard these steps, and reset() returns them to their start.
 */
#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/common/TRVAppNames.h"
#include "apps/Vazuda/setup/TRVBackupManager.h"
#include "apps/Vazuda/registry/TRVSyncedChoices.h"

#include <utility>

#include "apps/Vazuda/pairing/TRVPasskeyEntryViewController.h"

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;
namespace reg = platform::registry;
namespace ps = platform::settings;
using platform::Value;

namespace {

// The lowest wrist pairing version this phone pairs with; an older wrist device is
// updated from inside the set-up.
constexpr std::uint64_t kMinPairingVersion = 1;

}  // namespace

// The observers made here last as long as the page and hold a bare this, so the destructor must
// remove each of them. stopObserving does not touch them; it ends only those of a single pairing
// attempt.
TRVKivraCaptureViewController::TRVKivraCaptureViewController(TRVAppServices services) : services_(std::move(services)) {
  manualToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVDevicePresentInternalManualPairing, nullptr, [this](const NSNotification&) { presentInternalManualPairing(); });
  alternatePathToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVDeviceAlternatePathBeganConnectingNotification, nullptr, [this](const NSNotification&) {
        // The passkey path is connecting: the camera picture and its texts go.
        stopCamera();
        // The labels and the button are null before viewDidLoad, and the scanner and overlay until
        // a camera has been set up, so each pointer is tested.
        for (UIView* v : std::initializer_list<UIView*>{scanner_.get(), overlayView_.get(), instruction_.get(),
                                                         instructionDetail_.get(), troubleButton_.get()}) {
          if (v) v->setHidden(true);
        }
      });
  // The scanner's session ended for good (a camera that fails): the list is the way on.
  cameraErrorToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVCameraHitRuntimeError, nullptr, [this](const NSNotification&) {
        presentNoCameraMode();
      });
  // While the camera reads nothing of the pattern, the detail says how to hold the phone.
  readingHintToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVMagicCodeReadingHintNotification, nullptr, [this](const NSNotification& n) {
        if (!instructionDetail_) return;
        const bool hint = n.userInfo.get("unreadable").boolValue();
        instructionDetail_->setText(TRVLocalizedString(hint ? "SCAN_INSTRUCTIONS_HOLD_STEADY" : "SCAN_INSTRUCTIONS_DETAIL"));
        // The two texts can differ in size and the labels are placed by their measured size, so
        // the layout has to run again.
        view()->setNeedsLayout();
      });
  // Asks again when the app becomes active, in case the conditions were not met when the page
  // appeared. While the pushes are already requested this does nothing.
  becameActiveToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      UIApplicationDidBecomeActiveNotification, nullptr, [this](const NSNotification&) { requestWatchSetupPushesIfNeeded(); });
}

// pushing_ pairs each start with one stop. The request needs an active set-up flow and a
// presenter, and when either is missing nothing is recorded, so the next appearance or activation
// tries again.
void TRVKivraCaptureViewController::requestWatchSetupPushesIfNeeded() {
  if (pushing_) return;
  if (!services_.setupFlow || !services_.setupFlow->isInSetupFlow() || !presentingViewController()) return;
  mgb_setup_log().log("Asking the registry to push the watch's set-up screen");
  pushing_ = true;
  services_.registry()->startWatchSetupPush();
}

void TRVKivraCaptureViewController::stopWatchSetupPushes() {
  if (!pushing_) return;
  pushing_ = false;
  services_.registry()->stopWatchSetupPush();
}

// Ends the pushes, the camera, the timers and the observers itself, since a page can be destroyed
// without having gone through viewWillDisappear.
TRVKivraCaptureViewController::~TRVKivraCaptureViewController() {
  stopWatchSetupPushes();
  NSNotificationCenter::defaultCenter().removeObserver(becameActiveToken_);
  if (scanner_) scanner_->stopRunning();
  cancelTimers();
  stopObserving();
  NSNotificationCenter::defaultCenter().removeObserver(manualToken_);
  NSNotificationCenter::defaultCenter().removeObserver(alternatePathToken_);
  NSNotificationCenter::defaultCenter().removeObserver(cameraErrorToken_);
  NSNotificationCenter::defaultCenter().removeObserver(readingHintToken_);
}

void TRVKivraCaptureViewController::viewDidLoad() {
  view()->setBackgroundColor(UIColor::blackColor());
  const unsigned screen = TRVScreenClass();
  auto label = [](const UIFont& font, const std::string& key, const char* identifier) {
    auto l = std::make_shared<UILabel>();
    l->setFont(font);
    l->setBackgroundColor(UIColor::clearColor());
    l->setTextColor(UIColor::whiteColor());
    l->setTextAlignment(NSTextAlignment::Center);
    // Zero lets the label wrap onto as many lines as its text needs; viewDidLayoutSubviews then
    // measures the height.
    l->setNumberOfLines(0);
    l->setText(TRVLocalizedString(key));
    l->setAccessibilityIdentifier(identifier);
    return l;
  };
  instruction_ = label(ps::BPSTitleFont(), "SCAN_INSTRUCTIONS", "capture.title");
  // Screen class 0, the smallest, gets 15 points and the others 16.
  instructionDetail_ = label(ps::BPSFontWithSize(screen == 0 ? 15 : 16), "SCAN_INSTRUCTIONS_DETAIL", "capture.detail");
  view()->addSubview(instruction_);
  view()->addSubview(instructionDetail_);

  troubleButton_ = UIButton::buttonWithType(UIButtonType::System);
  troubleButton_->setTitle(TRVWatchFormat("PAIR_MANUALLY_%@"), UIControlStateNormal);
  troubleButton_->setAccessibilityIdentifier("capture.trouble");
  troubleButton_->addTarget(this, [this](UIControl&) { presentSecurePairingMode(); }, UIControlEventTouchUpInside);
  view()->addSubview(troubleButton_);

  // The page's own bar over the camera picture: clear, with the set-up's cancel button.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  transparentBar_ = std::make_shared<UINavigationBar>();
  transparentBar_->setAccessibilityIdentifier("capture.bar");
  auto barItem = std::make_shared<UINavigationItem>();
  auto cancel = std::make_shared<UIBarButtonItem>(TRVLocalizedString("CANCEL_SETUP_FLOW"), UIBarButtonItemStyle::Plain,
                                                  [weak](UIBarButtonItem&) {
                                                    auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock());
                                                    if (self) self->dismissSetupFlow();
                                                  });
  cancel->accessibilityIdentifier = "capture.cancel";
  barItem->setRightBarButtonItem(cancel);
  transparentBar_->setItems({barItem});
  transparentBar_->barStyle = UIBarStyle::Black;
  transparentBar_->shadowHidden = true;
  transparentBar_->setBackgroundImage(TRVClearPixelImage(), UIBarMetrics::Default);
  transparentBar_->setTintColor(TRVCompanionTintColor());
  view()->addSubview(transparentBar_);

  // The page leaves no title for the next one; the back button there reads "Back".
  navigationItem().setTitle("");
  navigationItem().setBackBarButtonItem(std::make_shared<UIBarButtonItem>(TRVLocalizedString("BACK"), UIBarButtonItemStyle::Plain));
  if (MGBIsInternalInstall()) {
    auto manual = UIButton::buttonWithType(UIButtonType::System);
    manual->setTitle(TRVLocalizedString("MANUAL_PAIRING", "Pairing"), UIControlStateNormal);
    // A fixed frame: viewDidLayoutSubviews does not place this button.
    manual->setFrame({20, 420, 335, 44});
    manual->setAccessibilityIdentifier("capture.manual");
    manual->addTarget(this, [this](UIControl&) { presentInternalManualPairing(); }, UIControlEventTouchUpInside);
    view()->addSubview(manual);
  }
}

void TRVKivraCaptureViewController::viewDidLayoutSubviews() {
  TRVGuidrelPage::viewDidLayoutSubviews();
  // Per screen class, smallest first: side margin, the instruction's first baseline and
  // the trouble button's top.
  static constexpr double kMargin[] = {30, 43.5, 44, 44};
  // The tables are indexed directly by the screen class, so a further class needs an entry in each
  // of the three.
  static constexpr double kInstructionBaseline[] = {90, 95, 114, 114};
  static constexpr double kTroubleTop[] = {514, 601, 673, 673};
  const unsigned screen = TRVScreenClass();
  const CGRect bounds = view()->bounds();
  if (scanner_) scanner_->setFrame(bounds);
  if (overlayView_) overlayView_->setFrame(bounds);
  // For class 1 in a view 375 points wide this gives 375 - 2 * 43.5 = 288. The lower bound of 0
  // keeps the width from going negative while the view has no size yet.
  const double width = std::max(0.0, bounds.width() - 2 * kMargin[screen]);
  // Sized to fit the width between the margins, centred, its first baseline at `baseline`.
  auto place = [&](UILabel& label, double baseline) {
    const CGSize size = label.sizeThatFits({width, 0});
    // The frame is set twice: the label gets its size first, so that its first baseline can be
    // read, and is then moved. With a baseline wanted at 95 and one lying 30 below the label's
    // top, the label ends up at y 65.
    label.setFrame({(bounds.width() - size.width) / 2, 0, size.width, size.height});
    label.setFrame({label.frame().minX(), baseline - label.firstBaselineFromTop(), size.width, size.height});
  };
  // The two labels are created together in viewDidLoad, so one test covers both.
  if (instruction_) {
    place(*instruction_, kInstructionBaseline[screen]);
    const double lastBaseline = instruction_->frame().minY() + instruction_->lastBaselineFromTop();
    // Measured from the last line of the instruction, so a title that wraps onto more lines pushes
    // the detail down and the two never overlap by a fixed position.
    place(*instructionDetail_, lastBaseline + 30);
  }
  if (troubleButton_) {
    const CGSize size = troubleButton_->sizeThatFits({});
    troubleButton_->setFrame({(bounds.width() - size.width) / 2, kTroubleTop[screen], size.width, size.height});
  }
  if (transparentBar_) {
    const CGSize size = transparentBar_->sizeThatFits({bounds.width(), 0});
    transparentBar_->setFrame({0, UIApplication::sharedApplication().statusBarFrame().height(), size.width, size.height});
  }
}

void TRVKivraCaptureViewController::dismissSetupFlow() {
  if (services_.setupFlow) services_.setupFlow->dismissSetupFlowComplete(false, true);
}

void TRVKivraCaptureViewController::viewWillAppear(bool animated) {
  TRVGuidrelPage::viewWillAppear(animated);
  // The page shows its own clear bar over the camera picture until the lock-on.
  if (!lockedOn_) {
    // After the lock-on the navigation bar carries the back button, so a return to the page must
    // leave it visible.
    if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(true, false);
  }
  requestWatchSetupPushesIfNeeded();
  // A code being handled has nothing left to scan for.
  if (scannedCode_) return;
  // While the registry asks for an update (or the update is over) no camera is started.
  const auto state = services_.registry()->compatibilityState() & 0xFFFE;
  // The mask drops the lowest bit, so states 2 and 3 both compare equal to 2, while 1 becomes 0
  // and 4 stays 4.
  if (state == 2) return;
  setupScanningEngine();
}

void TRVKivraCaptureViewController::viewWillDisappear(bool animated) {
  TRVGuidrelPage::viewWillDisappear(animated);
  stopCamera();
  stopWatchSetupPushes();
  // Undoes the hiding done in viewWillAppear, so the next page has its navigation bar.
  if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(false, animated);
}

void TRVKivraCaptureViewController::viewDidDisappear(bool animated) {
  TRVGuidrelPage::viewDidDisappear(animated);
  stopCamera();
}

// Runs on each appearance that still needs a code. The scanner and the overlay are made once and
// reused until dismissCaptureViews drops them; the timer, the session and the frames are set up
// each time.
void TRVKivraCaptureViewController::setupScanningEngine() {
  if (TRVSuppressUIForSim()) return;
  // Started before the camera is checked; presentNoCameraMode cancels it again when there is none
  // to use.
  startScannerTimer();
  // A phone held over the watch gets no touches, so the screen could otherwise lock in the middle
  // of a scan.
  UIApplication::sharedApplication().setIdleTimerDisabled(true);
  if (!scanner_) {
    scanner_ = std::make_shared<TRVMagicCodeScanner>(CGRect{});
    scanner_->setAccessibilityIdentifier("capture.camera");
    scanner_->setDelegate(std::dynamic_pointer_cast<TRVMagicCodeScannerDelegate>(shared_from_this()));
  }
  scanner_->setFrame(view()->bounds());
  // An error is only logged. Whether the page goes on without a camera is decided by canUseCamera
  // below.
  if (auto error = scanner_->setupCameraSession()) mgb_vazuda_log().log("Scanner Error: %@", *error);
  MGBVazudaAggregateReporter::incrementSuccessType(MGBVazudaSuccessTypeScannerStarted);
  if (!scanner_->canUseCamera()) {
    mgb_vazuda_log().log("Camera is NOT usable ");
    presentNoCameraMode();
    return;
  }
  mgb_vazuda_log().log("Camera IS usable");
  if (!overlayView_) {
    // Drawn once for the size the view has now; later calls change only the frame.
    overlayView_ = std::make_shared<UIImageView>(TRVTargetOverlayImage(view()->bounds().size));
    overlayView_->setAccessibilityIdentifier("capture.overlay");
    overlayView_->setUserInteractionEnabled(false);
  }
  overlayView_->setFrame(view()->bounds());
  if (!scanner_->superview()) {
    // Index 0 puts the picture beneath the labels and buttons, and index 1 puts the overlay
    // directly above the picture.
    view()->insertSubviewAtIndex(scanner_, 0);
    view()->insertSubviewAtIndex(overlayView_, 1);
  }
  scanner_->startRunning();
  MGBVazudaResponsePerformanceMonitor::shareMonitor().beginMacroActivity(kTRVScanningPhaseActivityName,
                                                                        platform::Date::now().unixTime());
}

// noCameraMode_ changes what a cancel means: didCancelManualPairing then ends the set-up instead
// of going back to the picture. The scanner's idle limit is dropped, because it would otherwise
// end the flow while the user is on the passkey pages.
void TRVKivraCaptureViewController::presentNoCameraMode() {
  noCameraMode_ = true;
  if (scannerTimer_) scannerTimer_->cancel(), scannerTimer_.reset();
  presentSecurePairingFlow();
}

void TRVKivraCaptureViewController::presentSecurePairingMode() {
  if (scannerTimer_) scannerTimer_->cancel(), scannerTimer_.reset();
  // Only the search for codes is switched off. The session is not stopped, since the flow is
  // presented over the camera page and a cancel may return to it.
  if (scanner_) scanner_->setIsScanningForCode(false);
  presentSecurePairingFlow();
}

void TRVKivraCaptureViewController::presentSecurePairingFlow() {
  // One flow at a time: a camera error that arrives while the flow is up still sets noCameraMode_
  // but presents nothing more.
  if (securePairingFlow_) return;
  securePairingFlow_ = std::make_shared<TRVSecurePairingFlowViewController>(services_);
  securePairingFlow_->init();
  securePairingFlow_->setPairingDelegate(std::dynamic_pointer_cast<TRVManualPairingDelegate>(shared_from_this()));
  securePairingFlow_->modalPresentationStyle = UIModalPresentationStyle::OverFullScreen;
  // Registered before the flow is presented, so a state posted during the presentation is heard.
  registerForCompatibilityState();
  presentViewController(securePairingFlow_, true);
}

void TRVKivraCaptureViewController::registerForCompatibilityState() {
  if (compatibilityToken_) return;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  compatibilityToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, [weak](const NSNotification& n) {
        // The pointer is looked up anew for each state, so a notification for a page that has gone
        // does nothing.
        auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock());
        if (self) self->enteredCompatibilityState(n.userInfo);
      });
}

void TRVKivraCaptureViewController::unregisterForCompatibilityState() {
  // The token is the registration: whoever removes the observer also forgets it, so a
  // later registration is never skipped for one that no longer exists.
  if (!compatibilityToken_) return;
  NSNotificationCenter::defaultCenter().removeObserver(compatibilityToken_);
  compatibilityToken_ = 0;
}

// What a state does depends on the path. State 1 closes the secure flow or the manual page and
// locks on. With a scanned code, state 3 moves the wrist view from the update to the restore
// choice and the rest is ignored. Without a code, the versions of the wrist and the registry
// choose between the two modes.
void TRVKivraCaptureViewController::enteredCompatibilityState(const platform::Dictionary& userInfo) {
  const auto state = static_cast<std::uint16_t>(userInfo.get(ZRPairedDeviceRegistryCompatibilityStateKey).int64Value());
  mgb_vazuda_log().log("Entered compatibility state %d", static_cast<std::int64_t>(state));
  if (state == 1) {
    if (!securePairingFlow_ && !manualPage_) return;
    mgb_vazuda_log().log("(RZW) Clean up contoller");
    // Cleared before the dismissal, so a late cancel or completion call from the closing page
    // returns at once.
    securePairingFlow_.reset();
    manualPage_.reset();
    std::weak_ptr<UIViewController> weak = weak_from_this();
    // The lock-on waits for the dismissal to end, so that the wrist view does not fade in beneath
    // a page that is still leaving.
    dismissViewControllerAnimated(true, [weak] {
      if (auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock())) self->pairingRequestAttempted();
    });
    return;
  }
  if (scannedCode_) {
    // The registry has left the update mode.
    if (state == 3 && wristSelectionView_ && wristSelectionView_->mode() == TRVKivraSetupModeUpdate) {
      wristSelectionView_->setMode(TRVKivraSetupModeRestoreChoice, true);
      unregisterForCompatibilityState();
    }
    return;
  }
  // The secure path has no code: the registry's record tells how new the wrist is.
  ZRDevice device;
  // An ID that cannot be parsed leaves device empty. The version is then 0, which the tests below
  // treat as not reported.
  if (auto id = platform::Uuid::parse(userInfo.get(ZRPairedDeviceRegistryDeviceKey).stringValue())) {
    device = services_.registry()->deviceForPairingID(*id);
  }
  const auto version = device ? device->property(platform::registry::ZRDevicePropertyMaxPairingCompatibilityVersion)
                                    .valueOrNull()
                                    .int64Value()
                              : 0;
  auto registry = services_.registry();
  if (version > 0 && version > registry->maxPairingCompatibilityVersion()) {
    mgb_vazuda_log().log("Kivra is Ahead");
    if (auto flow = delegate()) {
      flow->displayCompanionTooOldPairingFailureAlertWithDismissalHandler([app = services_.setupFlow] {
        if (!app) return;
        app->resetSetupFlowAnimated(true, 9, [weakApp = std::weak_ptr<TRVSetupFlowHost>(app)] {
          if (auto a = weakApp.lock()) a->dismissSetupFlowComplete(false, true);
        });
      });
    }
    return;
  }
  // The other states say nothing about which choice to show.
  if (state != 2 && state != 3) return;
  // Only the newest state is kept; fireLockOnAnimation replays it when the wrist view is up.
  if (!wristSelectionView_ || !wristChoiceShown_) {
    // The registry can reach its configure state before this process has drawn the
    // lock-on, or while it draws it; the choice would otherwise wait for a state that has
    // already come.
    earlyCompatibilityState_ = userInfo;
    return;
  }
  // A wrist that reports no version is taken as one this phone pairs with as it is.
  const bool older = version > 0 && version < registry->minPairingCompatibilityVersion();
  // An older wrist goes to the update in state 3 as well: version 2 against a registry minimum of
  // 4, for example. Version 0 does not count as older, so in state 3 it gets the restore choice.
  if (state == 2 || older) {
    if (services_.setupFlow) services_.setupFlow->setIsUpdatingKivraInSetupFlow(true);
    wristSelectionView_->setMode(TRVKivraSetupModeUpdate, true);
  } else {
    wristSelectionView_->setMode(TRVKivraSetupModeRestoreChoice, true);
  }
}

// Only asks. The pairing goes on behind the alert, and nothing is taken down until the reset
// action is chosen.
void TRVKivraCaptureViewController::back() {
  mgb_vazuda_log().log("Back pressed on the pairing page");
  const std::string message = TRVWatchFormat("RESET_GUIDREL_MESSAGE_%@");
  auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("RESET_GUIDREL_TITLE"), message,
                                                           UIAlertControllerStyle::Alert);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("RESET_GUIDREL_ACTION"), UIAlertActionStyle::Default,
                                                  [weak](UIAlertAction&) {
                                                    auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock());
                                                    if (self) self->abortPairingForEvent(17);
                                                  }));
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("CANCEL_RESET_GUIDREL_ACTION"),
                                                  UIAlertActionStyle::Cancel,
                                                  [](UIAlertAction&) { mgb_vazuda_log().log("Reset cancelled"); }));
  presentViewController(alert, true);
}

void TRVKivraCaptureViewController::didCancelManualPairing() {
  // The pointer is cleared on each way out of the flow, so a second or late call ends here.
  if (!securePairingFlow_) return;
  unregisterForCompatibilityState();
  if (noCameraMode_) {
    // Without a camera there is nothing to go back to.
    if (services_.setupFlow) services_.setupFlow->dismissSetupFlowComplete(false, true);
    return;
  }
  // The idle limit was cancelled when the flow opened, so the return to the camera starts a new
  // one in full.
  startScannerTimer();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Read before the next line, since the flow object may be gone after the reset.
  const bool overCamera = securePairingFlow_->isOverCamera();
  securePairingFlow_.reset();
  dismissViewControllerAnimated(true, [weak, overCamera] {
    auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock());
    // Decoding starts again only after the dismissal has ended, so a code is not taken behind the
    // closing page, and only when the flow lay over the camera picture.
    if (!self || !overCamera) return;
    self->resumeDecoding();
  });
}

// The compatibility observer stays registered here, unlike on a cancel, because the states that
// follow still decide what the wrist view offers.
void TRVKivraCaptureViewController::didCompleteManualPairing() {
  if (!securePairingFlow_) return;
  // Keeps a code that happens to be in view from starting a second pairing beside the passkey one.
  if (scanner_) scanner_->setIsScanningForCode(false);
  securePairingFlow_.reset();
  dismissViewControllerAnimated(true);
}

void TRVKivraCaptureViewController::stopCamera() {
  if (scanner_) scanner_->stopRunning();
}

// Releases the scanner and the overlay, whereas stopCamera keeps them for a later start.
// setupScanningEngine makes new ones when they are needed again.
void TRVKivraCaptureViewController::dismissCaptureViews() {
  if (overlayView_) overlayView_->removeFromSuperview(), overlayView_.reset();
  if (!scanner_) return;
  scanner_->stopRunning();
  scanner_->removeFromSuperview();
  scanner_.reset();
}

// Queued because receivedData may call it from the scanner's queue. scannedCode_ is set on the
// main queue, so testing it there means a code taken in the meantime keeps decoding off.
void TRVKivraCaptureViewController::resumeDecoding() {
  std::weak_ptr<UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock());
    if (self && self->scanner_ && !self->scannedCode_) self->scanner_->setIsScanningForCode(true);
  });
}

// An earlier registration is ended first, so there is at most one token to cancel. The
// notification leads to the same lock-on as the registry's paired notification.
void TRVKivraCaptureViewController::registerBeginningToPair() {
  cancelBeginningToPair();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto registration = platform::notify::registerDispatch(
      kTRVBeginningToPairNotification, platform::dispatch::Queue::main(), [weak](platform::notify::Token) {
        mgb_vazuda_log().log("Received com.orvek.veskregistry.isbeginningtopair karst notification");
        if (auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock())) self->pairingRequestAttempted();
      });
  if (!registration.ok()) {
    mgb_vazuda_log().error("Failed to register block and get notify token for %@", std::string(kTRVBeginningToPairNotification));
  }
  beginningToPairToken_ = registration.token;
}

void TRVKivraCaptureViewController::cancelBeginningToPair() {
  if (beginningToPairToken_ == platform::notify::kInvalidToken) return;
  (void)platform::notify::cancel(beginningToPairToken_);
  beginningToPairToken_ = platform::notify::kInvalidToken;
}

// Takes each candidate from the scanner, possibly away from the main queue. It therefore decides
// with the atomic taking_ alone and leaves scannedCode_ and the page to a block on the main queue.
void TRVKivraCaptureViewController::receivedData(const std::optional<std::string>& text) {
  if (!text) {
    // Unreadable bytes are not a code: scanning goes on rather than stopping for good.
    resumeDecoding();
    return;
  }
  // The field count is checked before taking_ is claimed, so a foreign code in view does not block
  // the right one that comes after it.
  const std::size_t count = MGBVazudaMagicCodeRawFieldCount(*text);
  mgb_vazuda_log().log("Received a candidate code");
  // The scanner's queue and the main queue both look at whether a code is being handled;
  // one atomic exchange decides which candidate is taken.
  if (count != MGBMagicCodePayloadCountCurrent && count != MGBMagicCodePayloadCountPreKestrin) {
    if (MGBIsInternalInstall()) mgb_vazuda_log().log("Incompatible Magic Code!");
    resumeDecoding();
    return;
  }
  // exchange returns the old value: the first candidate gets false and goes on, the next gets true
  // and is dropped. The flag stays up until a malformed code or reset() lowers it.
  if (taking_.exchange(true)) {
    mgb_vazuda_log().log("Skipped processing code");
    return;
  }
  std::weak_ptr<UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak, code = *text] {
    auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock());
    if (!self) return;
    self->scannedCode_ = code;
    self->handleScannedCode();
  });
}

// taking_ is raised as well, so a camera candidate that arrives later cannot replace the typed
// code. The code is only stored here; its handling is started separately.
void TRVKivraCaptureViewController::setManualPairingScannedCode(const std::string& code) {
  taking_ = true;
  scannedCode_ = code;
}

void TRVKivraCaptureViewController::processScannedCode() {
  // The handling is one block on the main queue, after whatever the caller does next
  // (the manual page goes away first).
  std::weak_ptr<UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock())) self->handleScannedCode();
  });
}

void TRVKivraCaptureViewController::handleScannedCode() {
  // reset() may have cleared the code between the queueing of this block and its run.
  if (!scannedCode_) return;
  const auto fields = MGBVazudaMagicCodeDecoder(*scannedCode_);
  // Scanned candidates had their raw field count checked already, but a typed code comes here
  // directly, and the fields 0 to 5 read below must exist.
  if (fields.size() < MGBMagicCodePayloadCountPreKestrin || fields.size() > MGBMagicCodePayloadCountCurrent) {
    // The candidate is dropped and scanning goes on; keeping it would skip every later
    // candidate until the 300 s idle limit ends the flow.
    mgb_vazuda_log().log("Scanned Malformed Code (%zu fields)", fields.size());
    scannedCode_.reset();
    taking_ = false;
    resumeDecoding();
    return;
  }
  // Fields are taken by position: 0 to 3 as text here, 4 and 5 as numbers below, and 6 only from
  // the longer code.
  versionString_ = fields[0];
  pairingVersionString_ = fields[1];
  deviceSetupName_ = fields[2];
  oobIdentifier_ = fields[3];
  // A six-field code carries no system version; one left from an earlier code would
  // filter the offered backups by the wrong watch.
  osVersionString_ = fields.size() > MGBMagicCodePayloadCountPreKestrin ? std::optional<std::string>(fields[6]) : std::nullopt;
  // An empty name counts as none, and without a name neither statusChanged nor pair() starts a
  // discovery.
  if (deviceSetupName_->empty()) deviceSetupName_.reset();
  if (MGBLogPerformanceMetrics())
    MGBVazudaResponsePerformanceMonitor::shareMonitor().beginMacroActivity(MGBVazudaKivraPairingActivityName,
                                                                          platform::Date::now().unixTime());
  if (deviceSetupName_) {
    // The pictures of the watch being paired, for the pages that show it.
    const std::string name = *deviceSetupName_;
    MGBVazudaAssetsManager::make()->beginPullingAssetsForAdvertisingName(
        name, [name](std::size_t count, const std::optional<platform::Error>&) {
          mgb_vazuda_log().log("Pulled (%d) Assets for %@!", static_cast<int>(count), name);
        });
  }
  const auto material = MGBIntegerValue(fields[4]);
  const auto size = MGBIntegerValue(fields[5]);
  mgb_vazuda_log().log("Code material %lld size %lld", material, size);
  auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  // The attributes are stored before the wrist view is created, so whatever reads them from then
  // on finds this watch and not an earlier one.
  attributes.setAdvertisedName(deviceSetupName_.value_or(""));
  attributes.setMaterial(material);
  attributes.setInternalSize(size);
  setupWristSelectionView();
  const auto version = MGBIntegerValue(*pairingVersionString_);
  // Negative values become 0. Cast as it stands, -1 would turn into the largest unsigned number,
  // and the wrist would be taken for one that is too new.
  pairingVersion_ = version < 0 ? 0 : static_cast<std::uint64_t>(version);

  // An accepted code ends the scanner's idle limit; the discovery timer started below watches over
  // the next stretch.
  cancelTimers();
  scanning_ = false;
  if (troubleButton_) troubleButton_->setEnabled(false);
  // If the maximum were 5, versions 1 to 5 would be compatible, 0 would go to the update, and 6
  // would be neither and lead to the alert that the phone's side is too old.
  const bool compatible = pairingVersion_ >= kMinPairingVersion && pairingVersion_ <= kTRVMaxPairingVersion;
  const bool update = !compatible && pairingVersion_ < kTRVMaxPairingVersion;
  auto app = services_.setupFlow;
  if (compatible || update) {
    if (compatible) {
      TRVBackupManager::sharedBackupManager().setMinBrelixVersion(osVersionString_);
    } else if (app) {
      app->setIsUpdatingKivraInSetupFlow(true);
    }
    // Observers of an earlier attempt go first; otherwise their tokens would be overwritten below
    // and could no longer be removed.
    stopObserving();
    std::weak_ptr<UIViewController> weak = weak_from_this();
    auto onPaired = [weak](const NSNotification&) {
      if (auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock())) self->pairingRequestAttempted();
    };
    statusToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
        ZRPairedDeviceRegistryStatusDidChange, nullptr, [weak](const NSNotification& n) {
          auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock());
          if (self) self->statusChanged(n.userInfo.get(ZRPairedDeviceRegistryStatusKey).int64Value());
        });
    pairedToken_ = NSNotificationCenter::defaultCenter().addObserverForName(ZRPairedDeviceRegistryDeviceDidPairNotification,
                                                                            nullptr, onPaired);
    registerBeginningToPair();
    startDiscoveryTimer();
    // statusChanged hears only of changes, so a registry that is ready already has to be asked
    // here or the pairing would not start. The observer is registered first, so a change in
    // between is not lost.
    if (services_.registry()->status() == ZRRegistryStatusReady) pair();
  } else {
    mgb_vazuda_log().log("Kivra is Ahead");
    if (auto flow = delegate()) {
      flow->displayCompanionTooOldPairingFailureAlertWithDismissalHandler([app] {
        if (!app) return;
        app->resetSetupFlowAnimated(true, 9, {});
        app->dismissSetupFlowComplete(false, true);
      });
    }
  }
}

void TRVKivraCaptureViewController::statusChanged(std::int64_t status) {
  mgb_vazuda_log().log("Registry status %d", status);
  // pairingStarted_ keeps a second report of the ready status from starting the pairing again.
  if (status == ZRRegistryStatusReady && deviceSetupName_ && !pairingStarted_) pair();
}

void TRVKivraCaptureViewController::pair() {
  // Set before the checks, so an attempt that fails on its key is not repeated at the next ready
  // report. reset() lowers it for a new code.
  pairingStarted_ = true;
  if (!deviceSetupName_) return;
  auto key = MGBOOBDataFromHexString(oobIdentifier_.value_or(""));
  if (!key) {
    // A key that is not hexadecimal cannot pair; the registry would only refuse it.
    NSNotificationCenter::defaultCenter().postNotificationName(
        kTRVDevicePairingFailed, nullptr,
        {{"error", Value("The pairing code's key cannot be read")}});
    return;
  }
  std::weak_ptr<UIViewController> weak = weak_from_this();
  const std::string name = *deviceSetupName_;
  // A reply without an error means only that the discovery began. The lock-on follows from the
  // notifications registered in handleScannedCode, and if none arrives the discovery timer aborts
  // the pairing.
  services_.registry()->companionOOBDiscoverAndPairWithName(
      name, *key, {{reg::ZRPairOptionKivraPairingVersion, Value(pairingVersion_)}},
      [weak, name](const std::optional<platform::Error>& error) {
        if (error) {
          mgb_vazuda_log().log("Error Pairing %@ -- %@", name, *error);
          NSNotificationCenter::defaultCenter().postNotificationName(kTRVDevicePairingFailed, nullptr,
                                                                    {{"error", error->toValue()}});
          return;
        }
        mgb_vazuda_log().log("Began to discover and Pair: %@", name);
      });
}

// Reached from the beginning-to-pair registration, from the paired notification and from
// compatibility state 1. lockedOn_ lets the first one through and turns the others away.
void TRVKivraCaptureViewController::pairingRequestAttempted() {
  if (lockedOn_) return;
  lockedOn_ = true;
  // Whichever of the two reports comes first ends both; the compatibility states still
  // matter to the wrist choice.
  cancelBeginningToPair();
  auto& center = NSNotificationCenter::defaultCenter();
  // stopObserving would also remove the compatibility observer, so these two tokens are taken off
  // one by one.
  if (statusToken_) center.removeObserver(statusToken_), statusToken_ = 0;
  if (pairedToken_) center.removeObserver(pairedToken_), pairedToken_ = 0;
  cancelTimers();
  stopCamera();
  UIApplication::sharedApplication().setIdleTimerDisabled(true);
  services_.registry()->notifyPairingShouldContinue();
  fireLockOnAnimation();
}

// Called when a code is handled and again at the lock-on. The second call matters on the secure
// path, where no code has created the view; on the other path it finds the view and returns.
void TRVKivraCaptureViewController::setupWristSelectionView() {
  if (wristSelectionView_) {
    mgb_vazuda_log().log("_wristSelectionView already exists");
    return;
  }
  wristSelectionView_ = std::make_shared<TRVKivraWristSelectionView>(view()->frame());
  wristSelectionView_->setDelegate(std::dynamic_pointer_cast<TRVKivraWristSelectionViewDelegate>(shared_from_this()));
  wristSelectionView_->setAlpha(0);
  // Transparent until the lock-on, and out of the way of the camera page's controls.
  wristSelectionView_->setHidden(true);
  view()->addSubview(wristSelectionView_);
}

void TRVKivraCaptureViewController::fireLockOnAnimation() {
  std::weak_ptr<UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock());
    if (!self) return;
    self->cancelTimers();
    UIApplication::sharedApplication().setIdleTimerDisabled(true);
    mgb_vazuda_log().log("Fire Lock-On Animation!");
    self->setupWristSelectionView();
    // The view takes no input until enableWristSelectionForActiveWatch finds an active watch for
    // the choice to apply to.
    self->wristSelectionView_->setEnabled(false);
    // Shown while its alpha is still 0, so the animation below can fade it in.
    self->wristSelectionView_->setHidden(false);
    UIView::animateWithDuration(
        0.25, [self] { self->wristSelectionView_->setAlpha(1); },
        [weak](bool) {
          auto page = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock());
          if (!page) return;
          page->stopCamera();
          if (auto* navigation = page->navigationController()) navigation->setNavigationBarHidden(false, true);
          page->showBackToPairingButton();
          auto app = page->services_.setupFlow;
          // Without a scanned code the mode stays indeterminate until a compatibility state
          // settles it. With a code it is the restore choice, or the update when handleScannedCode
          // marked the wrist as older.
          unsigned mode = TRVKivraSetupModeIndeterminate;
          if (page->scannedCode_) {
            mode = TRVKivraSetupModeRestoreChoice;
            if (app && app->isUpdatingKivraInSetupFlow()) {
              // On the update path the observer is needed to hear state 3, which switches the view
              // to the restore choice.
              page->registerForCompatibilityState();
              mode = TRVKivraSetupModeUpdate;
            }
          }
          page->wristSelectionView_->setMode(mode, true);
          // Must be set before the early state is replayed, because enteredCompatibilityState
          // would otherwise store the state again instead of acting on it.
          page->wristChoiceShown_ = true;
          page->enableWristSelectionForActiveWatch();
          // The stored state is taken out and cleared in one step, so it is replayed at most once.
          // With a scanned code it is dropped, since the mode was already chosen above.
          if (auto early = std::exchange(page->earlyCompatibilityState_, std::nullopt); early && !page->scannedCode_) {
            page->enteredCompatibilityState(*early);
          }
        });
  });
}

void TRVKivraCaptureViewController::showBackToPairingButton() {
  std::weak_ptr<UIViewController> weak = weak_from_this();
  navigationItem().setLeftBarButtonItem(TRVKivraWristSelectionView::backLookingBarButtonItem([weak] {
    if (auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock())) self->back();
  }), true);
}

void TRVKivraCaptureViewController::enableWristSelectionForActiveWatch() {
  // An active watch that is already known opens the choice at once, and no observer is needed.
  if (services_.activeWatch()) {
    wristSelectionView_->setEnabled(true);
    return;
  }
  // The registry makes the wrist being paired its active device just after it reports the
  // Bluetooth pairing; the choice opens when the app hears of it.
  if (activeToken_) return;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  activeToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidBecomeActive, nullptr, [weak](const NSNotification&) {
        auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock());
        // A notification that leaves the app without an active watch is ignored, and the observer
        // stays for the next one.
        if (!self || !self->services_.activeWatch()) return;
        NSNotificationCenter::defaultCenter().removeObserver(self->activeToken_);
        self->activeToken_ = 0;
        self->wristSelectionView_->setEnabled(true);
      });
}

void TRVKivraCaptureViewController::donePickedLeftArm(bool left) {
  stopCamera();
  mgb_setup_log().log("Set Wrist Choice: Left: %@", left ? "YES" : "NO");
  // The stored key speaks of the right arm, so the value is inverted: left true is written as
  // false.
  services_.writeSyncedChoice(kTRVWatchDomain, kTRVWornOnRightArmKey, platform::Value(!left));
  auto flow = delegate();
  if (!flow) return;
  // The left arm goes on to the flow's own next page, while the right arm asks for the crown
  // orientation page by name.
  if (left) {
    flow->guidrelControllerDone(*this);
  } else {
    flow->guidrelControllerDone(*this, "TRVCrownOrientationChoiceViewController");
  }
}

// Writes no wrist choice, unlike donePickedLeftArm.
void TRVKivraCaptureViewController::proceedToRestore() {
  stopCamera();
  mgb_setup_log().log("Restore chosen on the pairing page");
  if (auto flow = delegate()) flow->guidrelControllerDone(*this, "TRVRestoreSelectionViewController");
}

void TRVKivraCaptureViewController::selectedUpdateChoice() {
  mgb_setup_log().log("Update chosen on the pairing page");
  if (auto flow = delegate()) flow->displayUpdateControllerAnimated(true, {});
}

// Limits the time between an accepted code and the first sign of pairing. pairingRequestAttempted
// cancels the timer; if it fires, the attempt is aborted and the set-up flow is dismissed.
void TRVKivraCaptureViewController::startDiscoveryTimer() {
  if (discoveryTimer_) discoveryTimer_->cancel();
  discoveryTimer_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  std::weak_ptr<UIViewController> weak = weak_from_this();
  discoveryTimer_->setEventHandler([weak] {
    auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock());
    if (!self) return;
    mgb_vazuda_log().log("Aborted Pairing Between Scanning and BT Pairing Request Attempt");
    self->cancelTimers();
    self->abortPairingForEvent(15);
  });
  discoveryTimer_->scheduleOnce(kTRVDiscoveryTimeout);
  discoveryTimer_->start();
}

// Replaces a timer that is still running, so each return to the camera gets the full limit.
void TRVKivraCaptureViewController::startScannerTimer() {
  if (scannerTimer_) scannerTimer_->cancel();
  mgb_vazuda_log().log("Began Timeout for scanning");
  scannerTimer_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  std::weak_ptr<UIViewController> weak = weak_from_this();
  scannerTimer_->setEventHandler([weak] {
    auto self = std::dynamic_pointer_cast<TRVKivraCaptureViewController>(weak.lock());
    if (!self) return;
    self->cancelTimers();
    mgb_vazuda_log().log("Scanner sat too long without doing anything, release screen assertion and save battery.");
    // Lifts the hold on the screen that setupScanningEngine took, so the phone can lock again.
    UIApplication::sharedApplication().setIdleTimerDisabled(false);
    if (self->services_.setupFlow) self->services_.setupFlow->resetFlowForCameraExpiry();
  });
  scannerTimer_->scheduleOnce(kTRVScannerTimeout);
  scannerTimer_->start();
}

void TRVKivraCaptureViewController::cancelTimers() {
  if (scannerTimer_) scannerTimer_->cancel(), scannerTimer_.reset();
  if (discoveryTimer_) discoveryTimer_->cancel(), discoveryTimer_.reset();
}

void TRVKivraCaptureViewController::invalidateTimers() { cancelTimers(); }

// Ends the observers of one pairing attempt and leaves those from the constructor alone. Each
// token is cleared as it is removed, so a second call, as from the destructor after a reset, does
// nothing.
void TRVKivraCaptureViewController::stopObserving() {
  cancelBeginningToPair();
  unregisterForCompatibilityState();
  auto& center = NSNotificationCenter::defaultCenter();
  if (statusToken_) center.removeObserver(statusToken_), statusToken_ = 0;
  if (pairedToken_) center.removeObserver(pairedToken_), pairedToken_ = 0;
  if (activeToken_) center.removeObserver(activeToken_), activeToken_ = 0;
}

void TRVKivraCaptureViewController::abortPairingForEvent(unsigned event) {
  // Timers and observers go first, so a late pairing report cannot lock the page on while the flow
  // is being reset. This happens even when there is no set-up flow to dismiss.
  cancelTimers();
  stopObserving();
  auto app = services_.setupFlow;
  if (!app) return;
  app->resetSetupFlowAnimated(true, event, {});
  app->dismissSetupFlowComplete(false, true);
}

// Returns the page to its state before a scan, so the same object can be used for another attempt.
// The pushes, timers and observers are ended before the fields are cleared, so none of them acts
// on the emptied state.
void TRVKivraCaptureViewController::reset() {
  stopWatchSetupPushes();
  cancelTimers();
  stopObserving();
  earlyCompatibilityState_.reset();
  wristChoiceShown_ = false;
  versionString_.reset();
  deviceSetupName_.reset();
  oobIdentifier_.reset();
  scannedCode_.reset();
  pairingVersionString_.reset();
  osVersionString_.reset();
  pairingVersion_ = 0;
  pairingStarted_ = false;
  lockedOn_ = false;
  scanning_ = true;
  // Left raised, this flag would make receivedData skip each later candidate.
  taking_ = false;
  noCameraMode_ = false;
  securePairingFlow_.reset();
  manualPage_.reset();
  // Reverses two earlier changes: handleScannedCode disables the button, and the alternate path's
  // observer hides it together with the labels.
  if (troubleButton_) troubleButton_->setEnabled(true), troubleButton_->setHidden(false);
  for (UIView* v : std::initializer_list<UIView*>{instruction_.get(), instructionDetail_.get()}) {
    if (v) v->setHidden(false);
  }
  if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(true, false);
  // Scanner and overlay are released here and built anew by setupScanningEngine the next time the
  // page appears without a code.
  dismissCaptureViews();
}

void TRVKivraCaptureViewController::presentInternalManualPairing() {
  // Both the button and a notification lead here, so the page may be up already. The notification
  // can also arrive before the view is loaded, when there is nothing to present from.
  if (manualPage_ || !isViewLoaded()) return;
  // Typing the values can take longer than the scanner's idle limit, which would otherwise reset
  // the flow under the manual page.
  cancelTimers();
  manualPage_ = std::make_shared<TRVInternalManualPairingViewController>();
  manualPage_->setPairingDelegate(std::static_pointer_cast<TRVKivraCaptureViewController>(shared_from_this()));
  presentViewController(manualPage_, true);
}

void TRVKivraCaptureViewController::doneManualPairing() {
  if (!manualPage_) return;
  manualPage_.reset();
  dismissViewControllerAnimated(true);
}

// Going back to the camera restarts the idle limit and the decoding. doneManualPairing does
// neither, because a code has been handed over by then.
void TRVKivraCaptureViewController::cancelledManualPairing() {
  if (!manualPage_) return;
  manualPage_.reset();
  dismissViewControllerAnimated(true);
  startScannerTimer();
  resumeDecoding();
}

void TRVInternalManualPairingViewController::viewDidLoad() {
  view()->setBackgroundColor(UIColor::darkGrayColor());
  // Adds a caption across a width of 375 points at the given height. Each text field lies 25
  // points below its caption, which is the caption's height: 68 and 93 for the name, 121 and 146
  // for the other value.
  auto label = [this](const std::string& text, double y) {
    auto l = std::make_shared<UILabel>(CGRect{0, y, 375, 25});
    l->setText(text);
    l->setTextColor(UIColor::whiteColor());
    l->setTextAlignment(NSTextAlignment::Center);
    view()->addSubview(l);
  };
  label("Enter values from the Kivra...", 40);
  label("Kiv: ", 68);
  deviceNameTextField_ = std::make_shared<UITextField>(CGRect{0, 93, 375, 25});
  deviceNameTextField_->setAccessibilityIdentifier("manual.name");
  deviceNameTextField_->setBackgroundColor(UIColor::whiteColor());
  view()->addSubview(deviceNameTextField_);
  label("BT: ", 121);
  btDataTextField_ = std::make_shared<UITextField>(CGRect{0, 146, 375, 25});
  btDataTextField_->setAccessibilityIdentifier("manual.bt");
  btDataTextField_->setBackgroundColor(UIColor::whiteColor());
  view()->addSubview(btDataTextField_);
  auto button = [this](const std::string& title, double x, const char* id, std::function<void()> action) {
    auto b = UIButton::buttonWithType(UIButtonType::System);
    b->setTitle(title, UIControlStateNormal);
    b->setFrame({x, 177, 120, 30});
    b->setAccessibilityIdentifier(id);
    b->addTarget(this, [action](UIControl&) { action(); }, UIControlEventTouchUpInside);
    view()->addSubview(b);
  };
  button("Done", 0, "manual.done", [this] { pressedDone(); });
  button("Cancel", 120, "manual.cancel", [this] { pressedCancel(); });
}

void TRVInternalManualPairingViewController::pressedDone() {
  auto page = delegate_.lock();
  // The delegate is held weakly; without a capture page there is no one to take the code, and
  // nothing is begun.
  if (!page) return;
  if (const auto& host = page->services().setupFlow) host->beginSetupTransaction();
  const std::string code = _MGBVazudaMagicCodeString(btDataTextField_->text(), deviceNameTextField_->text(), "", "");
  // The code holds the typed key: it is handed on, never logged.
  mgb_setup_log().log("Manual code built");
  // The code has to be stored before its processing is requested, since the handling reads
  // scannedCode_.
  page->setManualPairingScannedCode(code);
  page->processScannedCodeForManualPairing();
  // Comes last because it drops the capture page's reference to this page; no member of this page
  // should be used after it.
  page->doneManualPairing();
}

void TRVInternalManualPairingViewController::pressedCancel() {
  if (auto page = delegate_.lock()) page->cancelledManualPairing();
}

}  // namespace vazuda
