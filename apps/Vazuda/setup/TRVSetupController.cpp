/*
 * Drives the watch set-up flow on the phone: it picks the next page, pushes it and tells the watch
 * about mirrored pages. run() places the opening page for the mode. After that a page reports
 * itself done, the class-name table is walked past pages that decline to run, and the page found
 * is either pushed at once or held until it releases itself. The navigation stack and pages_
 * describe the same flow side by side, so code that changes one has to keep the other in step; the
 * hold's wait page is on the stack alone. Callbacks that may arrive late take the engine weakly
 * and do nothing once it is gone.
 */
#include "apps/Vazuda/setup/TRVSetupController.h"

#include <algorithm>
#include <cmath>

#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/setup/TRVBackupManager.h"
#include "apps/Vazuda/setup/pages/TRVGuidrelWristSelectionController.h"
#include "apps/Vazuda/setup/pages/TRVMigrationPages.h"
#include "apps/Vazuda/setup/pages/TRVOptinPages.h"
#include "apps/Vazuda/setup/pages/TRVOptinViewController.h"
#include "apps/Vazuda/setup/pages/TRVSetupPages.h"
#include "apps/Vazuda/setup/pages/TRVPasscodePages.h"
#include "apps/Vazuda/setup/pages/TRVPaymentPages.h"
#include "platform/ui/Notifications.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/telephony/ZPHCellularPlanManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;
using platform::settings::BPSGuidrelController;

namespace {

// The result is more than log text: classNameOf falls back on it, so it can become the key looked
// up in the page order. A page that is not itself a view controller gives the plain word "page",
// and null gives "(null)".
std::string describe(const BPSGuidrelController* page) {
  if (!page) return "(null)";
  if (const auto* vc = dynamic_cast<const UIViewController*>(page)) return vc->className();
  return "page";
}

std::string describe(const UIViewController* vc) { return vc ? vc->className() : std::string("(null)"); }

}  // namespace

// Set-up is split from the constructor because the navigation delegate and the passcode observers
// need weak pointers to the engine, and those exist only once a shared_ptr owns it. The companion
// is kept as a raw pointer, so whoever passes one must keep it alive as long as the engine; null
// makes vazudaController() create its own.
std::shared_ptr<TRVSetupController> TRVSetupController::initWithMode(unsigned mode, TRVAppServices services,
                                                                    MGBVazudaCompanionController* companion,
                                                                    TRVSetupFlowParts parts) {
  TRVRegisterSetupPages();
  if (parts.pairingPage) {
    // The page order knows the pairing page by name, as any other page. Only an engine makes
    // it, with its own parts and services (made()): the name's maker makes nothing, so no
    // engine's parts outlive it in the process's registry.
    platform::bundle::ClassRegistry::shared().registerClass<BPSGuidrelController>(
        TRVPairingPage::kClassName, []() -> std::shared_ptr<BPSGuidrelController> { return nullptr; });
  }
  auto engine = std::shared_ptr<TRVSetupController>(new TRVSetupController(mode));
  engine->services_ = std::move(services);
  engine->companion_ = companion;
  // The parts are moved last, after the check of parts.pairingPage above; from here on the pairing
  // page's maker is reached through parts_.
  engine->parts_ = std::move(parts);
  engine->navigation_->setDelegate(std::weak_ptr<UINavigationControllerDelegate>(engine));
  engine->observePasscodeCreation();
  return engine;
}

// Only work that needs no shared ownership is done here. The guidrel nav delegate is a raw pointer
// to this engine, which is why the destructor has to clear it.
TRVSetupController::TRVSetupController(unsigned mode)
    : mode_(mode), navigation_(std::make_shared<TRVGuidrelNavigationController>()) {
  navigation_->view()->setBackgroundColor(UIColor::blackColor());
  navigation_->setGuidrelNavDelegate(this);
  TRVApplyNavigationBarStyle(navigation_->navigationBar());
}

// The navigation controller is shared and may outlive the engine, so its raw delegate pointer is
// cleared and its view is taken off the screen. The view is touched only if already loaded, since
// in UIKit asking for an unloaded view would load it during teardown.
TRVSetupController::~TRVSetupController() {
  mgb_setup_log().log("SetupController deallocating (%@)", std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  deferredHoldBlock_ = nullptr;
  if (passcodeCreatedToken_) NSNotificationCenter::defaultCenter().removeObserver(passcodeCreatedToken_);
  if (passcodeFailedToken_) NSNotificationCenter::defaultCenter().removeObserver(passcodeFailedToken_);
  TRVPaymentRegistrationController::sharedController()->endRegistrationTransaction();
  cleanupHoldWaitTimer();
  endUpdateInSetupFlow();
  if (pairingPage_) pairingPage_->invalidateTimers();
  navigation_->setGuidrelNavDelegate(nullptr);
  if (navigation_->isViewLoaded()) navigation_->view()->removeFromSuperview();
}

// A companion given at creation wins. Otherwise one is made on first use and kept for the engine's
// lifetime, so a begun set-up transaction is ended on the same object.
MGBVazudaCompanionController& TRVSetupController::vazudaController() {
  if (companion_) return *companion_;
  if (!ownCompanion_) ownCompanion_ = std::make_unique<MGBVazudaCompanionController>();
  return *ownCompanion_;
}

void TRVSetupController::reloadAppearance() { TRVApplyNavigationBarStyle(navigation_->navigationBar()); }

// Both conditions count: a registry that is not ready yet reads as not paired, even if it already
// lists devices. run() then treats the phone as one without a watch.
bool TRVSetupController::isAlreadyPaired() const {
  auto registry = services_.registry();
  const auto paired = registry->getPairedDevices();
  mgb_setup_log().log("Paired Devices %@ Status %@", std::to_string(paired.size()), std::to_string(registry->status()));
  return registry->status() == ZRRegistryStatusReady && !paired.empty();
}

// Without a setupFlow there is no sync to wait for, so the sync counts as complete and the
// registry's device limit alone decides.
bool TRVSetupController::canPairAgain() const {
  auto registry = services_.registry();
  const bool syncComplete = !services_.setupFlow || services_.setupFlow->pairedSyncComplete();
  return syncComplete && registry->pairedDeviceCountIsLessThanMaxPairedDevices();
}

// A page may be a view controller or merely own one; the first case is tried first. Null comes
// back for a null page and for a page with nothing to show, and callers must handle both.
std::shared_ptr<UIViewController> TRVSetupController::viewControllerOf(const Page& page) {
  if (auto vc = std::dynamic_pointer_cast<UIViewController>(page)) return vc;
  return page ? page->viewController() : nullptr;
}

// Makes this engine the page's delegate, which is how its done and hold calls arrive here. The
// pointer is weak, so a page that outlives the flow does not keep the engine alive. Adopting a
// page twice just sets the same delegate again, which happens to pages that run() adopts before
// pushFirstPage.
TRVSetupController::Page TRVSetupController::adopt(Page page) {
  if (!page) return page;
  mgb_setup_log().log("<Set Delegate - %@>", "adopt");
  page->setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate>(shared_from_this()));
  mgb_setup_log().log("</Set Delegate - %@>", "adopt");
  return page;
}

