#include "platform/settings/list/PSController.h"

#include <algorithm>

namespace platform::settings {

void PSViewController::showController(std::shared_ptr<ui::UIViewController> controller, bool animate) {
  if (!controller) return;
  if (auto* page = dynamic_cast<PSController*>(controller.get())) {
    page->setParentController(weak_from_this());
    page->setRootController(rootController());
  }
  if (ui::UINavigationController* navigation = navigationController()) {
    navigation->pushViewController(std::move(controller), animate);
  } else {
    presentViewController(std::move(controller), animate);
  }
}

void PSRootController::setupControllerForToolbar(ui::UIViewController& controller) {
  setToolbarHidden(controller.toolbarItems.empty(), false);
}

template <class Call>
void PSRootController::forEachPage(Call call) {
  // A copy: a page may change the stack while it is told.
  auto stack = viewControllers();
  std::reverse(stack.begin(), stack.end());
  for (const auto& controller : stack) {
    if (auto* page = dynamic_cast<PSController*>(controller.get())) call(*page);
  }
}

void PSRootController::didLock() {
  forEachPage([](PSController& page) { page.didLock(); });
}
void PSRootController::willUnlock() {
  forEachPage([](PSController& page) { page.willUnlock(); });
}
void PSRootController::didUnlock() {
  forEachPage([](PSController& page) { page.didUnlock(); });
}
void PSRootController::didWake() {
  forEachPage([](PSController& page) { page.didWake(); });
}

void PSRootController::popRecursivelyToRootController() {
  // Inner navigation controllers first, from the top down, so each pops while it is shown.
  for (auto it = viewControllers().rbegin(); it != viewControllers().rend(); ++it) {
    if (auto* inner = dynamic_cast<ui::UINavigationController*>(it->get())) {
      if (auto* root = dynamic_cast<PSRootController*>(inner)) {
        root->popRecursivelyToRootController();
      } else {
        inner->popToRootViewControllerAnimated(false);
      }
    }
  }
  popToRootViewControllerAnimated(false);
  if (auto* split = dynamic_cast<PSSplitViewController*>(splitViewController())) {
    if (auto d = split->navigationDelegate()) d->splitViewControllerDidPopToRootController(*split);
  }
}

namespace {
std::optional<ui::UIStatusBarStyle>& forcedSplitStatusBarStyle() {
  static std::optional<ui::UIStatusBarStyle> style;
  return style;
}
}  // namespace

void PSSplitViewController::setForcedStatusBarStyle(std::optional<ui::UIStatusBarStyle> style) {
  forcedSplitStatusBarStyle() = style;
}

ui::UIStatusBarStyle PSSplitViewController::preferredStatusBarStyle() const {
  if (auto& forced = forcedSplitStatusBarStyle()) return *forced;
  return ui::UISplitViewController::preferredStatusBarStyle();
}

void PSSplitViewController::showInitialViewController(std::shared_ptr<ui::UIViewController> controller) {
  initial_ = controller;
  if (controller) showDetailViewController(std::move(controller));
}

PSBarButtonSpinnerView::PSBarButtonSpinnerView()
    : spinner_(std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray)) {
  setFrame({0, 0, 30, 30});
  spinner_->startAnimating();
  addSubview(spinner_);
}

void PSBarButtonSpinnerView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const ui::CGRect b = bounds();
  spinner_->setFrame({b.size.width / 2 - 10, b.size.height / 2 - 10, 20, 20});
}

}  // namespace platform::settings
