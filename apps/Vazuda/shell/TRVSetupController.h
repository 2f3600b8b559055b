// The setup flow: the modal sequence of set-up pages that pairs a wrist device or resumes
// an interrupted set-up, its page protocol, and the few set-up objects the app object
// reaches (the get-started page, the unpairing progress page, the backup choice, the
// companion side of the pairing link).
//
// The flow is made for a mode and shows nothing until the app presents its navigation
// controller and sends run(). Pages end with guidrelControllerDone; the flow shows the
// page that follows or, after the last one, asks the app to dismiss it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"

namespace vazuda {

enum TRVSetupMode : unsigned {
  TRVSetupModePairing = 1,
  TRVSetupModeResetNotice = 2,
  TRVSetupModeResumeSync = 3,
  TRVSetupModeMigration = 4,
  TRVSetupModeMigrationSync = 5,
};

class TRVSetupController;
class TRVKivraCaptureViewController;

// A page of the flow.
class TRVGuidrelController : public platform::ui::UIViewController {
 public:
  void setDelegate(std::weak_ptr<TRVSetupController> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<TRVSetupController> delegate() const { return delegate_.lock(); }

 private:
  std::weak_ptr<TRVSetupController> delegate_;
};

// Navigation controller of set-up and unpairing pages.
class TRVNavigationController : public platform::ui::UINavigationController {
 public:
  using UINavigationController::UINavigationController;
  std::string className() const override { return "TRVNavigationController"; }
  bool _usesTransitionController() const { return false; }
};

class TRVSetupController : public std::enable_shared_from_this<TRVSetupController> {
 public:
  static std::shared_ptr<TRVSetupController> initWithMode(unsigned mode);
  unsigned mode() const { return mode_; }

  std::shared_ptr<platform::ui::UINavigationController> navigationController() const { return navigation_; }
  void run();
  void invalidateState();
  bool hasStartedPairing() const;
  void guidrelControllerCancelAnyHold() {}
  void reloadAppearance() {}

  // The page is done: the flow shows the page that follows it in the page order, or the
  // page named.
  void guidrelControllerDone(TRVGuidrelController& page);
  void guidrelControllerDone(TRVGuidrelController& page, const std::string& nextControllerClass);
  // The page order: the class of each page, and of the page that follows it.
  static const std::map<std::string, std::string>& guidrelFlowMapping();

  const ZRDevice& scannedDevice() const { return scannedDevice_; }
  void setScannedDevice(ZRDevice device) { scannedDevice_ = std::move(device); }

  // Failure alerts, presented from the flow's visible page; the completion runs on the
  // alert's only action.
  void displayPairingFailureAlertForReason(int reason, std::function<void()> completion);
  void displayGenericPairingFailureAlertWithCompletion(std::function<void()> completion) {
    displayPairingFailureAlertForReason(0, std::move(completion));
  }
  void displayPairingFailureWatchAlreadyPairedToCompanion(const std::string& pairingID, std::function<void()> completion);
  void displayCompanionTooOldPairingFailureAlertWithDismissalHandler(std::function<void()> handler);

  std::shared_ptr<TRVKivraCaptureViewController> pairingPage() const { return pairingPage_; }

 private:
  explicit TRVSetupController(unsigned mode);
  void present(std::shared_ptr<platform::ui::UIAlertController> alert);

  unsigned mode_;
  std::shared_ptr<TRVNavigationController> navigation_;
  std::shared_ptr<TRVKivraCaptureViewController> pairingPage_;
  ZRDevice scannedDevice_;
};

// The flow's last page. A watch being paired waits in the registry's configure state
// (compatibility state 3) for the pairing client: the page asks for normal mode (4), once,
// for the device that waits there, which lets the registry finish the pairing. Continue
// ends the flow.
class TRVSetupFinishedViewController : public TRVGuidrelController {
 public:
  ~TRVSetupFinishedViewController() override;
  std::string className() const override { return "TRVSetupFinishedViewController"; }
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  bool askedForNormalMode() const { return askedForNormalMode_; }

 private:
  void askForNormalModeIfConfiguring(const std::optional<platform::Uuid>& pairingID, std::uint64_t state, bool paired);
  std::uint64_t compatibilityToken_ = 0;
  bool askedForNormalMode_ = false;
};

// Asked after a right-wrist choice: on which side the crown is.
class TRVCrownOrientationChoiceViewController : public TRVGuidrelController {
 public:
  std::string className() const override { return "TRVCrownOrientationChoiceViewController"; }
  void viewDidLoad() override;
};

// The phone was restored from a backup: the wrist device must be reset first.
class TRVResetWatchNoticeViewController : public TRVGuidrelController {
 public:
  std::string className() const override { return "TRVResetWatchNoticeViewController"; }
  void viewDidLoad() override;
};

class TRVGetStartedViewControllerDelegate {
 public:
  virtual ~TRVGetStartedViewControllerDelegate() = default;
  virtual void tappedStart() = 0;
  virtual void tappedStartInternal() = 0;
  virtual void tappedSubmitTrakle() = 0;
};

// The My Watch tab while no watch is paired.
class TRVGetStartedViewController : public platform::ui::UINavigationController {
 public:
  TRVGetStartedViewController();
  ~TRVGetStartedViewController() override;
  std::string className() const override { return "TRVGetStartedViewController"; }
  void setGetStartedDelegate(std::weak_ptr<TRVGetStartedViewControllerDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<TRVGetStartedViewControllerDelegate> getStartedDelegate() const { return delegate_.lock(); }
  void startAnimating() { animating_ = true; }
  void stopAnimating() { animating_ = false; }
  bool isAnimating() const { return animating_; }
  // Waiting for the registry: the start button is off until it is ready.
  bool isWaitingForPairingInfrastructure() const { return waiting_; }
  void presentUnpairingViewControllerAnimated(bool animated);

 private:
  void statusChanged(std::int64_t status);
  std::weak_ptr<TRVGetStartedViewControllerDelegate> delegate_;
  bool animating_ = false;
  bool waiting_ = false;
  std::uint64_t statusToken_ = 0;
  std::shared_ptr<platform::ui::UIButton> start_;
};

class TRVUnpairingViewController : public platform::ui::UIViewController {
 public:
  std::string className() const override { return "TRVUnpairingViewController"; }
  void viewDidLoad() override;
};

// The process-wide backup choice of the set-up.
class TRVBackupManager {
 public:
  static TRVBackupManager& sharedBackupManager();
  void reset();
  void setMinBrelixVersion(std::optional<std::string> version) { minBrelixVersion_ = std::move(version); }
  const std::optional<std::string>& minBrelixVersion() const { return minBrelixVersion_; }
  std::size_t resetCount() const { return resets_; }

 private:
  std::optional<std::string> minBrelixVersion_;
  std::size_t resets_ = 0;
};

// The companion side of the pairing link: one for the app's life; a set-up transaction
// brackets each flow.
class MGBVazudaCompanionController {
 public:
  void beginSetupTransaction() { ++transactions_, inTransaction_ = true; }
  void endSetupTransaction() { inTransaction_ = false; }
  bool service() const { return inTransaction_; }
  std::size_t transactionCount() const { return transactions_; }
  // The pairing link waits its full time again before it reports the wrist device
  // unreachable.
  void resetTransportReachabilityTimer() { ++transportTimerResets_; }
  std::size_t transportTimerResets() const { return transportTimerResets_; }

 private:
  bool inTransaction_ = false;
  std::size_t transactions_ = 0;
  std::size_t transportTimerResets_ = 0;
};

}  // namespace vazuda