// Each notification hops to the main queue before it touches the flow, because its handler changes
// the navigation stack. The weak pointer is locked only after the hop, so an engine released in
// between is left alone. The tokens are kept for removal in the destructor and in invalidateState.
void TRVSetupController::observePasscodeCreation() {
  std::weak_ptr<TRVSetupController> weak = weak_from_this();
  auto onMain = [weak](void (TRVSetupController::*step)()) {
    return [weak, step](const NSNotification&) {
      platform::dispatch::Queue::main()->async([weak, step] {
        if (auto self = weak.lock()) ((*self).*step)();
      });
    };
  };
  auto& center = NSNotificationCenter::defaultCenter();
  passcodeCreatedToken_ = center.addObserverForName(MGVazudaDidCompletePasscodeCreationNotification, nullptr,
                                                    onMain(&TRVSetupController::passcodeCreationCompleted));
  passcodeFailedToken_ = center.addObserverForName(MGVazudaDidFailToCreatePasscodeNotification, nullptr,
                                                   onMain(&TRVSetupController::passcodeCreationFailed));
}

void TRVSetupController::passcodeCreationCompleted() { setHasAddedPasscode(true); }

// Takes the user back to the passcode choice so that it can be made again. This works only if the
// choice page was made in this flow and is still on the stack; otherwise the flag is cleared and
// the stack stays as it is.
void TRVSetupController::passcodeCreationFailed() {
  mgb_setup_log().log("Passcode Creation Failed. Reset Passcode Flow.");
  setHasAddedPasscode(false);
  auto vc = viewControllerOf(passcodeChoiceController_);
  const auto& stack = navigation_->viewControllers();
  if (!vc || std::find(stack.begin(), stack.end(), vc) == stack.end()) {
    mgb_setup_log().log("Could not pop to Passcode Choice Controller.");
    return;
  }
  navigation_->popToViewController(vc.get(), true);
  // The pages above the choice page are gone from the flow too.
  while (!pages_.empty() && pages_.back() != passcodeChoiceController_) pages_.pop_back();
  // The watch shows its own copy of mirrored pages, so it is told to go back to the same page;
  // otherwise the two screens would differ.
  if (isMirrored(passcodeChoiceController_.get(), vc.get())) {
    vazudaController().tellKivraToPopToControllerType(controllerTypeForPage(passcodeChoiceController_.get(), vc.get()));
  }
}

// Places the first page or pages for mode_. The pairing mode is handled apart, since it alone may
// turn into another mode or stack several pages; the remaining modes go through the switch. A mode
// without a case pushes nothing.
void TRVSetupController::run() {
  // A new flow starts without the payment page of an earlier one.
  TRVPaymentRegistrationController::sharedController()->endRegistrationTransaction();
  // The restore choice comes once a pairing settles and offers what the backup service
  // listed by then; the service, started on demand, is asked now so its list is there.
  if (mode_ == TRVSetupModePairing || mode_ == TRVSetupModeResetNotice) {
    TRVBackupManager::sharedBackupManager().reloadBackups();
  }
  const bool paired = isAlreadyPaired();
  const bool canPair = canPairAgain();
  auto app = services_.setupFlow;
  // Pushes the last page, already following the sync, and records the active watch in
  // scannedDevice_ so that a later reset prompt knows which device to unpair. It captures the
  // engine by raw pointer, which holds because it is called only inside run().
  auto pushFinish = [this] {
    auto finish = adopt(TRVGuidrelMakePage("TRVSetupFinishedViewController"));
    if (!finish) return;
    mgb_setup_log().log("Continuing SyncTrap? %@", "YES");
    if (auto page = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(finish)) page->continuePairedSync();
    scannedDevice_ = services_.registry()->getActivePairedDevice();
    pushFirstPage(finish);
  };
  if (mode_ == TRVSetupModePairing) {
    pairingPage_ = parts_.pairingPage ? parts_.pairingPage(services_) : nullptr;
    // Pairing is offered when another watch may be added or when none is paired at all. With no
    // watch paired, P is true even if canPair is false; with one watch paired and its sync
    // unfinished, canPair is false and paired is true, so P is false and the flow resumes that
    // sync instead.
    const bool P = canPair || !paired;
    if (P && pairingPage_) pushFirstPage(pairingPage_);
    // An update of the watch is under way inside the set-up. The pairing page, if pushed above,
    // stays at the bottom; the last page goes over it when a watch is paired, else the wrist
    // choice, and the update page is then displayed without animation.
    if (app && app->isUpdatingKivraInSetupFlow()) {
      mgb_setup_log().log("Already ZR Paired...");
      vazudaController().beginSetupTransaction();
      if (paired) {
        pushFinish();
      } else if (auto wrist = adopt(TRVGuidrelMakePage("TRVGuidrelWristSelectionController"))) {
        pushFirstPage(wrist);
      }
      displayUpdateControllerAnimated(false, {});
    } else if (!P) {
      // Pairing was asked for but cannot start, so the mode itself changes: later questions about
      // the mode must see a resumed sync, not a pairing.
      mode_ = TRVSetupModeResumeSync;
      mgb_setup_log().log("Already ZR Paired... (Sync Complete: %@)", app && app->pairedSyncComplete() ? "YES" : "NO");
      pushFinish();
      resumeUpdateInSetupFlowIfInterrupted();
    } else {
      mgb_setup_log().log("Fresh run of guidrel.");
    }
    return;
  }
  switch (mode_) {
    case TRVSetupModeResetNotice:
      if (auto notice = adopt(TRVGuidrelMakePage("TRVResetWatchNoticeViewController"))) pushFirstPage(notice);
      break;
    case TRVSetupModeResumeSync:
    case TRVSetupModeMigrationSync:
      mgb_setup_log().log("Already ZR Paired... (Sync Complete: %@)", app && app->pairedSyncComplete() ? "YES" : "NO");
      pushFinish();
      // Both sync modes show the same last page, but only a resumed set-up can have an interrupted
      // update to pick up.
      if (mode_ == TRVSetupModeResumeSync) resumeUpdateInSetupFlowIfInterrupted();
      break;
    case TRVSetupModeMigration: {
      // The tests run from left to right and stop at the first that fails, so the watches are
      // counted only on an internal install with the test setting on. When the choice is offered,
      // no migration is started here; that is left to the choice page.
      const bool offerChoice = MGBIsInternalInstall() && platform::settings::BPSTestMultipleMigrationChoice() &&
                               TRVMigrationChoiceSetupController::moreThanOneWatchCanMove();
      if (offerChoice) {
        if (auto choice = adopt(TRVGuidrelMakePage("TRVMigrationChoiceSetupController"))) pushFirstPage(choice);
        break;
      }
      if (migrationConsentGiven_) {
        // The user chose one watch on its screen: another that could move waits for its own word.
        mgb_setup_log().log("Migrating the watch the user chose");
      } else {
        // The whole list goes to BPSMigrateDevices, whatever its length. No result is read, and
        // the hold page is put up in either case.
        const auto devices = platform::settings::BPSMigrationDevices();
        mgb_setup_log().log("Single Watch; migrating because of user action!");
        platform::settings::BPSMigrateDevices(devices);
      }
      if (auto hold = adopt(TRVGuidrelMakePage("TRVMigrationHoldScreenViewController"))) pushFirstPage(hold);
      break;
    }
    default:
      break;
  }
}

