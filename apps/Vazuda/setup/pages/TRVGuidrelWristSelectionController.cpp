/*
 * Puts the wrist-selection view on a page of the set-up flow and turns what the view reports into
 * steps of that flow. The view calls back through its delegate: a wrist picked or a restore asked
 * for finishes the page through the flow's delegate, while entering the wrist choice just swaps
 * the Back button. That button then moves through two stages, first switching the view's mode and
 * then asking about a reset.
 */
#include "apps/Vazuda/setup/pages/TRVGuidrelWristSelectionController.h"

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/ui/Controllers.h"

namespace vazuda {

using namespace platform::ui;

// The view exists from construction, so the returnTo methods can set its mode before the page has
// loaded.
TRVGuidrelWristSelectionController::TRVGuidrelWristSelectionController()
    : view_(std::make_shared<TRVKivraWristSelectionView>(CGRect{})) {}

// The delegate is set here because shared_from_this() needs a shared_ptr that already owns the
// page, which a constructor does not have.
void TRVGuidrelWristSelectionController::viewDidLoad() {
  // The view holds its delegate weakly: the page lives as long as the flow shows it.
  view_->setDelegate(std::weak_ptr<TRVKivraWristSelectionViewDelegate>(
      std::dynamic_pointer_cast<TRVGuidrelWristSelectionController>(shared_from_this())));
  // The restore choice first, unless the engine already moved the view on. Asked here,
  // not when the engine makes the page behind the one it shows: the restore offer asks
  // the backup service, which the engine's page change should not wait for.
  if (view_->mode() == TRVKivraSetupModeUIHidden) view_->setMode(TRVKivraSetupModeRestoreChoice, false);
  view()->setBackgroundColor(UIColor::blackColor());
  view()->addSubview(view_);
  view_->setFrame(view()->bounds());
}

// The view starts with an empty rectangle, so its size comes from the page's bounds at each layout
// pass.
void TRVGuidrelWristSelectionController::viewDidLayoutSubviews() { view_->setFrame(view()->bounds()); }

void TRVGuidrelWristSelectionController::viewWillAppear(bool animated) {
  TRVGuidrelPage::viewWillAppear(animated);
  // Coming back after a choice allows a new one.
  view_->setEnabled(true);
}

void TRVGuidrelWristSelectionController::returnToBackupRestoreChoice() {
  view_->setMode(TRVKivraSetupModeRestoreChoice, true);
}

void TRVGuidrelWristSelectionController::returnToWristSelection() { view_->setMode(TRVKivraSetupModeWristChoice, true); }

void TRVGuidrelWristSelectionController::selectedRestoreChoice() {
  // The bar button belongs to this page's own navigation item, so a strong capture would let the
  // page keep itself alive.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  navigationItem().setLeftBarButtonItem(TRVKivraWristSelectionView::backLookingBarButtonItem([weak] {
    if (auto self = std::dynamic_pointer_cast<TRVGuidrelWristSelectionController>(weak.lock())) self->returnToRestoreChoice();
  }), true);
}

// The button is swapped before the mode changes, so the next Back press reaches back() and its
// question. The mode works as a toggle: the wrist choice goes to the restore choice, and any other
// mode goes to the wrist choice.
void TRVGuidrelWristSelectionController::returnToRestoreChoice() {
  std::weak_ptr<UIViewController> weak = weak_from_this();
  navigationItem().setLeftBarButtonItem(TRVKivraWristSelectionView::backLookingBarButtonItem([weak] {
    if (auto self = std::dynamic_pointer_cast<TRVGuidrelWristSelectionController>(weak.lock())) self->back();
  }), true);
  view_->setMode(view_->mode() == TRVKivraSetupModeWristChoice ? TRVKivraSetupModeRestoreChoice
                                                               : TRVKivraSetupModeWristChoice,
                 true);
}

void TRVGuidrelWristSelectionController::back() {
  mgb_setup_log().log("User Backed Out Past a Set Passcode: Present Option to Reset Guidrel");
  auto alert = UIAlertController::alertControllerWithTitle(
      TRVLocalizedString("RESET_GUIDREL_TITLE"), TRVWatchFormat("RESET_GUIDREL_MESSAGE_%@"), UIAlertControllerStyle::Alert);
  // The flow is captured when the alert is built, so the reset does not depend on the page;
  // without a flow the action just logs.
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("RESET_GUIDREL_ACTION"), UIAlertActionStyle::Default,
                                                  [host = appServices().setupFlow](UIAlertAction&) {
                                                    mgb_setup_log().log("User Reset Guidrel!");
                                                    if (auto app = host) {
                                                      app->resetSetupFlowAnimated(true, 17, {});
                                                    }
                                                  }));
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("CANCEL_RESET_GUIDREL_ACTION"),
                                                  UIAlertActionStyle::Cancel, [](UIAlertAction&) {
                                                    mgb_setup_log().log("User Did Not Reset Guidrel.");
                                                  }));
  presentViewController(alert, true);
}

// Without a delegate the pick is dropped. The left wrist names no next page, which leaves the
// choice to the flow.
void TRVGuidrelWristSelectionController::donePickedLeftArm(bool left) {
  auto flow = delegate();
  if (!flow) return;
  if (left) {
    flow->guidrelControllerDone(*this);
  } else {
    flow->guidrelControllerDone(*this, "TRVCrownOrientationChoiceViewController");
  }
}

void TRVGuidrelWristSelectionController::proceedToRestore() {
  if (auto flow = delegate()) flow->guidrelControllerDone(*this, "TRVRestoreSelectionViewController");
}

}  // namespace vazuda
