/*
 * Registers and runs two set-up pages for moving watches to this phone's set-up: one where the
 * user picks which watches to migrate, and one that holds while a migration is under way. Continue
 * on the choice page starts the migration of the picked devices and then tells the flow delegate
 * that the page is done. The hold page registers with the global alert coordinator once it is
 * given a delegate, and a migrating alert from there moves the flow on. Its two flags, one for
 * being registered and one for being finished, keep late alerts and repeated calls from acting on
 * a page that has been left through OK or an alert.
 */
#include "apps/Vazuda/setup/pages/TRVMigrationPages.h"

#include <algorithm>
#include <mutex>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"

namespace vazuda {

using namespace platform::ui;
namespace settings = platform::settings;

void TRVRegisterMigrationPages() {
  // Repeated calls register the classes once, even when they come from several threads.
  static std::once_flag once;
  std::call_once(once, [] {
    TRVRegisterGuidrelClass<TRVMigrationChoiceSetupController>(
        "TRVMigrationChoiceSetupController",
        {.controllerNeedsToRunForGuidrelControllerDelegate = {},
         .controllerNeedsToRun = [] { return std::optional<bool>(TRVMigrationChoiceSetupController::moreThanOneWatchCanMove()); }});
    TRVRegisterGuidrelClass<TRVMigrationHoldScreenViewController>("TRVMigrationHoldScreenViewController");
  });
}

// ---- the choice

TRVMigrationChoiceSetupController::TRVMigrationChoiceSetupController() = default;

// With no watch or a single one there is nothing to choose between, so the answer is false; two
// watches are the fewest that give true.
bool TRVMigrationChoiceSetupController::moreThanOneWatchCanMove() { return settings::BPSMigrationDevices().size() > 1; }

void TRVMigrationChoiceSetupController::viewDidLoad() {
  // The button handlers hold the page weakly, because the page owns the buttons through its view
  // and navigation item, and a strong capture would keep all of them alive in a cycle.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto cancel = std::make_shared<UIBarButtonItem>(TRVLocalizedString("CANCEL"), UIBarButtonItemStyle::Plain,
                                                  [weak](UIBarButtonItem&) {
                                                    auto self = std::dynamic_pointer_cast<TRVMigrationChoiceSetupController>(weak.lock());
                                                    if (self) self->controllerCancelled();
                                                  });
  navigationItem().setRightBarButtonItem(cancel);
  view()->setBackgroundColor(UIColor::blackColor());
  view()->addSubview(TRVPageLabel(TRVLocalizedString("WELKOR_HEADER_TITLE"), {14, 14, 347, 60}, "migration.header"));
  picker_ = std::make_shared<settings::BPSMultipleWatchMigrationView>(CGRect{}, 1);
  picker_->setMigratableDevices(settings::BPSMigrationDevices());
  picker_->setAccessibilityIdentifier("migration.picker");
  // Each watch gets 44 points up to the maximum, and what follows is placed from the result. Three
  // watches, if the maximum allows 132, put the footer at 80 + 132 + 14 = 226 and the button at
  // 300.
  const double height = std::min(kMaximumPickerHeight, 44.0 * static_cast<double>(picker_->migratableDevices().size()));
  picker_->setFrame({0, 80, 375, height});
  view()->addSubview(picker_);
  const double below = 80 + height + 14;
  view()->addSubview(TRVPageLabel(TRVLocalizedString("WELKOR_FOOTER_DESCRIPTION"), {14, below, 347, 60},
                                  "migration.footer"));
  auto next = TRVPageButton(TRVLocalizedString("WELKOR_CONTINUE_BUTTON"), {44, below + 74, 288, 44}, "migration.continue");
  next->addTarget(this, [weak](UIControl&) {
    if (auto self = std::dynamic_pointer_cast<TRVMigrationChoiceSetupController>(weak.lock())) self->userTappedContinue();
  }, UIControlEventTouchUpInside);
  view()->addSubview(next);
}

// Cancel goes to the app's set-up flow, not the page delegate, since it ends the whole set-up
// rather than this page.
void TRVMigrationChoiceSetupController::controllerCancelled() {
  if (auto app = appServices().setupFlow) app->dismissSetupFlowComplete(false, true);
}