// Replaces the whole flow with the last page. It leaves the old pages in place if that page cannot
// be made or has no view controller, though mode_ has changed by then.
void TRVSetupController::didBeginMigrationSync() {
  // A watch moving here while the flow waits at its first page: nothing of a pairing is
  // left to ask, so the flow follows the move's sync on its last page alone.
  mgb_setup_log().log("Migration sync began; moving to the set-up's last page");
  mode_ = TRVSetupModeMigrationSync;
  auto finish = adopt(TRVGuidrelMakePage("TRVSetupFinishedViewController"));
  auto vc = viewControllerOf(finish);
  if (!vc) return;
  if (auto page = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(finish)) page->continuePairedSync();
  scannedDevice_ = services_.registry()->getActivePairedDevice();
  // The pairing page is about to leave the stack, but pairingPage_ still owns it, so its timers
  // have to be stopped by hand.
  if (pairingPage_) pairingPage_->invalidateTimers();
  // The page list and the navigation stack are replaced together, each ending with the one finish
  // page, so that a later pop or removal finds them in agreement.
  pages_.clear();
  pages_.push_back(finish);
  navigation_->setViewControllers({vc}, true);
}

// Used for opening pages. Unlike _pushGuidrelController it pushes without animation, does not
// apply the pages' rules on going back, and tells the watch nothing. It adopts the page itself
// because run() hands over the pairing page without a delegate.
void TRVSetupController::pushFirstPage(const Page& page) {
  adopt(page);
  auto vc = viewControllerOf(page);
  if (!vc) return;
  vc->navigationItem().setBackBarButtonItem(
      std::make_shared<UIBarButtonItem>(TRVLocalizedString("BACK"), UIBarButtonItemStyle::Plain));
  std::weak_ptr<TRVSetupController> weak = weak_from_this();
  // The page and its view controller are captured by value, so they stay alive if the push has to
  // wait. Both lists grow in the same step, so a waiting page is in neither of them.
  auto push = [weak, page, vc] {
    auto self = weak.lock();
    if (!self) return;
    self->navigation_->pushViewController(vc, false);
    self->pages_.push_back(page);
  };
  auto* top = navigation_->topViewController();
  auto coordinator = top ? top->transitionCoordinator() : nullptr;
  // UIKit does not cope well with a push during another transition, so this one waits for the
  // running transition's completion. If the coordinator is missing or has already ended, no
  // completion would come, and the push is made at once.
  if (top && navigation_->isTransitioning() && coordinator && !coordinator->hasEnded()) {
    coordinator->animateAlongsideTransition({}, [push](UIViewControllerTransitionCoordinator&) { push(); });
  } else {
    push();
  }
}

// An empty stack means no. With the pairing page alone on the stack, that page answers for itself.
// Anything else counts as started, so two pages give true, and so does a single page that is not
// the pairing page.
bool TRVSetupController::hasStartedPairing() const {
  const auto& stack = navigation_->viewControllers();
  if (stack.empty()) return false;
  if (stack.size() == 1 && pairingPage_ && stack.front().get() == static_cast<UIViewController*>(pairingPage_.get())) {
    return pairingPage_->hasStartedPairing();
  }
  return true;
}

// ---- the page order

bool TRVSetupController::classRuns(const std::string& className) {
  // A name without traits is not an error: it simply has no say and counts as wanting to run.
  const auto* traits = TRVGuidrelClassTraitsForName(className);
  if (!traits) return true;
  // The engine-aware question first; a class that gives it no answer is asked the plain one.
  std::optional<bool> runs;
  if (traits->controllerNeedsToRunForGuidrelControllerDelegate) {
    runs = traits->controllerNeedsToRunForGuidrelControllerDelegate(*this);
  }
  if (!runs && traits->controllerNeedsToRun) runs = traits->controllerNeedsToRun();
  return runs.value_or(true);
}

TRVSetupController::Page TRVSetupController::_controllerFollowingControllerClass(const std::string& className) {
  return followingClass(className, 0);
}

// Walks the table from className to the first later page that wants to run. With A leading to B
// and B to C, a finished A gives B if B runs; if B declines, the call repeats from B and gives C.
// Null means that the table ends, that the next class is not a page, or that the depth limit was
// reached.
TRVSetupController::Page TRVSetupController::followingClass(const std::string& className, int depth) {
  // A bundle mapping can close a loop of pages that all decline; the walk ends there.
  if (depth > 64) return nullptr;
  // The mapping is fetched anew at each step and held by value, so the successor reference below
  // stays valid through the recursion.
  const auto mapping = guidrelFlowMapping();
  auto it = mapping.find(className);
  if (it == mapping.end()) return nullptr;
  const std::string& successor = it->second;
  if (!TRVGuidrelClassExists(successor)) {
    // A page this build does not have: absent from the walk.
    return followingClass(successor, depth + 1);
  }
  if (!TRVGuidrelClassConformsToPage(successor)) {
    mgb_setup_log().log("Error: Controller %@ didn't conform to 'BPSGuidrelController' protocol.", successor);
    return nullptr;
  }
  if (classRuns(successor)) {
    auto page = made(successor);
    // Remembered so that a failed passcode creation can pop back to this very page object.
    if (successor == "TRVPasscodeChoiceViewController") passcodeChoiceController_ = page;
    return page;
  }
  return followingClass(successor, depth + 1);
}

