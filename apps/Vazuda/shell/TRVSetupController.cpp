/*
 * Runs the get-started screen as a navigation controller around one inner page that holds the
 * welcome view. The registry's status drives the view's busy flag: it is read once at construction
 * and afterwards arrives through a notification observer. Taps travel the other way, from the view
 * to the navigation controller as its delegate, and from there to a weakly held outer delegate.
 * The inner page looks after layout and animation, following its own appearance callbacks. A
 * separate factory function supplies the pairing page and the silent sign-in to the set-up flow.
 */
#include "apps/Vazuda/shell/TRVSetupController.h"

#include "apps/Vazuda/accounts/TRVAccountPages.h"
#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/PSHost.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;

// The pairing page factory captures nothing: each call builds a new capture controller from the
// services passed to it, so the returned parts can be copied and kept without tying them to one
// page.
TRVSetupFlowParts TRVAppSetupFlowParts() {
  return {.pairingPage = [](const TRVAppServices& services) -> std::shared_ptr<TRVPairingPage> {
            return std::make_shared<TRVKivraCaptureViewController>(services);
          },
          .silentSignIn = TRVMakeSetupSilentSignIn};
}

// ---- the inner page

TRVGetStartedInternalViewController::TRVGetStartedInternalViewController(bool showMigrationLayout)
    : getStartedView_(TRVGetStartedView::create({0, 0, 375, 667}, showMigrationLayout)) {}

// Disappearing stops only the animation; the welcome text's updates are stopped here, because the
// view is shared and may outlive this page.
TRVGetStartedInternalViewController::~TRVGetStartedInternalViewController() { getStartedView_->stopUpdatingWelcomeText(); }

void TRVGetStartedInternalViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  view()->setBackgroundColor(UIColor::blackColor());
  // The view was created with a placeholder frame of 375 by 667; the real bounds are known only
  // once the page's own view exists. Later size changes are followed by the autoresizing mask and
  // again in viewDidLayoutSubviews.
  getStartedView_->setFrame(view()->bounds());
  getStartedView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  view()->addSubview(getStartedView_);
}

void TRVGetStartedInternalViewController::viewDidLayoutSubviews() {
  UIViewController::viewDidLayoutSubviews();
  getStartedView_->setFrame(view()->bounds());
}

void TRVGetStartedInternalViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  _startAnimating();
  getStartedView_->updateWelcomeText();
}

void TRVGetStartedInternalViewController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  _stopAnimating();
}

void TRVGetStartedInternalViewController::_startAnimating() {
  auto& application = UIApplication::sharedApplication();
  // Returning here leaves wantsToAnimate_ as it was, so a start refused during suspension is not
  // remembered by the flag. Whoever wants the animation after that has to call this again.
  if (application.isSuspended() || application.isSuspendedUnderLock()) return;
  getStartedView_->startAnimating();
  wantsToAnimate_ = true;
}

void TRVGetStartedInternalViewController::_stopAnimating() {
  wantsToAnimate_ = false;
  getStartedView_->stopAnimating();
}

// ---- the navigation root

TRVGetStartedViewController::TRVGetStartedViewController(TRVAppServices services)
    : TRVGetStartedViewController(
          std::make_shared<TRVGetStartedInternalViewController>(platform::settings::BPSHasMigrationDevices()),
          std::move(services)) {}

// The base class receives a copy of the inner pointer, and showMigrationLayout_ is read through
// inner before it is moved into internalController_. That works because showMigrationLayout_ is
// declared first in the class; swapping the two members would read from an emptied pointer. The
// body can use getStartedView() since internalController_ is set by then.
TRVGetStartedViewController::TRVGetStartedViewController(std::shared_ptr<TRVGetStartedInternalViewController> inner,
                                                         TRVAppServices services)
    : UINavigationController(inner),
      showMigrationLayout_(inner->getStartedView().showsMigrationLayout()),
      internalController_(std::move(inner)),
      services_(std::move(services)) {
  getStartedView().setAppServices(services_);
  // A notification tells only of changes, so the status at this moment has to be read directly.
  // When it is already ready, the busy flag is left alone and no observer is registered yet;
  // viewWillAppear may still add one.
  if (services_.registry()->status() != ZRRegistryStatusReady) {
    getStartedView().setPairingInfrastructureIsBusy(true);
    mgb_setup_log().log("(Get Started Controller) Waiting for ZR to be ready (Was Not Ready At Init)...");
    registerZRObserver();
  }
  getStartedView().setDelegate(this);
}

TRVGetStartedViewController::~TRVGetStartedViewController() {
  // The view holds this controller as its delegate and can live on through other shared pointers,
  // so the link is cut before the controller goes away.
  getStartedView().setDelegate(nullptr);
  unregisterZRObserver();
}

void TRVGetStartedViewController::registerZRObserver() {
  // The token doubles as the registered flag. Several paths ask for the observer, and this check
  // keeps it to a single registration, so one status change is handled once.
  if (statusToken_) return;
  mgb_setup_log().log("(Get Started Controller) _registerZRObserver");
  // The handler captures a bare this, so the registration must not outlive the controller; the
  // destructor removes it through the stored token.
  statusToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryStatusDidChange, nullptr, [this](const NSNotification& n) { veskRegistryStatusChanged(n); });
}

