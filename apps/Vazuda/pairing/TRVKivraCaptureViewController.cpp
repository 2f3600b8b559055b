#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"

#include "apps/Vazuda/shell/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;
namespace reg = platform::registry;
using platform::Value;

namespace {

// The lowest wrist pairing version this phone pairs with; an older wrist device is
// updated from inside the set-up.
constexpr std::uint64_t kMinPairingVersion = 1;

}  // namespace

TRVKivraCaptureViewController::TRVKivraCaptureViewController() {
  manualToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVDevicePresentInternalManualPairing, nullptr, [this](const NSNotification&) { presentInternalManualPairing(); });
}

TRVKivraCaptureViewController::~TRVKivraCaptureViewController() {
  cancelTimers();
  stopObserving();
  NSNotificationCenter::defaultCenter().removeObserver(manualToken_);
}

void TRVKivraCaptureViewController::viewDidLoad() {
  view()->setBackgroundColor(UIColor::blackColor());
  auto title = std::make_shared<UILabel>(CGRect{20, 100, 335, 60});
  title->setText(TRVLocalizedString("PAIRING_CODE_TITLE", "Pairing"));
  title->setNumberOfLines(0);
  title->setTextAlignment(NSTextAlignment::Center);
  title->setTextColor(UIColor::whiteColor());
  title->setAccessibilityIdentifier("capture.title");
  view()->addSubview(title);
  if (MGBIsInternalInstall()) {
    auto manual = UIButton::buttonWithType(UIButtonType::System);
    manual->setTitle(TRVLocalizedString("MANUAL_PAIRING", "Pairing"), UIControlStateNormal);
    manual->setFrame({20, 420, 335, 44});
    manual->setAccessibilityIdentifier("capture.manual");
    manual->addTarget(this, [this](UIControl&) { presentInternalManualPairing(); }, UIControlEventTouchUpInside);
    view()->addSubview(manual);
  }
}

void TRVKivraCaptureViewController::viewDidAppear(bool animated) {
  TRVGuidrelController::viewDidAppear(animated);
  if (scannedCode_) return;
  startScannerTimer();
  UIApplication::sharedApplication().setIdleTimerDisabled(true);
}

void TRVKivraCaptureViewController::receivedData(const std::optional<std::string>& text) {
  if (!text) {
    // Unreadable bytes are not a code: scanning goes on rather than stopping for good.
    return;
  }
  const std::size_t count = MGBVazudaMagicCodeRawFieldCount(*text);
  mgb_vazuda_log().log("Received a candidate code");
  // The scanner's queue and the main queue both look at whether a code is being handled;
  // one atomic exchange decides which candidate is taken.
  if (count != MGBMagicCodePayloadCountCurrent && count != MGBMagicCodePayloadCountPreKestrin) {
    if (MGBIsInternalInstall()) mgb_vazuda_log().log("Incompatible Magic Code!");
    return;
  }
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
  if (!scannedCode_) return;
  const auto fields = MGBVazudaMagicCodeDecoder(*scannedCode_);
  if (fields.size() < MGBMagicCodePayloadCountPreKestrin || fields.size() > MGBMagicCodePayloadCountCurrent) {
    // The candidate is dropped and scanning goes on; keeping it would skip every later
    // candidate until the 300 s idle limit ends the flow.
    mgb_vazuda_log().log("Scanned Malformed Code (%zu fields)", fields.size());
    scannedCode_.reset();
    taking_ = false;
    return;
  }
  versionString_ = fields[0];
  pairingVersionString_ = fields[1];
  deviceSetupName_ = fields[2];
  oobIdentifier_ = fields[3];
  // A six-field code carries no system version; one left from an earlier code would
  // filter the offered backups by the wrong watch.
  osVersionString_ = fields.size() > MGBMagicCodePayloadCountPreKestrin ? std::optional<std::string>(fields[6]) : std::nullopt;
  if (deviceSetupName_->empty()) deviceSetupName_.reset();
  const auto material = MGBIntegerValue(fields[4]);
  const auto size = MGBIntegerValue(fields[5]);
  mgb_vazuda_log().log("Code material %lld size %lld", material, size);
  const auto version = MGBIntegerValue(*pairingVersionString_);
  pairingVersion_ = version < 0 ? 0 : static_cast<std::uint64_t>(version);

  cancelTimers();
  scanning_ = false;
  const bool compatible = pairingVersion_ >= kMinPairingVersion && pairingVersion_ <= kTRVMaxPairingVersion;
  const bool update = !compatible && pairingVersion_ < kTRVMaxPairingVersion;
  auto app = TRVPreferencesAppController::shared();
  if (compatible || update) {
    if (compatible) {
      TRVBackupManager::sharedBackupManager().setMinBrelixVersion(osVersionString_);
    } else if (app) {
      app->setIsUpdatingKivraInSetupFlow(true);
    }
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
    startDiscoveryTimer();
    if (ZRAppRegistry::sharedInstance()->status() == ZRRegistryStatusReady) pair();
  } else {
    mgb_vazuda_log().log("Kivra is Ahead");
    if (auto flow = delegate()) {
      flow->displayCompanionTooOldPairingFailureAlertWithDismissalHandler([] {
        auto app = TRVPreferencesAppController::shared();
        if (!app) return;
        app->resetSetupFlowAnimated(true, 9);
        app->dismissSetupFlowComplete(false, true);
      });
    }
  }
}