// Unlike followingClass, this considers the named class itself first. If the class does not exist
// or declines, the walk goes on from its place in the table.
TRVSetupController::Page TRVSetupController::_controllerForClass(const std::string& className) {
  if (!TRVGuidrelClassExists(className)) return followingClass(className, 0);
  if (classRuns(className)) {
    auto page = made(className);
    if (className == "TRVPasscodeChoiceViewController") passcodeChoiceController_ = page;
    return page;
  }
  return followingClass(className, 0);
}

// Creates a page by name, adopts it and notes the name it was made under, which the table walk
// needs when the page is done. Pages that run() makes directly do not pass through here;
// classNameOf falls back on their view controller's class name.
TRVSetupController::Page TRVSetupController::made(const std::string& className) {
  Page page;
  if (className == TRVPairingPage::kClassName) {
    // One pairing page per run, whichever mode reached it: the app and the pairing's own
    // pages find it as the engine's pairingPage.
    if (!pairingPage_ && parts_.pairingPage) pairingPage_ = parts_.pairingPage(services_);
    if (pairingPage_) page = adopt(pairingPage_);
  } else {
    page = adopt(TRVGuidrelMakePage(className));
  }
  if (page) {
    // Pages are few per run; the names of released ones are dropped as they go.
    std::erase_if(classNames_, [](const auto& entry) { return entry.second.first.expired(); });
    classNames_[page.get()] = {page, className};
  }
  return page;
}

// The map is keyed by address, and a new page can be given the address of a released one. The
// expired() test keeps a dead page's name from being taken for the new page's.
std::string TRVSetupController::classNameOf(const BPSGuidrelController& page) const {
  // The name it was made under (a bundle's page need not be a view controller), else the
  // view controller's class.
  auto it = classNames_.find(&page);
  if (it != classNames_.end() && !it->second.first.expired()) return it->second.second;
  return describe(&page);
}

// Turns the plain reference a page passes in into an owning pointer. It looks at the pages shown,
// then the held page, then the pairing page. Null means that the engine does not hold the page.
TRVSetupController::Page TRVSetupController::pageFor(const BPSGuidrelController& page) const {
  for (const auto& p : pages_) {
    if (p.get() == &page) return p;
  }
  if (nextControllerAfterHold_.get() == &page) return nextControllerAfterHold_;
  if (pairingPage_ && static_cast<const BPSGuidrelController*>(pairingPage_.get()) == &page) return pairingPage_;
  return nullptr;
}

void TRVSetupController::guidrelControllerDone(BPSGuidrelController& page) { _guidrelControllerDone(page, {}); }

void TRVSetupController::guidrelControllerDone(BPSGuidrelController& page, const std::string& nextControllerClass) {
  _guidrelControllerDone(page, nextControllerClass);
}

// The mode changes before the next page is looked for, so page classes that question the engine
// during the walk already meet the new mode.
void TRVSetupController::guidrelControllerDone(BPSGuidrelController& page, unsigned transitionToMode) {
  mode_ = transitionToMode;
  _guidrelControllerDone(page, {});
}

// Every form of the done call ends here. An explicit class name is tried first as given; with an
// empty name the table decides from the finished page's own name. The next page is then pushed or
// held, as it asks.
void TRVSetupController::_guidrelControllerDone(BPSGuidrelController& page, const std::string& nextClass) {
  mgb_setup_log().log("Controller Done: %@ -> Next: %@", describe(&page), nextClass.empty() ? "(table)" : nextClass);
  Page next;
  if (!nextClass.empty()) {
    next = _controllerForClass(nextClass);
    // A named page is shown even when it and every page after it decline.
    if (!next && TRVGuidrelClassExists(nextClass)) next = made(nextClass);
  } else {
    next = followingClass(classNameOf(page), 0);
  }
  // Nothing follows: the flow stays on the page it shows.
  if (!next) return;
  Page done = pageFor(page);
  // A page that gives no answer is not held. A held page is already made and adopted but not yet
  // on the stack; it must call one of the release methods to be shown or skipped.
  if (next->holdBeforeDisplaying().value_or(false)) {
    mgb_setup_log().log("Holding: %@", describe(next.get()));
    guidrelControllerHold(done, next);
  } else {
    mgb_setup_log().log("Pushing: %@", describe(next.get()));
    _transitionFromGuidrelController(done, next);
  }
}

// The watch hears of the page first, then the phone pushes it. The watch's step also covers pages
// without a view controller, which the push below passes over.
void TRVSetupController::_transitionFromGuidrelController(const Page&, const Page& to) {
  _pushKivraGuidrelController(to);
  _pushGuidrelController(to);
}

// Shows a page with animation and applies the rules on going back. The page must not be null,
// since it is dereferenced when it has no view controller.
void TRVSetupController::_pushGuidrelController(const Page& page) {
  auto vc = viewControllerOf(page);
  if (!vc) {
    // A page with nothing to show counts as done at once, so the walk goes on from its name
    // instead of stopping at a blank step.
    guidrelControllerDone(*page);
    return;
  }
  pages_.push_back(page);
  navigation_->pushViewController(vc, true);
  // The new page is already last in pages_, so the one before it is at size - 2. Going back is
  // blocked if the new page forbids leaving it backwards or the earlier page forbids being
  // returned to. No answer counts as allowed: value_or(true) gives true and its negation gives
  // false.
  const Page previous = pages_.size() >= 2 ? pages_[pages_.size() - 2] : nullptr;
  const bool fromBlocked = !page->controllerAllowsNavigatingBackFrom().value_or(true);
  const bool toBlocked = previous && !previous->controllerAllowsNavigatingBackTo().value_or(true);
  if (fromBlocked || toBlocked) blockGoingBackFromCurrentController();
}

