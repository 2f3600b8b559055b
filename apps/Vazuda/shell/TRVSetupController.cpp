#include "apps/Vazuda/shell/TRVSetupController.h"

#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/shell/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;

namespace {

std::shared_ptr<UILabel> pageLabel(const std::string& text, CGRect frame, const char* identifier) {
  auto label = std::make_shared<UILabel>(frame);
  label->setText(text);
  label->setNumberOfLines(0);
  label->setTextAlignment(NSTextAlignment::Center);
  label->setTextColor(UIColor::whiteColor());
  label->setAccessibilityIdentifier(identifier);
  return label;
}

std::shared_ptr<UIButton> pageButton(const std::string& title, CGRect frame, const char* identifier) {
  auto button = UIButton::buttonWithType(UIButtonType::System);
  button->setTitle(title, UIControlStateNormal);
  button->setFrame(frame);
  button->setAccessibilityIdentifier(identifier);
  return button;
}

}  // namespace

std::shared_ptr<TRVSetupController> TRVSetupController::initWithMode(unsigned mode) {
  return std::shared_ptr<TRVSetupController>(new TRVSetupController(mode));
}

TRVSetupController::TRVSetupController(unsigned mode) : mode_(mode), navigation_(std::make_shared<TRVNavigationController>()) {
  navigation_->view()->setBackgroundColor(UIColor::blackColor());
  TRVApplyNavigationBarStyle(navigation_->navigationBar());
}

void TRVSetupController::run() {
  std::shared_ptr<TRVGuidrelController> first;
  auto app = TRVPreferencesAppController::shared();
  const bool updating = app && app->isUpdatingKivraInSetupFlow();
  if (mode_ == TRVSetupModePairing && !updating) {
    pairingPage_ = std::make_shared<TRVKivraCaptureViewController>();
    first = pairingPage_;
  } else if (mode_ == TRVSetupModeResetNotice) {
    first = std::make_shared<TRVResetWatchNoticeViewController>();
  } else {
    first = std::make_shared<TRVSetupFinishedViewController>();
  }
  first->setDelegate(weak_from_this());
  navigation_->setViewControllers({first}, false);
}

void TRVSetupController::invalidateState() {
  if (pairingPage_) pairingPage_->reset();
}

bool TRVSetupController::hasStartedPairing() const {
  const auto& pages = navigation_->viewControllers();
  if (pages.empty()) return false;
  if (pages.size() >= 2) return true;
  auto* page = dynamic_cast<TRVKivraCaptureViewController*>(pages.front().get());
  return page ? page->hasStartedPairing() : true;
}

const std::map<std::string, std::string>& TRVSetupController::guidrelFlowMapping() {
  static const std::map<std::string, std::string> mapping = {
      {"TRVKivraCaptureViewController", "TRVSetupFinishedViewController"},
      {"TRVCrownOrientationChoiceViewController", "TRVSetupFinishedViewController"},
  };
  return mapping;
}

void TRVSetupController::guidrelControllerDone(TRVGuidrelController& page) {
  const auto& mapping = guidrelFlowMapping();
  auto next = mapping.find(page.className());
  guidrelControllerDone(page, next == mapping.end() ? std::string() : next->second);
}

void TRVSetupController::guidrelControllerDone(TRVGuidrelController&, const std::string& nextControllerClass) {
  std::shared_ptr<TRVGuidrelController> next;
  if (nextControllerClass == "TRVSetupFinishedViewController") {
    next = std::make_shared<TRVSetupFinishedViewController>();
  } else if (nextControllerClass == "TRVCrownOrientationChoiceViewController") {
    next = std::make_shared<TRVCrownOrientationChoiceViewController>();
  }
  if (!next) {
    // The last page is done: the set-up is complete.
    if (auto app = TRVPreferencesAppController::shared()) app->dismissSetupFlowComplete(true, true);
    return;
  }
  next->setDelegate(weak_from_this());
  navigation_->pushViewController(next, true);
}

void TRVSetupController::present(std::shared_ptr<UIAlertController> alert) {
  // A page may still be sliding away (the manual page hands its code over as it goes):
  // the alert waits for that transition, then comes up over whatever page is left.
  std::weak_ptr<TRVNavigationController> weak = navigation_;
  auto show = [weak, alert] {
    auto navigation = weak.lock();
    if (!navigation) return;
    UIViewController* from = navigation->visibleViewController();
    if (!from) from = navigation.get();
    while (from->presentedViewController()) from = from->presentedViewController().get();
    from->presentViewController(alert, true);
  };
  UIViewController* top = navigation_->visibleViewController();
  auto coordinator = top ? top->transitionCoordinator() : nullptr;
  if (coordinator && !coordinator->hasEnded()) {
    coordinator->animateAlongsideTransition({}, [show](UIViewControllerTransitionCoordinator&) { show(); });
  } else {
    show();
  }
}