void TRVKivraCaptureViewController::statusChanged(std::int64_t status) {
  mgb_vazuda_log().log("Registry status %d", status);
  if (status == ZRRegistryStatusReady && deviceSetupName_ && !pairingStarted_) pair();
}

void TRVKivraCaptureViewController::pair() {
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
  ZRAppRegistry::sharedInstance()->companionOOBDiscoverAndPairWithName(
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

void TRVKivraCaptureViewController::pairingRequestAttempted() {
  if (lockedOn_) return;
  lockedOn_ = true;
  stopObserving();
  cancelTimers();
  UIApplication::sharedApplication().setIdleTimerDisabled(true);
  ZRAppRegistry::sharedInstance()->notifyPairingShouldContinue();
  if (auto flow = delegate()) flow->guidrelControllerDone(*this);
}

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
    UIApplication::sharedApplication().setIdleTimerDisabled(false);
    if (auto app = TRVPreferencesAppController::shared()) app->resetFlowForCameraExpiry();
  });
  scannerTimer_->scheduleOnce(kTRVScannerTimeout);
  scannerTimer_->start();
}

void TRVKivraCaptureViewController::cancelTimers() {
  if (scannerTimer_) scannerTimer_->cancel(), scannerTimer_.reset();
  if (discoveryTimer_) discoveryTimer_->cancel(), discoveryTimer_.reset();
}

void TRVKivraCaptureViewController::invalidateTimers() { cancelTimers(); }

void TRVKivraCaptureViewController::stopObserving() {
  auto& center = NSNotificationCenter::defaultCenter();
  if (statusToken_) center.removeObserver(statusToken_), statusToken_ = 0;
  if (pairedToken_) center.removeObserver(pairedToken_), pairedToken_ = 0;
}

void TRVKivraCaptureViewController::abortPairingForEvent(unsigned event) {
  cancelTimers();
  stopObserving();
  auto app = TRVPreferencesAppController::shared();
  if (!app) return;
  app->resetSetupFlowAnimated(true, event);
  app->dismissSetupFlowComplete(false, true);
}

void TRVKivraCaptureViewController::reset() {
  cancelTimers();
  stopObserving();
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
  taking_ = false;
}

void TRVKivraCaptureViewController::presentInternalManualPairing() {
  if (manualPage_ || !isViewLoaded()) return;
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

void TRVKivraCaptureViewController::cancelledManualPairing() {
  if (!manualPage_) return;
  manualPage_.reset();
  dismissViewControllerAnimated(true);
  startScannerTimer();
}

void TRVInternalManualPairingViewController::viewDidLoad() {
  view()->setBackgroundColor(UIColor::darkGrayColor());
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
  if (!page) return;
  if (auto app = TRVPreferencesAppController::shared()) app->vazudaController().beginSetupTransaction();
  const std::string code = _MGBVazudaMagicCodeString(btDataTextField_->text(), deviceNameTextField_->text(), "", "");
  // The code holds the typed key: it is handed on, never logged.
  mgb_setup_log().log("Manual code built");
  page->setManualPairingScannedCode(code);
  page->processScannedCodeForManualPairing();
  page->doneManualPairing();
}

void TRVInternalManualPairingViewController::pressedCancel() {
  if (auto page = delegate_.lock()) page->cancelledManualPairing();
}

}  // namespace vazuda