void TRVMigrationChoiceSetupController::userTappedContinue() {
  // The picker's choice as it stands, none included: the hold page follows either way.
  settings::BPSMigrateDevices(picker_ ? picker_->selectedMigrationDevices() : settings::BPSDeviceList{});
  if (auto flow = delegate()) flow->guidrelControllerDone(*this);
}

// ---- the hold

TRVMigrationHoldScreenViewController::TRVMigrationHoldScreenViewController() { setStyle(96); }

// The observer is removed by address here, as a weak pointer to this object can no longer be
// locked during destruction.
TRVMigrationHoldScreenViewController::~TRVMigrationHoldScreenViewController() {
  if (observing_ && alerts_) alerts_->removeAlertPresenterObserver(this);
}

void TRVMigrationHoldScreenViewController::setDelegate(std::weak_ptr<settings::BPSGuidrelControllerDelegate> delegate) {
  TRVGuidrelController::setDelegate(std::move(delegate));
  mgb_setup_log().log("TRVMigrationHoldScreenViewController %@", "setDelegate:");
  // A second delegate must not add a second registration, and a finished page must not start
  // listening again.
  if (observing_ || finished_) return;
  // The page must already be owned by a shared pointer here, so the delegate can't be set from its
  // constructor.
  auto self = std::dynamic_pointer_cast<TRVMigrationHoldScreenViewController>(shared_from_this());
  alerts_ = appServices().globalAlerts;
  // Without a coordinator the page stays unregistered with its flag unset, so a later call tries
  // again.
  if (!self || !alerts_) return;
  observing_ = true;
  alerts_->addAlertPresenterObserver(
      std::weak_ptr<TRVGlobalAlertPresentationCoordinatorObserver>(
          std::static_pointer_cast<TRVGlobalAlertPresentationCoordinatorObserver>(self)));
}

std::string TRVMigrationHoldScreenViewController::titleString() { return TRVLocalizedString("WELKOR_WAIT"); }
std::string TRVMigrationHoldScreenViewController::detailString() { return TRVLocalizedString("WELKOR_WAIT_DETAIL"); }
std::string TRVMigrationHoldScreenViewController::imageResource() { return TRVDeviceAssetPath("Screen-Diagnostics"); }
std::string TRVMigrationHoldScreenViewController::okayButtonTitle() { return TRVLocalizedString("OK"); }

void TRVMigrationHoldScreenViewController::stopObserving() {
  if (!observing_) return;
  // Clearing the flag makes a second call, or the destructor after this one, skip the removal.
  observing_ = false;
  if (alerts_) alerts_->removeAlertPresenterObserver(this);
}

void TRVMigrationHoldScreenViewController::okayButtonPressed() {
  // Off the coordinator before the flow goes: a migration alert during the dismissal
  // must not report done on a page that is leaving.
  stopObserving();
  // Removal doesn't recall an alert block already waiting on the main queue; this flag makes such
  // a block return without reporting done.
  finished_ = true;
  if (auto app = appServices().setupFlow) app->dismissSetupFlowComplete(false, true);
}

void TRVMigrationHoldScreenViewController::learnMoreButtonPressed() {
  if (auto flow = delegate()) flow->guidrelControllerDone(*this);
}

void TRVMigrationHoldScreenViewController::cleanupAndFinishGuidrelController() {
  stopObserving();
  if (finished_) return;
  finished_ = true;
  if (auto flow = delegate()) flow->guidrelControllerDone(*this);
}

// The work moves to the main queue, and the page may be gone by the time it runs, hence the weak
// capture. The completion runs in every case, whether the page is gone or the alert is of another
// type, so the caller is not left waiting.
void TRVMigrationHoldScreenViewController::globalAlertPresentationCoordinatorPresentAlert(
    TRVGlobalAlerts&, std::uint64_t type, std::function<void()> completion) {
  std::weak_ptr<UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak, type, completion = std::move(completion)] {
    auto self = std::dynamic_pointer_cast<TRVMigrationHoldScreenViewController>(weak.lock());
    mgb_setup_log().log("TRVMigrationHoldScreenViewController %@ %@", "globalAlertPresentationCoordinator:presentAlert:",
                        std::to_string(type));
    if (self && type == TRVGlobalAlertMigrating) self->cleanupAndFinishGuidrelController();
    if (completion) completion();
  });
}

}  // namespace vazuda
