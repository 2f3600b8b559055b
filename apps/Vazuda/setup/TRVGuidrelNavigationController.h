// What the set-up engine stands on: the navigation controller that holds the set-up pages
// and reports every pop, the wait page shown while a hold lasts, and the page position
// kept in the application's defaults.
#pragma once

#include <memory>
#include <string>

#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "platform/settings/list/PSController.h"
#include "platform/ui/Views.h"

namespace vazuda {

class TRVGuidrelNavigationControllerDelegate {
 public:
  virtual ~TRVGuidrelNavigationControllerDelegate() = default;
  // After every pop, with what was popped (null when nothing was).
  virtual void popViewController(platform::ui::UIViewController* popped) = 0;
};

class TRVGuidrelNavigationController : public platform::settings::PSRootController {
 public:
  using PSRootController::PSRootController;
  std::string className() const override { return "TRVGuidrelNavigationController"; }
  std::shared_ptr<platform::ui::UIViewController> popViewControllerAnimated(bool animated) override;
  unsigned supportedInterfaceOrientations() const { return 2; }
  // Not retained: the engine owns this controller and sets itself here.
  void setGuidrelNavDelegate(TRVGuidrelNavigationControllerDelegate* delegate) { guidrelNavDelegate_ = delegate; }
  TRVGuidrelNavigationControllerDelegate* guidrelNavDelegate() const { return guidrelNavDelegate_; }

 private:
  TRVGuidrelNavigationControllerDelegate* guidrelNavDelegate_ = nullptr;
};

// The wait page: a spinner over a text, centred. Its back item asks whether to reset the
// set-up. Covered by the page it waited for, it leaves the navigation stack.
class TRVSpinnerPageController : public TRVGuidrelPage {
 public:
  explicit TRVSpinnerPageController(std::string label = {});
  std::string className() const override { return "TRVSpinnerPageController"; }
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;
  void back();

  const std::shared_ptr<platform::ui::UILabel>& label() const { return label_; }
  const std::shared_ptr<platform::ui::UIView>& containerView() const { return container_; }
  const std::shared_ptr<platform::ui::UIActivityIndicatorView>& spinner() const { return spinner_; }
  const std::shared_ptr<platform::ui::UIAlertController>& alertController() const { return alert_; }

 private:
  std::shared_ptr<platform::ui::UIView> container_;
  std::shared_ptr<platform::ui::UILabel> label_;
  std::shared_ptr<platform::ui::UIActivityIndicatorView> spinner_;
  std::shared_ptr<platform::ui::UIAlertController> alert_;
};

// A page position under "CurrentController" of the application's defaults.
class TRVSetupFlowPreferences {
 public:
  static void beganController(unsigned position);
  static unsigned position();
};

}  // namespace vazuda