// Does not remove the back button but changes what it does: a tap asks whether to reset the
// pairing. In UIKit the back button shown belongs to the item below the top one, so the
// second-to-last controller is changed, and the new page must already be on the stack. With fewer
// than two controllers there is no such item.
void TRVSetupController::blockGoingBackFromCurrentController() {
  const auto& stack = navigation_->viewControllers();
  if (stack.size() < 2) {
    mgb_setup_log().log("No second-to-last view controller! navStack: %@\n _guidrelControllers: %@",
                        std::to_string(stack.size()), std::to_string(pages_.size()));
    return;
  }
  std::weak_ptr<TRVSetupController> weak = weak_from_this();
  stack[stack.size() - 2]->navigationItem().setBackBarButtonItem(std::make_shared<UIBarButtonItem>(
      TRVLocalizedString("BACK"), UIBarButtonItemStyle::Plain, [weak](UIBarButtonItem&) {
        if (auto self = weak.lock()) self->promptWhetherToResetPairing();
      }));
}

// Asks with the view controller when there is one, else with the page, as the type is looked up by
// object, class name and kind. Both may be null, as when the last page was popped; the name is
// then "(null)".
unsigned TRVSetupController::controllerTypeForPage(const BPSGuidrelController* page, const UIViewController* vc) {
  if (!vc && page) vc = dynamic_cast<const UIViewController*>(page);
  return TRVGuidrelControllerTypeForObject(vc ? static_cast<const void*>(vc) : page, describe(vc),
                                          [&](const std::string& name) { return TRVGuidrelIsKindOfClass(page, vc, name); });
}

bool TRVSetupController::isMirrored(const BPSGuidrelController* page, const UIViewController* vc) {
  return TRVGuidrelControllerIsMirrored([&](const std::string& name) { return TRVGuidrelIsKindOfClass(page, vc, name); });
}

// The push is sent to the watch only for mirrored pages outside a migration, while the registry is
// told the phase for every page that comes through here.
void TRVSetupController::_pushKivraGuidrelController(const Page& page) {
  auto vc = viewControllerOf(page);
  const unsigned type = controllerTypeForPage(page.get(), vc.get());
  if (!isMigrating() && isMirrored(page.get(), vc.get())) vazudaController().tellKivraToPushControllerType(type);
  services_.registry()->pairingClientDidEnterPhase(TRVGuidrelControllerTypeDescription(type));
}

void TRVSetupController::popControllerAnimated(bool animated) {
  navigation_->popViewControllerAnimated(animated);
}

// Bookkeeping after a page has left the stack, so the top controller read here is the page
// returned to. pages_ loses its last entry only if that is the page that went: the hold's wait
// page was never in pages_, and popping it leaves the list alone.
void TRVSetupController::popViewController(UIViewController* popped) {
  if (!pages_.empty() && popped && viewControllerOf(pages_.back()).get() == popped) pages_.pop_back();
  auto* top = navigation_->topViewController();
  const unsigned type = controllerTypeForPage(nullptr, top);
  // Whether to tell the watch depends on the page that left, since only a mirrored page has a copy
  // there to dismiss; the type sent is that of the page now on top.
  if (popped && !isMigrating() && isMirrored(nullptr, popped)) vazudaController().tellKivraToPopToControllerType(type);
  services_.registry()->pairingClientDidEnterPhase(TRVGuidrelControllerTypeDescription(type));
}

// Runs once a page is on screen and does the changes that would disturb a push in progress:
// putting the wrist page into the stack, dropping a page that wants to go, and running a release
// of a hold that came in mid-transition.
void TRVSetupController::navigationControllerDidShowViewController(UINavigationController&, UIViewController& shown,
                                                                   bool) {
  if (deferredHoldBlock_) mgb_setup_log().log("navigationController: %@ viewController: %@", "setup", shown.className());
  std::weak_ptr<TRVSetupController> weak = weak_from_this();
  std::weak_ptr<UIViewController> weakShown = shown.weak_from_this();
  auto juggle = [weak, weakShown] {
    auto self = weak.lock();
    auto shownVC = weakShown.lock();
    if (!self || !shownVC) return;
    const std::string name = shownVC->className();
    // Done once per run, as wristController_ stays set until invalidateState clears it. The four
    // names are the pages behind which the wrist choice has to be found on going back.
    if (!self->wristController_ &&
        (name == "TRVTermsConditionsController" || name == "RUIPage" || name == "TRVRestoreSelectionViewController" ||
         name == "TRVCrownOrientationChoiceViewController")) {
      if (auto wrist = self->adopt(TRVGuidrelMakePage("TRVGuidrelWristSelectionController"))) {
        mgb_setup_log().log("Juggle the Wrist Controller for the Capture controller");
        self->wristController_ = wrist;
        auto stack = self->navigation_->viewControllers();
        // The wrist page goes in right above the first page: a stack of [A, Terms] becomes [A,
        // wrist, Terms]. pages_ gets the same change at index 1, or at 0 if it is empty. The stack
        // is edited as a copy and set without animation, so the page on screen does not move.
        if (auto vc = viewControllerOf(wrist); vc && stack.size() >= 1) {
          stack.insert(stack.begin() + 1, vc);
          self->pages_.insert(self->pages_.begin() + std::min<std::size_t>(1, self->pages_.size()), wrist);
          self->navigation_->setViewControllers(stack, false);
        }
        shownVC->navigationItem().setHidesBackButton(false);
        // Back from the page shown leads to the choice that led to it.
        if (auto page = std::dynamic_pointer_cast<TRVGuidrelWristSelectionController>(wrist)) {
          if (name == "TRVRestoreSelectionViewController") {
            page->returnToBackupRestoreChoice();
          } else {
            page->returnToWristSelection();
          }
        }
      }
    }
    // Looks at the page just below the current one, after the wrist page may have been put there.
    // If it asks to be removed, it leaves both lists: [A, B, C] becomes [A, C]. The local previous
    // keeps it alive while its view controller is looked up.
    if (self->pages_.size() >= 2) {
      Page previous = self->pages_[self->pages_.size() - 2];
      auto* guidrel = dynamic_cast<TRVGuidrelController*>(previous.get());
      if (guidrel && guidrel->removeFromNavHierarchyOf(*self->navigation_)) {
        self->pages_.erase(self->pages_.end() - 2);
        auto vc = viewControllerOf(previous);
        auto stack = self->navigation_->viewControllers();
        stack.erase(std::remove(stack.begin(), stack.end(), vc), stack.end());
        self->navigation_->setViewControllers(stack, false);
      }
    }
  };
  auto coordinator = shown.transitionCoordinator();
  if (navigation_->isTransitioning() && coordinator && !coordinator->hasEnded()) {
    coordinator->animateAlongsideTransition({}, [juggle](UIViewControllerTransitionCoordinator&) { juggle(); });
  } else {
    juggle();
  }
  if (deferredHoldBlock_) {
    mgb_setup_log().log("Pushing deferred block!");
    // Moved out and cleared before it runs, so a new release that the block leads to can store its
    // own block without its being wiped afterwards.
    auto block = std::move(deferredHoldBlock_);
    deferredHoldBlock_ = nullptr;
    block();
  }
}