void TRVGetStartedViewController::unregisterZRObserver() {
  if (!statusToken_) return;
  NSNotificationCenter::defaultCenter().removeObserver(*statusToken_);
  statusToken_.reset();
}

void TRVGetStartedViewController::veskRegistryStatusChanged(const NSNotification& notification) {
  const platform::Value& status = notification.userInfo.get(ZRPairedDeviceRegistryStatusKey);
  mgb_setup_log().log("(Get Started Controller) ZR Status Changed to %@", status);
  // A null status is switched on as -1. Ready clears the busy flag, switching and migrating set
  // it, and the default branch leaves the flag unchanged. The observer stays registered after
  // ready, so a later switch makes the view busy again.
  switch (status.isNull() ? -1 : status.int64Value()) {
    case ZRRegistryStatusReady:
      getStartedView().setPairingInfrastructureIsBusy(false);
      break;
    case ZRRegistryStatusSwitching:
    case ZRRegistryStatusMigrating:
      getStartedView().setPairingInfrastructureIsBusy(true);
      break;
    default:
      presentUnpairingViewControllerAnimated(true);
      break;
  }
}

void TRVGetStartedViewController::viewWillAppear(bool animated) {
  UINavigationController::viewWillAppear(animated);
  auto registry = services_.registry();
  const auto compatibility = registry->compatibilityState();
  const auto status = registry->status();
  mgb_setup_log().log("ZR State: %@; Status: %@", static_cast<std::int64_t>(compatibility), status);
  // Compatibility states 2 and 3 need no waiting here. In any other state the observer is wanted
  // even if the status was ready at construction. The busy flag is not touched at this point; the
  // next status notification decides it.
  if (compatibility != 2 && compatibility != 3) {
    // This call registers the observer itself, so the registration below then does nothing.
    if (status == ZRRegistryStatusPairing) presentUnpairingViewControllerAnimated(false);
    mgb_setup_log().log("(Get Started Controller) Waiting for ZR to be ready (View Will Appear)...");
    registerZRObserver();
  }
  setOrientationModeForSize(view()->bounds().size);
}

void TRVGetStartedViewController::viewWillTransitionToSize(CGSize size, UIViewControllerTransitionCoordinator& coordinator) {
  UINavigationController::viewWillTransitionToSize(size, coordinator);
  // The coming size is passed on because the view's bounds still hold the old one at this point.
  setOrientationModeForSize(size);
}

void TRVGetStartedViewController::setOrientationModeForSize(CGSize size) {
  // Both conditions are needed: the host must have the landscape welcome model and the height must
  // be at most 415 points. With the model, 667 by 375 gives mode 1 and 375 by 667 gives mode 0;
  // without it the mode is 0 at any size.
  const bool landscape = platform::settings::PSCurrentHostSettings().landscapeWelcomeModel && size.height <= 415;
  getStartedView().setMode(landscape ? 1 : 0);
}

void TRVGetStartedViewController::viewDidAppear(bool animated) {
  UINavigationController::viewDidAppear(animated);
  if (!MGBAutomationUtilManager::MGBAutomationTesting()) return;
  // The block may run after this controller is gone, so it captures a weak copy of the delegate
  // instead of this. The copy is taken now: a delegate set later is not seen by a block already
  // handed over.
  std::weak_ptr<TRVGetStartedViewControllerDelegate> delegate = delegate_;
  MGBAutomationUtilManager::sharedAutomationUtilManager().executeBlock(
      {{MGBAutomationStringAutomationButton,
        [delegate] {
          if (auto d = delegate.lock()) d->tappedStartInternal();
        }}},
      MGBAutomationUtilManager::viewPath(className()));
}

// Makes sure the status observer is in place; the argument has no effect on that.
void TRVGetStartedViewController::presentUnpairingViewControllerAnimated(bool) {
  mgb_setup_log().log("(Get Started Controller) Presenting Unpairing UI - Waiting for ZR to be ready (Unpairing)...");
  registerZRObserver();
}

void TRVGetStartedViewController::tappedStartInternal() {
  // The delegate is locked for the length of the call. With none set, or one already destroyed,
  // the tap is dropped; the two forwarding methods below behave the same way.
  if (auto d = getStartedDelegate()) d->tappedStartInternal();
}

void TRVGetStartedViewController::userTappedStart() {
  if (auto d = getStartedDelegate()) d->tappedStart();
}

void TRVGetStartedViewController::userTappedSubmitTrakle() {
  if (auto d = getStartedDelegate()) d->tappedSubmitTrakle();
}

void TRVGetStartedViewController::showConnectivityAlert() {
  // Without the network the set-up cannot reach the account and the watch's services: it
  // does not start, and the user is told why.
  auto alert = UIAlertController::alertControllerWithTitle(
      TRVLocalizedString("PAIRING_GET_CONNECTED_ALERT_TITLE"),
      TRVLocalizedString(platform::settings::LocalizableGTStringKeyForKey("PAIRING_GET_CONNECTED_ALERT_DETAIL_WIFI")),
      UIAlertControllerStyle::Alert);
  // The only button has no handler, so closing the alert leaves the user on the welcome page and
  // starts nothing by itself.
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("OK"), UIAlertActionStyle::Cancel));
  mgb_setup_log().log("Presenting 'pairing get connected' alert");
  presentViewController(alert, true);
}

}  // namespace vazuda
