// The first page of the pairing flow: it takes the pairing text read from the wrist
// device's pattern (or built from typed fields on the internal manual page), checks it,
// decides whether the two devices can pair and asks the registry to pair with the
// advertised name and the out-of-band key.
//
// Contract: receivedData may arrive on any queue; it takes at most one code until the
// page is reset, and the handling runs on the main queue. The code and its key are never
// logged.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/pairing/TRVMagicCodeScanner.h"
#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/pairing/TRVManualPairingFlowViewController.h"
#include "apps/Vazuda/setup/TRVKivraWristSelectionView.h"
#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "apps/Vazuda/setup/TRVSetupFlowParts.h"
#include "platform/notify/Notify.h"
#include "platform/dispatch/Source.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Views.h"

namespace vazuda {

class TRVInternalManualPairingViewController;

// The highest wrist pairing version this phone pairs with, and the lowest one it can
// update from inside the set-up.
inline constexpr std::uint64_t kTRVMaxPairingVersion = 2;
inline constexpr double kTRVDiscoveryTimeout = 60;
inline constexpr double kTRVScannerTimeout = 300;

// The system-wide name the registry posts when the wrist device's Bluetooth pairing begins.
inline constexpr const char* kTRVBeginningToPairNotification = "com.orvek.veskregistry.isbeginningtopair";
// The scanner's phase, timed from the camera's start.
inline constexpr const char* kTRVScanningPhaseActivityName = "TRVKivraCaptureViewControllerScanningPhase";

class TRVKivraCaptureViewController : public TRVPairingPage,
                                      public TRVMagicCodeScannerDelegate,
                                      public TRVManualPairingDelegate,
                                      public TRVKivraWristSelectionViewDelegate {
 public:
  explicit TRVKivraCaptureViewController(TRVAppServices services);
  // The app's services it was made with; the pages it opens are handed the same.
  const TRVAppServices& services() const { return services_; }
  TRVAppServices wristSelectionServices() const override { return services_; }
  ~TRVKivraCaptureViewController() override;
  std::string className() const override { return kClassName; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

  // The scanner's delegate call, on its frame queue.
  void receivedData(const std::optional<std::string>& text) override;
  // The internal manual page's road: the code it built, then the handling.
  void setManualPairingScannedCode(const std::string& code);
  void processScannedCodeForManualPairing() { processScannedCode(); }
  void doneManualPairing();
  void cancelledManualPairing();
  void presentInternalManualPairing();
  // The trouble button: pairing from the list of wrist devices nearby, by passkey.
  void presentSecurePairingMode();
  // Asks before it resets the flow (event 17); cancelling the question changes nothing.
  void back();
  // The registry's word on the wrist being paired: state 1 while a side path is shown
  // hands over to the flow; a wrist newer than this phone ends it.
  void enteredCompatibilityState(const platform::Dictionary& userInfo);
  void didCancelManualPairing() override;
  void didCompleteManualPairing() override;
  // The wrist choice ends the page: the left wrist goes on in the page order, the right
  // one to the crown-orientation page.
  void donePickedLeftArm(bool left) override;
  void proceedToRestore() override;
  void selectedUpdateChoice() override;
  const std::shared_ptr<TRVKivraWristSelectionView>& wristSelectionView() const { return wristSelectionView_; }
  const std::shared_ptr<TRVSecurePairingFlowViewController>& securePairingFlow() const { return securePairingFlow_; }

  void processScannedCode();
  void pair();
  void pairingRequestAttempted();
  void reset() override;
  void invalidateTimers() override;
  bool hasStartedPairing() const override { return pairingStarted_ || scannedCode_.has_value() || securePairingFlow_ != nullptr; }
  bool pairingStarted() const { return pairingStarted_; }

  const std::optional<std::string>& deviceSetupName() const { return deviceSetupName_; }
  std::uint64_t pairingVersion() const { return pairingVersion_; }
  const std::optional<std::string>& osVersionString() const { return osVersionString_; }
  bool isScanningForCode() const { return scanning_.load(); }
  const std::shared_ptr<TRVMagicCodeScanner>& magicCodeScanner() const { return scanner_; }
  bool noCameraMode() const { return noCameraMode_; }
  // The page's own bar (the owning navigation bar is hidden while the camera shows), with
  // the set-up's cancel button.
  const std::shared_ptr<platform::ui::UINavigationBar>& transparentNavigationBar() const { return transparentBar_; }
  const std::shared_ptr<platform::ui::UIImageView>& overlayView() const { return overlayView_; }
  // Leaves the set-up: the application dismisses the flow, not completed.
  void dismissSetupFlow();

 private:
  TRVAppServices services_;
  void handleScannedCode();
  void setupWristSelectionView();
  // The hand-over once the wrist device answers: the wrist-choice view comes up over the
  // camera.
  void fireLockOnAnimation();
  void enableWristSelectionForActiveWatch();
  // The wrist choice's back-looking item, which asks before the flow starts again.
  void showBackToPairingButton();
  void setupScanningEngine();
  void presentNoCameraMode();
  void presentSecurePairingFlow();
  void dismissCaptureViews();
  void stopCamera();
  // Decoding goes on after a candidate that is not taken (the scanner pauses after each).
  void resumeDecoding();
  void registerBeginningToPair();
  void cancelBeginningToPair();
  void registerForCompatibilityState();
  void unregisterForCompatibilityState();
  void statusChanged(std::int64_t status);
  void startDiscoveryTimer();
  void startScannerTimer();
  void cancelTimers();
  void abortPairingForEvent(unsigned event);
  void stopObserving();

  std::optional<std::string> scannedCode_;
  std::atomic<bool> taking_{false};
  std::atomic<bool> scanning_{true};
  std::optional<std::string> versionString_, pairingVersionString_, deviceSetupName_, oobIdentifier_, osVersionString_;
  std::uint64_t pairingVersion_ = 0;
  bool pairingStarted_ = false;
  bool lockedOn_ = false;
  std::shared_ptr<platform::dispatch::TimerSource> discoveryTimer_, scannerTimer_;
  std::uint64_t statusToken_ = 0, pairedToken_ = 0, manualToken_ = 0;
  std::shared_ptr<TRVInternalManualPairingViewController> manualPage_;
  std::shared_ptr<TRVMagicCodeScanner> scanner_;
  std::shared_ptr<TRVSecurePairingFlowViewController> securePairingFlow_;
  std::shared_ptr<platform::ui::UIButton> troubleButton_;
  std::shared_ptr<platform::ui::UILabel> instruction_, instructionDetail_;
  std::shared_ptr<platform::ui::UIImageView> overlayView_;
  std::shared_ptr<platform::ui::UINavigationBar> transparentBar_;
  std::shared_ptr<TRVKivraWristSelectionView> wristSelectionView_;
  std::uint64_t activeToken_ = 0;
  std::uint64_t alternatePathToken_ = 0;
  std::uint64_t cameraErrorToken_ = 0;
  std::uint64_t readingHintToken_ = 0;
  std::uint64_t compatibilityToken_ = 0;
  // The registry's word on a secure-path wrist that came before the wrist choice existed,
  // handed to the choice once the lock-on has made it.
  std::optional<platform::Dictionary> earlyCompatibilityState_;
  // Whether the lock-on's fade-in has ended and set the choice's first mode; a state that
  // comes before is kept as early, or that first mode would overwrite it.
  bool wristChoiceShown_ = false;
  bool noCameraMode_ = false;
  platform::notify::Token beginningToPairToken_ = platform::notify::kInvalidToken;
  // The registry pushes the wrist device's set-up screen while this page is up in the flow.
  void requestWatchSetupPushesIfNeeded();
  void stopWatchSetupPushes();
  bool pushing_ = false;
  std::uint64_t becameActiveToken_ = 0;
};

class TRVInternalManualPairingViewController : public platform::ui::UIViewController {
 public:
  std::string className() const override { return "TRVInternalManualPairingViewController"; }
  void setPairingDelegate(std::weak_ptr<TRVKivraCaptureViewController> d) { delegate_ = std::move(d); }
  void viewDidLoad() override;
  void pressedDone();
  void pressedCancel();

 private:
  std::weak_ptr<TRVKivraCaptureViewController> delegate_;
  std::shared_ptr<platform::ui::UITextField> deviceNameTextField_, btDataTextField_;
};

}  // namespace vazuda