// ---- holds

void TRVSetupController::setInteractionEnabled(bool enabled) {
  if (auto* top = navigation_->topViewController()) top->view()->setUserInteractionEnabled(enabled);
  navigation_->navigationBar().setUserInteractionEnabled(enabled);
}

// Keeps the finished page on screen, locked and with a spinner in its bar, until heldPage releases
// the hold. A held page that asks for a wait screen gets one if the hold lasts longer than its
// grace period; otherwise the spinner is all the user sees.
void TRVSetupController::guidrelControllerHold(const Page& donePage, const Page& heldPage) {
  controllerDisplayedWhileOnHold_ = donePage;
  nextControllerAfterHold_ = heldPage;
  setInteractionEnabled(false);
  auto indicator = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::White);
  indicator->setFrame({0, 0, 20, 20});
  indicator->startAnimating();
  if (auto* top = navigation_->topViewController()) {
    top->navigationItem().setRightBarButtonItem(std::make_shared<UIBarButtonItem>(indicator), true);
  }
  // Called after nextControllerAfterHold_ is set, so a page that releases its hold from inside
  // this call is recognised as the one being held.
  if (auto* guidrel = dynamic_cast<TRVGuidrelController*>(heldPage.get())) guidrel->didEstablishHold();
  auto* waiting = dynamic_cast<TRVWaitScreenGuidrelController*>(heldPage.get());
  if (!waiting || !waiting->holdWithWaitScreen()) return;
  const double grace = waiting->waitScreenPushGracePeriod();
  const std::string description = waiting->localizedDescription();
  mgb_setup_log().log("Looks like Hold Wait Screen is needed for (%@)", description);
  // Releasing or cancelling a hold clears both timer and block, so finding either means that an
  // earlier hold was not ended. The old block is dropped and its timer, if it still fires, finds
  // nothing to run.
  if (holdWaitBlock_ || holdWaitTimer_) {
    holdWaitBlock_ = nullptr;
    mgb_setup_log().log("Already had a block/timer when trying to hold!");
    return;
  }
  std::weak_ptr<TRVSetupController> weak = weak_from_this();
  holdWaitBlock_ = [weak, description] {
    if (auto self = weak.lock()) self->pushHoldWaitScreen(description);
  };
  // Whole seconds: a grace period of 2.9 s shows the wait page after 2 s.
  const double whole = std::trunc(std::max(0.0, grace));
  holdWaitTimer_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  // The handler belongs to the timer, so a strong pointer to the timer in it would keep the timer
  // alive for good.
  std::weak_ptr<platform::dispatch::TimerSource> weakTimer = holdWaitTimer_;
  holdWaitTimer_->setEventHandler([weak, weakTimer] {
    mgb_setup_log().log("Fired hold wait screen timer.");
    if (auto self = weak.lock()) {
      if (self->holdWaitBlock_) {
        // Taken out of the member before it is called, so the wait page is pushed at most once for
        // each hold.
        auto block = std::move(self->holdWaitBlock_);
        self->holdWaitBlock_ = nullptr;
        block();
      }
    }
    if (auto timer = weakTimer.lock()) timer->cancel();
  });
  holdWaitTimer_->scheduleOnce(whole, whole / 10);
  mgb_setup_log().log("Prepare hold wait screen timer. %@ %@", std::to_string(whole), description);
  holdWaitTimer_->start();
}

// Puts a page with the held page's description over the locked one. The hold itself goes on; if a
// transition is running, the wait page is left out and the spinner in the bar stays.
void TRVSetupController::pushHoldWaitScreen(const std::string& description) {
  if (navigation_->isTransitioning()) {
    mgb_setup_log().log("We were mid-transition; skipping hold wait screen.");
    return;
  }
  // Must come before the push: it unlocks the page now on top, which is about to be covered, and
  // the navigation bar, which the user needs for the back button.
  setInteractionEnabled(true);
  auto wait = std::make_shared<TRVSpinnerPageController>(description);
  adopt(wait);
  mgb_setup_log().log("Pushing hold wait screen (%@ %@)", description, "TRVSpinnerPageController");
  if (auto* top = navigation_->topViewController()) top->navigationItem().setRightBarButtonItem(nullptr, false);
  // Pushed straight onto the navigation stack and not added to pages_, as it is no step of the
  // flow. The back button then offers a reset instead of returning to the finished page.
  navigation_->pushViewController(wait, true);
  blockGoingBackFromCurrentController();
}

void TRVSetupController::guidrelControllerReleaseHold(BPSGuidrelController& page) { releaseHold(page, false); }

void TRVSetupController::guidrelControllerReleaseHoldAndSkip(BPSGuidrelController& page) { releaseHold(page, true); }