void TRVSetupController::displayPairingFailureAlertForReason(int reason, std::function<void()> completion) {
  std::string body = TRVLocalizedString(
      reason == 1 ? "PIN_INCORRECT_PAIRING_FAILURE_ALERT_BODY" : "GENERIC_PAIRING_FAILURE_ALERT_BODY", "Pairing");
  if (reason != 1 && MGBIsInternalInstall()) body += "\n\nPlease file a problem report with the pairing logs.";
  auto alert = UIAlertController::alertControllerWithTitle(
      TRVLocalizedString("GENERIC_PAIRING_FAILURE_ALERT_TITLE", "Pairing"), body, UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle(
      TRVLocalizedString("GENERIC_PAIRING_FAILURE_ALERT_START_OVER", "Pairing"), UIAlertActionStyle::Default,
      [completion](UIAlertAction&) {
        if (completion) completion();
      }));
  present(alert);
}

void TRVSetupController::displayPairingFailureWatchAlreadyPairedToCompanion(const std::string& pairingID,
                                                                            std::function<void()> completion) {
  auto id = platform::Uuid::parse(pairingID);
  ZRDevice device = id ? ZRAppRegistry::sharedInstance()->deviceForPairingID(*id) : nullptr;
  auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("ALREADY_PAIRED_TITLE", "Pairing"),
                                                           TRVLocalizedString("ALREADY_PAIRED_BODY", "Pairing"),
                                                           UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("ALREADY_PAIRED_CANCEL", "Pairing"),
                                                  UIAlertActionStyle::Cancel, [completion](UIAlertAction&) {
                                                    if (completion) completion();
                                                  }));
  alert->addAction(UIAlertAction::actionWithTitle(
      TRVLocalizedString("ALREADY_PAIRED_UNPAIR", "Pairing"), UIAlertActionStyle::Destructive,
      [device, completion](UIAlertAction&) {
        if (!device) {
          if (completion) completion();
          return;
        }
        ZRAppRegistry::sharedInstance()->unpairWithDevice(
            device, {{"obliterate", platform::Value(true)}},
            [completion](const std::optional<platform::Error>&) {
              if (completion) completion();
            });
      }));
  present(alert);
}

void TRVSetupController::displayCompanionTooOldPairingFailureAlertWithDismissalHandler(std::function<void()> handler) {
  auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("COMPANION_TOO_OLD_ALERT_TITLE", "Pairing"),
                                                           TRVLocalizedString("COMPANION_TOO_OLD_ALERT_BODY", "Pairing"),
                                                           UIAlertControllerStyle::Alert);
  auto update = UIAlertAction::actionWithTitle(TRVLocalizedString("COMPANION_TOO_OLD_ALERT_UPDATE", "Pairing"),
                                               UIAlertActionStyle::Default, [handler](UIAlertAction&) {
                                                 UIApplication::sharedApplication().openSensitiveURL(
                                                     "prefs:root=General&path=SOFTWARE_UPDATE_LINK");
                                                 if (handler) handler();
                                               });
  alert->addAction(update);
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("COMPANION_TOO_OLD_ALERT_CANCEL", "Pairing"),
                                                  UIAlertActionStyle::Cancel, [handler](UIAlertAction&) {
                                                    if (handler) handler();
                                                  }));
  alert->preferredAction = update;
  present(alert);
}

namespace {

// A page of one text and a Continue button that ends the page.
void buildContinuePage(TRVGuidrelController& page, const std::string& text, const char* identifier) {
  page.view()->setBackgroundColor(UIColor::blackColor());
  page.view()->addSubview(pageLabel(text, {20, 120, 335, 80}, identifier));
  auto done = pageButton("Continue", {20, 220, 335, 44}, "setup.continue");
  std::weak_ptr<UIViewController> weak = page.weak_from_this();
  done->addTarget(&page, [weak](UIControl&) {
    auto self = std::dynamic_pointer_cast<TRVGuidrelController>(weak.lock());
    if (!self) return;
    if (auto flow = self->delegate()) flow->guidrelControllerDone(*self);
  }, UIControlEventTouchUpInside);
  page.view()->addSubview(done);
}

}  // namespace

TRVSetupFinishedViewController::~TRVSetupFinishedViewController() {
  if (compatibilityToken_) NSNotificationCenter::defaultCenter().removeObserver(compatibilityToken_);
}

void TRVSetupFinishedViewController::viewDidLoad() {
  setTitle("Set Up");
  buildContinuePage(*this, "Your watch is ready.", "setup.finished");
}

void TRVSetupFinishedViewController::viewDidAppear(bool animated) {
  TRVGuidrelController::viewDidAppear(animated);
  auto flow = delegate();
  if (askedForNormalMode_ || compatibilityToken_ || !flow || flow->mode() != TRVSetupModePairing) return;
  // The registry may reach configure before or after this page comes up.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  compatibilityToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, [weak](const NSNotification& n) {
        auto self = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(weak.lock());
        if (!self) return;
        auto id = platform::Uuid::parse(n.userInfo.get(ZRPairedDeviceRegistryDeviceKey).stringValue());
        auto device = id ? ZRAppRegistry::sharedInstance()->deviceForPairingID(*id) : nullptr;
        self->askForNormalModeIfConfiguring(
            id, static_cast<std::uint64_t>(n.userInfo.get(ZRPairedDeviceRegistryCompatibilityStateKey).int64Value()),
            device && device->isPaired());
      });
  if (auto active = TRVActivePairedDevice()) {
    askForNormalModeIfConfiguring(
        active->pairingID(),
        active->property(platform::registry::ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(0),
        active->isPaired());
  }
}

