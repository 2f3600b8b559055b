// The set-up objects the app object reaches besides the flow engine (apps/Vazuda/setup):
// the get-started page, the unpairing progress page and the backup choice.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/setup/TRVBackupManager.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/setup/pages/TRVSetupPages.h"
#include "apps/Vazuda/setup/pages/TRVUnpairingViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"

namespace vazuda {

// Navigation controller of the pairing side paths and the unpairing page.
class TRVNavigationController : public platform::ui::UINavigationController {
 public:
  using UINavigationController::UINavigationController;
  std::string className() const override { return "TRVNavigationController"; }
  bool _usesTransitionController() const { return false; }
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
  // Set once, when the page is made: another phone offers a watch to move here.
  bool showsMigrationLayout() const { return showMigrationLayout_; }
  void presentUnpairingViewControllerAnimated(bool animated);
  // Under automation testing the harness gets the page's automation start.
  void viewDidAppear(bool animated) override;

 private:
  void statusChanged(std::int64_t status);
  std::weak_ptr<TRVGetStartedViewControllerDelegate> delegate_;
  bool animating_ = false;
  bool waiting_ = false;
  bool showMigrationLayout_ = false;
  std::uint64_t statusToken_ = 0;
  std::shared_ptr<platform::ui::UIButton> start_;
};

}  // namespace vazuda