// Ends the hold by showing the held page, or by treating it as done when skip is set. The work is
// wrapped in a block so that it can wait for a running transition;
// navigationControllerDidShowViewController then runs it.
void TRVSetupController::releaseHold(BPSGuidrelController& page, bool skip) {
  std::weak_ptr<TRVSetupController> weak = weak_from_this();
  const BPSGuidrelController* releasing = &page;
  auto block = [weak, releasing, skip] {
    auto self = weak.lock();
    if (!self) return;
    self->cleanupHoldWaitTimer();
    self->showBusyIndicator(false);
    // A release without a hold, or from a page other than the one held, is logged and leaves the
    // flow where it is. The wait timer and the busy indicator have been cleared by then.
    if (!self->nextControllerAfterHold_) {
      mgb_setup_log().log("Asked to release hold for (%@) but there is no active hold!", describe(releasing));
      return;
    }
    if (self->nextControllerAfterHold_.get() != releasing) {
      mgb_setup_log().log("Asked to release hold for (%@) while holding (%@).", describe(releasing),
                          describe(self->nextControllerAfterHold_.get()));
      return;
    }
    mgb_setup_log().log("Releasing hold for (%@) and skipping (%@).", describe(releasing), skip ? "1" : "0");
    // Moved to a local first: it keeps the page alive through the calls below, and the member is
    // free in case skipping the page leads straight to another hold.
    Page held = std::move(self->nextControllerAfterHold_);
    self->nextControllerAfterHold_ = nullptr;
    if (auto* top = self->navigation_->topViewController()) top->navigationItem().setRightBarButtonItem(nullptr, true);
    self->setInteractionEnabled(true);
    if (skip) {
      // The held page's own name is the starting point of the walk, so the flow goes on with what
      // follows it in the table and the page is never shown.
      self->guidrelControllerDone(*held);
    } else {
      self->_transitionFromGuidrelController(self->controllerDisplayedWhileOnHold_, held);
      self->controllerDisplayedWhileOnHold_ = nullptr;
    }
  };
  if (navigation_->isTransitioning()) {
    mgb_setup_log().log("We're mid-transition; waiting for animation to complete before releasing hold.");
    deferredHoldBlock_ = block;
  } else {
    mgb_setup_log().log("Releasing hold inline.");
    block();
  }
}

// Drops the hold without showing or skipping the held page, so a later release from it finds no
// hold and is ignored. The window is reached only through a loaded view, and it may be null when
// the view is not on screen.
void TRVSetupController::guidrelControllerCancelAnyHold() {
  cleanupHoldWaitTimer();
  if (controllerDisplayedWhileOnHold_) {
    controllerDisplayedWhileOnHold_ = nullptr;
    nextControllerAfterHold_ = nullptr;
  }
  if (navigation_->isViewLoaded()) {
    if (auto* window = navigation_->view()->window()) window->setUserInteractionEnabled(true);
  }
}

// Can be called at any time, also with no timer running. The timer is cancelled before it is
// released, and the block goes with it, so a late wait page cannot cover the page that follows.
void TRVSetupController::cleanupHoldWaitTimer() {
  mgb_setup_log().log("cleanupHoldWaitTimer %@ %@", holdWaitTimer_ ? "timer" : "(null)", holdWaitBlock_ ? "block" : "(null)");
  if (holdWaitTimer_) holdWaitTimer_->cancel();
  holdWaitTimer_ = nullptr;
  holdWaitBlock_ = nullptr;
}

void TRVSetupController::showBusyIndicator(bool show) {
  if (show && !busyIndicator_) {
    auto& bar = navigation_->navigationBar();
    busyIndicator_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::White);
    busyIndicator_->setBackgroundColor(UIColor::blackColor());
    // Centres the 20-point indicator and rounds down to whole points: a bar 375 wide gives 177.5,
    // so x is 177.
    const float x = std::floor(static_cast<float>((bar.bounds().size.width - 20) / 2));
    const float y = std::floor(static_cast<float>((bar.bounds().size.height - 20) / 2));
    busyIndicator_->setFrame({x, y, 20, 20});
    bar.addSubview(busyIndicator_);
    busyIndicator_->startAnimating();
    return;
  }
  if (busyIndicator_) {
    busyIndicator_->stopAnimating();
    busyIndicator_->removeFromSuperview();
    busyIndicator_ = nullptr;
  }
}

// ---- state

