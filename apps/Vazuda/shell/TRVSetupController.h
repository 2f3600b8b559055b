// The set-up objects the app object reaches besides the flow engine (apps/Vazuda/setup):
// the get-started page, the unpairing progress page and the backup choice.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/common/TRVNavigationController.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/setup/TRVBackupManager.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/setup/pages/TRVSetupPages.h"
#include "apps/Vazuda/setup/pages/TRVUnpairingViewController.h"
#include "apps/Vazuda/shell/TRVGetStartedView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

class TRVGetStartedViewControllerDelegate {
 public:
  virtual ~TRVGetStartedViewControllerDelegate() = default;
  virtual void tappedStart() = 0;
  virtual void tappedStartInternal() = 0;
  virtual void tappedSubmitTrakle() = 0;
};

// The one page of the get-started navigation: it hosts the welcome screen, sizes it and
// starts and stops its pictures.
class TRVGetStartedInternalViewController : public platform::ui::UIViewController {
 public:
  explicit TRVGetStartedInternalViewController(bool showMigrationLayout);
  ~TRVGetStartedInternalViewController() override;
  std::string className() const override { return "TRVGetStartedInternalViewController"; }
  TRVGetStartedView& getStartedView() const { return *getStartedView_; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // Nothing while the app is in the background or under the lock screen.
  void _startAnimating();
  void _stopAnimating();
  bool wantsToAnimate() const { return wantsToAnimate_; }

 private:
  bool wantsToAnimate_ = false;
  std::shared_ptr<TRVGetStartedView> getStartedView_;
};

// The My Watch tab while no watch is paired. It follows the registry's readiness and hands
// the welcome screen's choices to its own delegate, the app object.
class TRVGetStartedViewController : public platform::ui::UINavigationController, public TRVGetStartedDelegate {
 public:
  // The welcome screen's migration and start go to the app the services stand for.
  explicit TRVGetStartedViewController(TRVAppServices services);
  ~TRVGetStartedViewController() override;
  std::string className() const override { return "TRVGetStartedViewController"; }
  void setGetStartedDelegate(std::weak_ptr<TRVGetStartedViewControllerDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<TRVGetStartedViewControllerDelegate> getStartedDelegate() const { return delegate_.lock(); }
  void startAnimating() { internalController_->_startAnimating(); }
  void stopAnimating() { internalController_->_stopAnimating(); }
  bool isAnimating() const { return internalController_->getStartedView().isAnimating(); }
  TRVGetStartedView& getStartedView() const { return internalController_->getStartedView(); }
  // Waiting for the registry: a start waits until it is ready.
  bool isWaitingForPairingInfrastructure() const { return getStartedView().pairingInfrastructureIsBusy(); }
  // Set once, when the page is made: another phone offers a watch to move here.
  bool showsMigrationLayout() const { return showMigrationLayout_; }
  void presentUnpairingViewControllerAnimated(bool animated);
  void veskRegistryStatusChanged(const platform::ui::NSNotification& notification);
  void viewWillAppear(bool animated) override;
  // Under automation testing the harness gets the page's automation start.
  void viewDidAppear(bool animated) override;
  void viewWillTransitionToSize(platform::ui::CGSize size, platform::ui::UIViewControllerTransitionCoordinator& coordinator) override;

  void tappedStartInternal() override;
  void userTappedStart() override;
  void showConnectivityAlert() override;
  void userTappedSubmitTrakle() override;

 private:
  TRVGetStartedViewController(std::shared_ptr<TRVGetStartedInternalViewController> inner, TRVAppServices services);
  void registerZRObserver();
  void unregisterZRObserver();
  void setOrientationModeForSize(platform::ui::CGSize size);
  std::weak_ptr<TRVGetStartedViewControllerDelegate> delegate_;
  bool showMigrationLayout_ = false;
  std::shared_ptr<TRVGetStartedInternalViewController> internalController_;
  TRVAppServices services_;
  std::optional<std::uint64_t> statusToken_;
};

// The set-up engine's parts from the folders above it: the pairing page and the silent
// sign-in of the phone's accounts. The application object hands them to every engine it
// makes.
TRVSetupFlowParts TRVAppSetupFlowParts();

}  // namespace vazuda
