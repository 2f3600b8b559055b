/*
 * Passes every pop of a set-up page on to one delegate, shows a wait page that takes itself out of
 * the stack once another page covers it, and keeps a page number in the application's defaults.
 * The wait page builds its views in the constructor and places them at layout, so its text can
 * take several lines. Its back item pops nothing: it raises an alert, and only the confirming
 * action goes to the set-up flow to reset it.
 */
#include "apps/Vazuda/setup/TRVGuidrelNavigationController.h"

#include <algorithm>
#include <cmath>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"

namespace vazuda {

using namespace platform::ui;

std::shared_ptr<UIViewController> TRVGuidrelNavigationController::popViewControllerAnimated(bool animated) {
  // The base pops first, so the delegate is called with the stack already changed. The local
  // shared pointer keeps the page alive through that call even if the stack held its last
  // reference.
  auto popped = PSRootController::popViewControllerAnimated(animated);
  if (guidrelNavDelegate_) guidrelNavDelegate_->popViewController(popped.get());
  return popped;
}

TRVSpinnerPageController::TRVSpinnerPageController(std::string label) {
  container_ = std::make_shared<UIView>(CGRect{});
  container_->setBackgroundColor(UIColor::blackColor());
  setView(container_);
  label_ = std::make_shared<UILabel>(CGRect{});
  label_->setNumberOfLines(0);
  label_->setTextAlignment(NSTextAlignment::Center);
  label_->setText(std::move(label));
  label_->setTextColor(UIColor::whiteColor());
  label_->setAccessibilityIdentifier("setup.wait.label");
  container_->addSubview(label_);
  spinner_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::White);
  container_->addSubview(spinner_);
  navigationItem().setTitle("");
  navigationItem().setBackBarButtonItem(std::make_shared<UIBarButtonItem>(
      TRVLocalizedString("BACK"), UIBarButtonItemStyle::Plain, [this](UIBarButtonItem&) { back(); }));
}

void TRVSpinnerPageController::viewWillAppear(bool animated) {
  spinner_->startAnimating();
  TRVGuidrelPage::viewWillAppear(animated);
}

void TRVSpinnerPageController::viewWillDisappear(bool animated) {
  spinner_->stopAnimating();
  TRVGuidrelPage::viewWillDisappear(animated);
}

void TRVSpinnerPageController::viewDidDisappear(bool animated) {
  TRVGuidrelPage::viewDidDisappear(animated);
  // Covered by the page it waited for, the wait page goes: back from that page skips it.
  if (isMovingFromParentViewController()) return;
  auto* navigation = navigationController();
  if (!navigation) return;
  // Still on top, it was not covered: the whole flow went away with it (a reset from the
  // wait page). Taking itself off the stack then would free it while the dismissal still
  // tells the stack's pages that they disappeared.
  if (navigation->topViewController() == this) return;
  auto stack = navigation->viewControllers();
  auto it = std::find_if(stack.begin(), stack.end(), [this](const auto& vc) { return vc.get() == this; });
  if (it == stack.end()) return;
  stack.erase(it);
  // Stays the last statement: the copy no longer holds this page, so the call may release the last
  // reference to it. Without animation, because the page is already covered.
  navigation->setViewControllers(stack, false);
}

void TRVSpinnerPageController::viewDidLayoutSubviews() {
  const double W = container_->bounds().size.width;
  const double H = container_->bounds().size.height;
  CGRect frame = container_->bounds();
  frame.origin.x = 45;
  // The label wraps at the screen's width less 45 on each side, 285 for a width of 375. sizeToFit
  // may then narrow it to its text, so the full width is put back below and only the fitted height
  // is kept.
  frame.size.width = W - 90;
  label_->setFrame(frame);
  label_->sizeToFit();
  frame = label_->frame();
  frame.size.width = W - 90;
  const double h = frame.size.height;
  // Spinner, a gap of 10 and the text are centred as one block. With H 667, a text 20 high and a
  // spinner 20 high, the block is 50: 333.5 - 25 = 308.5 rounds to 309, and the text starts at
  // 339.
  const CGSize spinnerSize = spinner_->frame().size;
  // Rounded in single precision, halves away from zero.
  const float top = std::round(static_cast<float>(H * 0.5 - (h + 10 + spinnerSize.height) * 0.5));
  label_->setFrame({frame.origin.x, top + 10 + spinnerSize.height, W - 90, h});
  const float x = std::round(static_cast<float>(W * 0.5 - spinnerSize.width * 0.5));
  spinner_->setFrame({x, top, spinnerSize.width, spinnerSize.height});
}

void TRVSpinnerPageController::back() {
  mgb_setup_log().log("User Backed Out Past a Spinner Waiting Page");
  alert_ = UIAlertController::alertControllerWithTitle(
      TRVLocalizedString("RESET_GUIDREL_TITLE"), TRVWatchFormat("RESET_GUIDREL_MESSAGE_%@"), UIAlertControllerStyle::Alert);
  // The action holds the set-up flow taken when the alert is built, not the page, so it does not
  // depend on the page still being there. Without a flow the tap is only logged.
  alert_->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("RESET_GUIDREL_ACTION"), UIAlertActionStyle::Default,
                                                   [host = appServices().setupFlow](UIAlertAction&) {
                                                     mgb_setup_log().log("User Reset Guidrel from Spinner Page!");
                                                     if (auto app = host) {
                                                       app->resetSetupFlowAnimated(true, 17, {});
                                                     }
                                                   }));
  alert_->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("CANCEL_RESET_GUIDREL_ACTION"),
                                                   UIAlertActionStyle::Cancel, [](UIAlertAction&) {
                                                     mgb_setup_log().log("User Did Not Reset Guidrel (at Spinner Page).");
                                                   }));
  presentViewController(alert_, true);
}

namespace {
constexpr const char* kAppDomain = "com.orvek.Vazuda";
}

// Stores the position and synchronizes at once instead of leaving the write for later. Both
// results are dropped, so a failed write is not reported to the caller.
void TRVSetupFlowPreferences::beganController(unsigned position) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.setAppValue("CurrentController", platform::Value(static_cast<std::uint64_t>(position)), kAppDomain);
  (void)defaults.synchronize(kAppDomain);
}

unsigned TRVSetupFlowPreferences::position() {
  return static_cast<unsigned>(platform::UserDefaults::shared().getAppIntegerValue("CurrentController", kAppDomain));
}

}  // namespace vazuda