void TRVSetupController::invalidateState() {
  mgb_setup_log().log("Invalidating state (self: %@)", std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  deferredHoldBlock_ = nullptr;
  if (passcodeCreatedToken_) NSNotificationCenter::defaultCenter().removeObserver(passcodeCreatedToken_);
  if (passcodeFailedToken_) NSNotificationCenter::defaultCenter().removeObserver(passcodeFailedToken_);
  TRVPaymentRegistrationController::sharedController()->endRegistrationTransaction();
  cleanupHoldWaitTimer();
  guidrelControllerCancelAnyHold();
  hasAddedPasscode_ = false;
  for (bool& s : signedIn_) s = false;
  hasStartedSilentSignIn_ = false;
  silentSignIn_.reset();
  // True is the starting value: an account type counts as waiting until a sign-in has reported on
  // it, whether with success or not.
  for (bool& w : waiting_) w = true;
  for (bool& s : succeeded_) s = false;
  endUpdateInSetupFlow();
  TRVBackupManager::sharedBackupManager().reset();
  wristController_ = nullptr;
  if (pairingPage_) pairingPage_->reset();
  if (const auto& app = services_.setupFlow) {
    app->setIsUpdatingKivraInSetupFlow(false);
    app->setIsLanguageAndLocaleFinished(false);
  }
  vazudaController().endSetupTransaction();
}

// ---- account sign-in

void TRVSetupController::startSilentSignInIfNeeded() {
  if (hasStartedSilentSignIn_) return;
  hasStartedSilentSignIn_ = true;
  for (bool& waiting : waiting_) waiting = true;
  for (bool& succeeded : succeeded_) succeeded = false;
  mgb_setup_log().log("Starting silent sign-in of the phone's accounts");
  if (!parts_.silentSignIn) return;
  std::weak_ptr<TRVSetupController> weak = weak_from_this();
  silentSignIn_ = parts_.silentSignIn(services_, [weak](unsigned type, bool success) {
    if (auto engine = weak.lock()) engine->orvekIDSilentSignInControllerSignedAccountType(type, success);
  });
  // The local copy keeps the sign-in alive through start(): if all its reports come from inside
  // that call, the last one already empties silentSignIn_.
  if (auto keep = silentSignIn_) keep->start();
}

// Takes the result for one account type, 0 to 3; higher numbers are ignored, as they would index
// past the four slots. The state is written before the notification goes out, so observers that
// read it see the new result.
void TRVSetupController::orvekIDSilentSignInControllerSignedAccountType(unsigned type, bool success) {
  if (type > 3) return;
  signedIn_[type] = success;
  waiting_[type] = false;
  succeeded_[type] = success;
  mgb_setup_log().log("Silent sign-in of account type %u: %@", type, success ? "YES" : "NO");
  // The payment step asks for this sign-in; its registration page can get ready meanwhile.
  if (type == 0 && success) TRVPaymentRegistrationController::sharedController()->prewarmPaymentInfrastructure();
  NSNotificationCenter::defaultCenter().postNotificationName(kTRVGuidrelOrvekIDSilentSignInChangeNotification);
  // A failed sign-in also ends the waiting for its type. With types 0 to 2 reported, waiting_[3]
  // still keeps the sign-in running; the fourth report releases it.
  const bool anyWaiting = waiting_[0] || waiting_[1] || waiting_[2] || waiting_[3];
  if (!anyWaiting && silentSignIn_) {
    // Released on the next turn: the sign-in may still be inside its own report.
    auto done = std::move(silentSignIn_);
    done->stop();
    platform::dispatch::Queue::main()->async([done] {});
  }
}

// Uses slot 0, the same one a silent sign-in of type 0 fills, and starts the same payment
// preparation. The waiting_ and succeeded_ records of the silent sign-in are left as they are.
void TRVSetupController::setHasSignedInToNimbra(bool value) {
  signedIn_[0] = value;
  if (value) TRVPaymentRegistrationController::sharedController()->prewarmPaymentInfrastructure();
}

void TRVSetupController::startPostPairingBackgroundTasks() {
  mgb_setup_log().log("startPostPairingBackgroundTasks");
  startSilentSignInIfNeeded();
  if (TRVActiveWatchSupportsCapability(services_.registry(), kTRVOwnTelephonyCapability)) {
    // The watch's own plan is provisioned from the phone: the carrier's side starts now,
    // while the plans are fetched.
    auto& plans = platform::telephony::ZPHCellularPlanManager::sharedInstance();
    plans.startRemoteProvisioning();
    plans.updateCellularPlansWithFetch(true);
  }
}

// ---- alerts

void TRVSetupController::present(std::shared_ptr<UIAlertController> alert) {
  // A page may still be sliding away (the manual page hands its code over as it goes):
  // the alert waits for that transition, then comes up over whatever page is left.
  std::weak_ptr<TRVGuidrelNavigationController> weak = navigation_;
  // The alert is held by the closure until it is shown, while the navigation controller is weak:
  // if the flow is gone by then, the alert is dropped.
  auto show = [weak, alert] {
    auto navigation = weak.lock();
    if (!navigation) return;
    // The controller is looked up when the alert is shown, not when it was asked for, since the
    // top page may have changed. UIKit refuses a second presentation from a controller that is
    // already presenting, so the chain is followed to its end.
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

// Shown when the user taps a blocked back button. Cancelling changes nothing; confirming unpairs
// the scanned watch, if there is one and it is paired, and resets the flow.
void TRVSetupController::promptWhetherToResetPairing() {
  auto alert = UIAlertController::alertControllerWithTitle(
      TRVLocalizedString("RESET_GUIDREL_TITLE"), TRVWatchFormat("RESET_GUIDREL_MESSAGE_%@"), UIAlertControllerStyle::Alert);
  std::weak_ptr<TRVSetupController> weak = weak_from_this();
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("RESET_GUIDREL_ACTION"), UIAlertActionStyle::Default,
                                                  [weak](UIAlertAction&) {
                                                    auto self = weak.lock();
                                                    auto app = self ? self->services_.setupFlow : nullptr;
                                                    // Without a setupFlow nothing could restart the
                                                    // set-up, so the watch is not unpaired either.
                                                    if (!self || !app) return;
                                                    auto device = self->scannedDevice_;
                                                    if (device && device->isPaired()) {
                                                      // No completion is passed, so the reset below does
                                                      // not wait for the unpairing to end.
                                                      self->services_.registry()->unpairWithDevice(
                                                          device, {{"obliterate", platform::Value(true)}}, {});
                                                    }
                                                    app->resetSetupFlowAnimated(true, 17, {});
                                                  }));
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("CANCEL_RESET_GUIDREL_ACTION"),
                                                  UIAlertActionStyle::Cancel, {}));
  present(alert);
}

// Reason 1 has its own text for a wrong PIN; every other value gets the general one, with an extra
// line on internal installs. The completion runs when the user taps the button, not when the alert
// appears, and may be empty.
void TRVSetupController::displayPairingFailureAlertForReason(int reason, std::function<void()> completion) {
  std::string body = TRVLocalizedString(
      reason == 1 ? "PIN_INCORRECT_PAIRING_FAILURE_ALERT_BODY" : "GENERIC_PAIRING_FAILURE_ALERT_BODY", "Pairing");
  if (reason != 1 && MGBIsInternalInstall()) body += "\n\nPlease file a problem report with the pairing logs.";
  mgb_setup_log().log("Presenting 'pairing failed try again' alert");
  auto alert = UIAlertController::alertControllerWithTitle(
      TRVLocalizedString("GENERIC_PAIRING_FAILURE_ALERT_TITLE", "Pairing"), body, UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle(
      TRVLocalizedString("GENERIC_PAIRING_FAILURE_ALERT_START_OVER", "Pairing"), UIAlertActionStyle::Default,
      [completion](UIAlertAction&) {
        if (completion) completion();
      }));
  present(alert);
}

// Offers to unpair a watch that is already paired. An ID that does not parse, or that the registry
// does not know, leaves device null; the unpair button then just calls the completion.
void TRVSetupController::displayPairingFailureWatchAlreadyPairedToCompanion(const std::string& pairingID,
                                                                            std::function<void()> completion) {
  auto id = platform::Uuid::parse(pairingID);
  ZRDevice device = id ? services_.registry()->deviceForPairingID(*id) : nullptr;
  auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("ALREADY_PAIRED_TITLE", "Pairing"),
                                                           TRVLocalizedString("ALREADY_PAIRED_BODY", "Pairing"),
                                                           UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("ALREADY_PAIRED_CANCEL", "Pairing"),
                                                  UIAlertActionStyle::Cancel, [completion](UIAlertAction&) {
                                                    if (completion) completion();
                                                  }));
  alert->addAction(UIAlertAction::actionWithTitle(
      TRVLocalizedString("ALREADY_PAIRED_UNPAIR", "Pairing"), UIAlertActionStyle::Destructive,
      [device, completion, services = services_](UIAlertAction&) {
        if (!device) {
          if (completion) completion();
          return;
        }
        services.registry()->unpairWithDevice(
            device, {{"obliterate", platform::Value(true)}},
            [completion](const std::optional<platform::Error>&) {
              if (completion) completion();
            });
      }));
  present(alert);
}

// Both buttons call the handler, so the caller can go on whichever is tapped; the update button
// opens the software update settings first.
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
  // The preferred action must be one the alert already holds, as UIKit requires, so it is set
  // after update has been added.
  alert->preferredAction = update;
  present(alert);
}

}  // namespace vazuda
