#include "apps/Vazuda/shell/TRVSetupController.h"

#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/shell/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;

namespace {

}  // namespace

namespace {

class TRVGetStartedPage : public UIViewController, public platform::policy::MCProfileConnectionObserver {
 public:
  explicit TRVGetStartedPage(TRVGetStartedViewController* owner) : owner_(owner) {}
  ~TRVGetStartedPage() override { platform::policy::MCProfileConnection::sharedConnection().removeObserver(this); }
  std::string className() const override { return "TRVGetStartedPage"; }
  // A device-management profile may forbid pairing a watch: the start button is off then.
  static bool pairingAllowed() {
    return platform::policy::MCProfileConnection::sharedConnection().effectiveBoolValueForSetting(
               platform::policy::MCFeaturePairedWatchAllowed) != platform::policy::MCBoolNo;
  }
  void profileConnectionDidReceiveEffectiveSettingsChangedNotification(platform::policy::MCProfileConnection&) override {
    if (start) start->setEnabled(pairingAllowed());
  }
  void viewDidLoad() override {
    view()->setBackgroundColor(UIColor::blackColor());
    view()->addSubview(TRVPageLabel(TRVLocalizedString("GET_STARTED_TITLE"), {20, 140, 335, 60}, "getStarted.title"));
    // A watch of this account on another phone can move here: its button comes first, 10
    // points above the start, which then reads as a new pairing.
    const bool migration = owner_->showsMigrationLayout();
    start = TRVPageButton(TRVLocalizedString(migration ? "MIGRATION_START_NEW_PAIRING" : "GET_STARTED"), {20, 260, 335, 44},
                          "getStarted.start");
    if (migration) {
      auto migrate = TRVPageButton(TRVLocalizedString("MIGRATION_START"), {20, 206, 335, 44}, "getStarted.migrate");
      migrate->addTarget(this, [](UIControl&) {
        if (auto app = TRVPreferencesAppController::shared()) app->presentMigrationFlowIfPossible();
      }, UIControlEventTouchUpInside);
      view()->addSubview(migrate);
    }
    start->addTarget(this, [this](UIControl&) {
      // A registry that did not answer is asked again when the user starts: otherwise the
      // tap would do nothing until the registry happened to announce a change.
      if (owner_->isWaitingForPairingInfrastructure() &&
          ZRAppRegistry::sharedInstance()->status() == ZRRegistryStatusInvalid) {
        ZRAppRegistry::sharedInstance()->refresh();
      }
      if (owner_->isWaitingForPairingInfrastructure()) return;
      if (auto d = owner_->getStartedDelegate()) d->tappedStart();
    }, UIControlEventTouchUpInside);
    view()->addSubview(start);
    // A simulated set-up cannot pair: the start stays off whatever the profile says.
    start->setEnabled(!TRVSuppressUIForSim() && pairingAllowed());
    if (auto self = std::dynamic_pointer_cast<TRVGetStartedPage>(shared_from_this())) {
      platform::policy::MCProfileConnection::sharedConnection().addObserver(
          std::static_pointer_cast<platform::policy::MCProfileConnectionObserver>(self));
    }
    if (MGBIsInternalInstall()) {
      auto internal = TRVPageButton("Internal Pairing", {20, 320, 335, 44}, "getStarted.internal");
      internal->addTarget(this, [this](UIControl&) {
        if (auto d = owner_->getStartedDelegate()) d->tappedStartInternal();
      }, UIControlEventTouchUpInside);
      view()->addSubview(internal);
    }
    if (TRVShowInternalAutomationUI() && !TRVSuppressUIForSim()) {
      // The automation aids start the internal pairing, as the harness drives it.
      automation = UIButton::buttonWithType(UIButtonType::System);
      automation->setAccessibilityIdentifier("getStarted.automation");
      const double width = 335;
      automation->setImage(platform::settings::BPSPillButtonImage("Automation", 1, 0, width), UIControlStateNormal);
      automation->setImage(platform::settings::BPSPillButtonImage("Automation", 1, 1, width), UIControlStateSelected);
      automation->setTintColor(UIColor::whiteColor());
      const auto face = platform::settings::BPSPillButtonImageDesiredSize("Automation", width);
      automation->setFrame({20, 372, face.width, face.height});
      automation->addTarget(this, [this](UIControl&) { tappedInternalManualMode(); }, UIControlEventTouchUpInside);
      view()->addSubview(automation);
    }
    auto learnMore = UIButton::buttonWithType(UIButtonType::System);
    learnMore->setAccessibilityIdentifier("getStarted.learnMore");
    learnMore->setTitle(TRVLocalizedString("LEARN_MORE"), UIControlStateNormal);
    learnMore->setTitleColor(platform::settings::BPSSetupTintColor(), UIControlStateNormal);
    learnMore->setFrame({20, 430, 335, 30});
    learnMore->addTarget(this, [](UIControl&) {
      if (auto link = TRVWatchMarketingLinkURL()) UIApplication::sharedApplication().openURL(*link);
    }, UIControlEventTouchUpInside);
    view()->addSubview(learnMore);
  }
  void tappedInternalManualMode() {
    mgb_setup_log().log("Automation start on the get started page");
    if (auto d = owner_->getStartedDelegate()) d->tappedStartInternal();
  }
  std::shared_ptr<UIButton> start;
  std::shared_ptr<UIButton> automation;

 private:
  TRVGetStartedViewController* owner_;
};

}  // namespace

TRVGetStartedViewController::TRVGetStartedViewController()
    : UINavigationController(std::make_shared<TRVGetStartedPage>(this)),
      showMigrationLayout_(platform::settings::BPSHasMigrationDevices()) {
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

void TRVGetStartedViewController::viewDidAppear(bool animated) {
  UINavigationController::viewDidAppear(animated);
  if (!MGBAutomationUtilManager::MGBAutomationTesting()) return;
  std::weak_ptr<TRVGetStartedViewControllerDelegate> delegate = delegate_;
  MGBAutomationUtilManager::sharedAutomationUtilManager().executeBlock(
      {{MGBAutomationStringAutomationButton,
        [delegate] {
          if (auto d = delegate.lock()) d->tappedStartInternal();
        }}},
      MGBAutomationUtilManager::viewPath(className()));
}

void TRVGetStartedViewController::statusChanged(std::int64_t status) { waiting_ = status != ZRRegistryStatusReady; }

void TRVGetStartedViewController::presentUnpairingViewControllerAnimated(bool) {
  mgb_setup_log().log("Get started page follows the registry status for unpairing");
}

}  // namespace vazuda