void TRVSetupFinishedViewController::askForNormalModeIfConfiguring(const std::optional<platform::Uuid>& pairingID,
                                                                   std::uint64_t state, bool paired) {
  if (askedForNormalMode_ || !pairingID || paired) return;
  if ((state & 0xFFFF) != platform::registry::ZRCompatibilityStateConfigure) return;
  askedForNormalMode_ = true;
  NSNotificationCenter::defaultCenter().removeObserver(compatibilityToken_);
  compatibilityToken_ = 0;
  mgb_setup_log().log("Telling the registry to enter the normal state for %@", pairingID->string());
  ZRAppRegistry::sharedInstance()->enterCompatibilityStateForDevice(platform::registry::ZRCompatibilityStateNormal,
                                                                   *pairingID);
}

void TRVCrownOrientationChoiceViewController::viewDidLoad() {
  view()->setBackgroundColor(UIColor::blackColor());
  view()->addSubview(pageLabel("Where is the crown of your watch?", {20, 120, 335, 80}, "setup.crown"));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto choose = [weak](UIControl&) {
    auto self = std::dynamic_pointer_cast<TRVGuidrelController>(weak.lock());
    if (!self) return;
    if (auto flow = self->delegate()) flow->guidrelControllerDone(*self);
  };
  auto left = pageButton("Crown on the Left", {20, 220, 335, 44}, "setup.crown.left");
  left->addTarget(this, choose, UIControlEventTouchUpInside);
  view()->addSubview(left);
  auto right = pageButton("Crown on the Right", {20, 280, 335, 44}, "setup.crown.right");
  right->addTarget(this, choose, UIControlEventTouchUpInside);
  view()->addSubview(right);
}

void TRVResetWatchNoticeViewController::viewDidLoad() {
  buildContinuePage(*this, TRVLocalizedString("RESET_WATCHES", "Pairing"), "setup.resetNotice");
}

namespace {

class TRVGetStartedPage : public UIViewController {
 public:
  explicit TRVGetStartedPage(TRVGetStartedViewController* owner) : owner_(owner) {}
  std::string className() const override { return "TRVGetStartedPage"; }
  void viewDidLoad() override {
    view()->setBackgroundColor(UIColor::blackColor());
    view()->addSubview(pageLabel(TRVLocalizedString("GET_STARTED_TITLE"), {20, 140, 335, 60}, "getStarted.title"));
    start = pageButton(TRVLocalizedString("GET_STARTED"), {20, 260, 335, 44}, "getStarted.start");
    start->addTarget(this, [this](UIControl&) {
      if (owner_->isWaitingForPairingInfrastructure()) return;
      if (auto d = owner_->getStartedDelegate()) d->tappedStart();
    }, UIControlEventTouchUpInside);
    view()->addSubview(start);
    if (MGBIsInternalInstall()) {
      auto internal = pageButton("Internal Pairing", {20, 320, 335, 44}, "getStarted.internal");
      internal->addTarget(this, [this](UIControl&) {
        if (auto d = owner_->getStartedDelegate()) d->tappedStartInternal();
      }, UIControlEventTouchUpInside);
      view()->addSubview(internal);
    }
  }
  std::shared_ptr<UIButton> start;

 private:
  TRVGetStartedViewController* owner_;
};

}  // namespace

TRVGetStartedViewController::TRVGetStartedViewController() : UINavigationController(std::make_shared<TRVGetStartedPage>(this)) {
  if (ZRAppRegistry::sharedInstance()->status() != ZRRegistryStatusReady) {
    waiting_ = true;
    mgb_setup_log().log("Waiting for the registry before pairing can start");
  }
  statusToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryStatusDidChange, nullptr, [this](const NSNotification& n) {
        statusChanged(n.userInfo.get(ZRPairedDeviceRegistryStatusKey).int64Value());
      });
}

TRVGetStartedViewController::~TRVGetStartedViewController() {
  NSNotificationCenter::defaultCenter().removeObserver(statusToken_);
}

void TRVGetStartedViewController::statusChanged(std::int64_t status) { waiting_ = status != ZRRegistryStatusReady; }

void TRVGetStartedViewController::presentUnpairingViewControllerAnimated(bool) {
  mgb_setup_log().log("Get started page follows the registry status for unpairing");
}

void TRVUnpairingViewController::viewDidLoad() {
  view()->setBackgroundColor(UIColor::blackColor());
  view()->addSubview(pageLabel("Unpairing…", {20, 200, 335, 60}, "unpairing.title"));
}

TRVBackupManager& TRVBackupManager::sharedBackupManager() {
  static TRVBackupManager manager;
  return manager;
}

void TRVBackupManager::reset() {
  minBrelixVersion_.reset();
  ++resets_;
}

}  // namespace vazuda
