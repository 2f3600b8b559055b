/*
 * Offers the phone's payment cards during set-up, through a card page, one shared controller that
 * owns the page, and the step that the flow engine drives. The step first decides whether it runs,
 * then holds the flow while the page's preflight works, and releases the hold either to show the
 * page or to skip it. When the page ends, the call travels from the page to the shared controller,
 * on to the step, and from there to the engine. Those links are weak pointers, so a call to a
 * dropped receiver ends there.
 */
#include "apps/Vazuda/setup/pages/TRVPaymentPages.h"

#include "apps/Vazuda/setup/pages/TRVOptinViewController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/passes/ZQBPassLibrary.h"

namespace vazuda {

using namespace platform::ui;
using platform::passes::ZQBPaymentSetupAssistantRegistration;

// ---- the registration page

QBPaymentSetupAssistantRegistrationViewController::QBPaymentSetupAssistantRegistrationViewController(
    std::shared_ptr<ZQBPaymentSetupAssistantRegistration> registration)
    : registration_(std::move(registration)) {}

void QBPaymentSetupAssistantRegistrationViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  view()->setBackgroundColor(UIColor::blackColor());
  view()->setAccessibilityIdentifier("page.TRVPaymentSetupController");
  view()->addSubview(TRVPageLabel(TRVLocalizedString("PAYMENT_SETUP_TITLE"), {20, 120, 335, 80}, "payment.title"));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The handler holds the page weakly: buttons_ keeps the button, so a strong pointer in its
  // handler would keep the page alive in a cycle.
  auto finish = [weak](UIControl&) {
    if (auto self = std::dynamic_pointer_cast<QBPaymentSetupAssistantRegistrationViewController>(weak.lock())) {
      self->terminate();
    }
  };
  // The phone's own payment cards, the first few, in the library's order.
  constexpr std::size_t kShownCards = 4;
  // Runs down the page as cards are added. With two cards the buttons sit at 210 and 264, y ends
  // at 318, the labels go to 324 and the later button to 394.
  double y = 210;
  for (const auto& pass : platform::passes::ZQBPassLibrary().passes()) {
    // At this point buttons_ holds card buttons alone, so its size is the number of cards shown;
    // passes beyond the fourth card are passed over.
    if (!pass->isPaymentPass() || buttons_.size() == kShownCards) continue;
    const std::string id = pass->uniqueID();
    const std::string name = pass->localizedDescription().empty() ? TRVLocalizedString("PAYMENT_CARD") : pass->localizedDescription();
    auto add = TRVPageButton(TRVFormat(TRVLocalizedString("PAYMENT_ADD_CARD"), {name}), {20, y, 335, 44}, ("payment.add." + id).c_str());
    // The handler keeps its own copies of id and name, because it runs long after this loop's
    // locals are gone.
    add->addTarget(this, [weak, id, name](UIControl&) {
      if (auto self = std::dynamic_pointer_cast<QBPaymentSetupAssistantRegistrationViewController>(weak.lock())) {
        self->addCard(id, name);
      }
    }, UIControlEventTouchUpInside);
    view()->addSubview(add);
    buttons_.push_back(add);
    y += 54;
  }
  // While a card is added, what is under way; after a failure, what failed.
  progress_ = TRVPageLabel("", {20, y + 6, 335, 60}, "payment.adding");
  progress_->setHidden(true);
  view()->addSubview(progress_);
  // Takes the same place as the progress label. The two don't overlap because addCard() hides this
  // one before showing progress, and provisioningAnswered() hides progress before showing this
  // one.
  failed_ = TRVPageLabel("", {20, y + 6, 335, 60}, "payment.failed");
  failed_->setHidden(true);
  view()->addSubview(failed_);
  auto later = TRVPageButton(TRVLocalizedString("PAYMENT_SET_UP_LATER"), {20, y + 76, 335, 44}, "payment.later");
  later->addTarget(this, finish, UIControlEventTouchUpInside);
  view()->addSubview(later);
  // Joined after the loop so that it doesn't count towards the card limit, but still gets disabled
  // with the card buttons while a card is being added.
  buttons_.push_back(later);
}

// Starts one add at a time: adding_ stays set until provisioningAnswered() clears it, and a call
// in between returns without effect.
void QBPaymentSetupAssistantRegistrationViewController::addCard(const std::string& uniqueID, const std::string& name) {
  if (adding_) return;
  adding_ = true;
  for (const auto& button : buttons_) button->setEnabled(false);
  // The labels exist once viewDidLoad() has run; this method is public and may be called before
  // that, hence the null checks.
  if (failed_) failed_->setHidden(true);
  if (progress_) {
    progress_->setText(TRVFormat(TRVLocalizedString("PAYMENT_ADDING_CARD"), {name}));
    progress_->setHidden(false);
  }
  mgb_setup_log().log("Adding the phone's card %{public}@ to the watch", uniqueID);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The answer is passed on to the main queue because it changes views. It carries copies of its
  // values and a weak page, so an answer that arrives after the page is gone is dropped.
  platform::passes::ZQBCompanionAgentConnection().beginProvisioningFromWatchOffer(
      uniqueID, [weak, name](bool added, std::optional<platform::Error> error) {
        platform::dispatch::Queue::main()->async([weak, name, added, error] {
          if (auto self = std::dynamic_pointer_cast<QBPaymentSetupAssistantRegistrationViewController>(weak.lock())) {
            self->provisioningAnswered(name, added, error);
          }
        });
      });
}

// Ends the add that addCard() began. Success leaves the buttons disabled, since the page is
// ending; failure makes the page usable again. The error may be absent even when added is false,
// so the log has a fallback text.
void QBPaymentSetupAssistantRegistrationViewController::provisioningAnswered(const std::string& name, bool added,
                                                                             const std::optional<platform::Error>& error) {
  adding_ = false;
  if (progress_) progress_->setHidden(true);
  if (added) {
    mgb_setup_log().log("The card was added to the watch");
    terminate();
    return;
  }
  // The page stays: the user may try again, take another card or set up later.
  mgb_setup_log().log(platform::log::Level::Error, "The card was not added to the watch: %{public}@",
                      error ? error->localizedDescription() : std::string("no reason given"));
  for (const auto& button : buttons_) button->setEnabled(true);
  if (failed_) {
    failed_->setText(TRVFormat(TRVLocalizedString("PAYMENT_CARD_NOT_ADDED"), {name}));
    failed_->setHidden(false);
  }
}

// Shared exit for a stored card and for the later button. With no live delegate it does nothing.
void QBPaymentSetupAssistantRegistrationViewController::terminate() {
  if (auto delegate = delegate_.lock()) delegate->viewControllerDidTerminateSetupFlow(*this);
}

// ---- the shared registration controller

std::shared_ptr<TRVPaymentRegistrationController> TRVPaymentRegistrationController::sharedController() {
  // Created on first use and kept for the life of the process. It has to be owned by a shared_ptr,
  // or weak_from_this() below would give the page an empty delegate.
  static auto controller = std::make_shared<TRVPaymentRegistrationController>();
  return controller;
}

void TRVPaymentRegistrationController::startRegistrationTransactionIfNeeded() {
  // An existing page is kept, so an early prewarm and the later step work with the same one until
  // endRegistrationTransaction() drops it.
  if (registrationController_) return;
  registrationController_ = std::make_shared<QBPaymentSetupAssistantRegistrationViewController>(
      ZQBPaymentSetupAssistantRegistration::create(platform::passes::kZQBPaymentSetupContextPairedDevice));
  // The page reports here and not straight to the step, which lets it be created before any step
  // exists.
  registrationController_->setDelegate(weak_from_this());
  mgb_setup_log().log("Created Registration Controller");
}

void TRVPaymentRegistrationController::endRegistrationTransaction() {
  mgb_setup_log().log("Destroyed Registration Controller");
  // A step may still hold this page through its own pointer. Clearing the delegate first keeps a
  // late terminate() on the old page from reaching the next step.
  if (registrationController_) registrationController_->setDelegate({});
  registrationController_ = nullptr;
  delegate_.reset();
}

// Creates the page early and runs a preflight whose result goes to the log alone. The step doesn't
// read it: holdBeforeDisplaying() asks for a preflight of its own.
void TRVPaymentRegistrationController::prewarmPaymentInfrastructure() {
  startRegistrationTransactionIfNeeded();
  mgb_setup_log().log("TRVPaymentRegistrationController: Began preflight");
  registrationController_->preflightWithCompletion([](bool result) {
    std::uint64_t requirements = 0;
    const bool needs = ZQBPaymentSetupAssistantRegistration::vazudaSetupAssistantNeedsToRunReturningRequirements(&requirements);
    mgb_setup_log().log("TRVPaymentRegistrationController: preflight %{public}@; needs to run %{public}@, requirements %{public}@",
                        result ? "YES" : "NO", needs ? "YES" : "NO", std::to_string(requirements));
  });
}

// Forwards the page's end to the attached step. If none is attached, or it has been destroyed, the
// call stops here with an error in the log.
void TRVPaymentRegistrationController::viewControllerDidTerminateSetupFlow(UIViewController& page) {
  auto delegate = delegate_.lock();
  if (!delegate) {
    mgb_setup_log().log(platform::log::Level::Error,
                        "TRVPaymentRegistrationController: Unexpected viewControllerDidTerminateSetupFlow:, did you "
                        "forget to set a delegate?");
    return;
  }
  delegate->viewControllerDidTerminateSetupFlow(page);
}

// ---- the step

TRVPaymentSetupController::TRVPaymentSetupController() {
  auto shared = TRVPaymentRegistrationController::sharedController();
  // Must come before the getter, which returns null until a page has been made. The step then
  // keeps its own pointer to the page, even if the shared controller lets go of it.
  shared->startRegistrationTransactionIfNeeded();
  registrationController_ = shared->registrationController();
}

std::optional<bool> TRVPaymentSetupController::controllerNeedsToRunForGuidrelControllerDelegate(
    TRVGuidrelControllerDelegate& flow) {
  // The cloud sign-in of this set-up stands for the phone's primary cloud account.
  const bool account = flow.hasSignedInToNimbra();
  const bool signedIn = flow.hasSignedInToNimbra();
  const bool passcode = flow.hasAddedPasscode();
  if (!account || !signedIn || !passcode) {
    mgb_setup_log().log("Payment step skipped: cloud account %{public}@, signed in %{public}@, passcode added %{public}@", account ? "YES" : "NO",
                        signedIn ? "YES" : "NO", passcode ? "YES" : "NO");
    return false;
  }
  std::uint64_t requirements = 0;
  const bool needs = ZQBPaymentSetupAssistantRegistration::vazudaSetupAssistantNeedsToRunReturningRequirements(&requirements);
  // A nonzero requirements value skips the step even when set-up is needed: needs true with
  // requirements 1 gives false, needs true with 0 gives true.
  const bool runs = needs && requirements == 0;
  mgb_setup_log().log("Payment set-up needed %{public}@, requirements %{public}@: %{public}@", needs ? "YES" : "NO", std::to_string(requirements),
                      runs ? "runs" : "skipped");
  return runs;
}

// Attaches the step to the shared controller here because weak_from_this() is still empty in the
// constructor. attached_ limits this to the first call, so a later change of engine delegate
// doesn't take the shared controller back from another step.
void TRVPaymentSetupController::setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) {
  TRVGuidrelController::setDelegate(std::move(delegate));
  if (attached_) return;
  attached_ = true;
  TRVPaymentRegistrationController::sharedController()->setDelegate(weak_from_this());
}

// The first call starts the preflight and asks for a hold by returning true. Later calls don't
// start another; they ask for a hold until release() has gone through. Without a page there is
// nothing to wait for, so the answer is false.
std::optional<bool> TRVPaymentSetupController::holdBeforeDisplaying() {
  if (asked_) return !released_;
  asked_ = true;
  if (!registrationController_) return false;
  std::weak_ptr<TRVPaymentSetupController> weak = weak_from_this();
  registrationController_->preflightWithCompletion([weak](bool canShow) {
    platform::dispatch::Queue::main()->async([weak, canShow] {
      if (auto self = weak.lock()) self->preflightAnswered(canShow);
    });
  });
  return true;
}

void TRVPaymentSetupController::didEstablishHold() {
  // The preflight may answer before the hold stands. release() then found nothing held and did
  // nothing, so the stored answer is applied now.
  if (answered_) {
    release(canShow_);
    return;
  }
  std::weak_ptr<TRVPaymentSetupController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(kTRVPaymentPreflightWait, [weak] {
    auto self = weak.lock();
    if (!self || self->answered_ || self->released_) return;
    mgb_setup_log().log(platform::log::Level::Error, "The payment preflight did not answer within %{public}@ s; the step is skipped",
                        std::to_string(static_cast<int>(kTRVPaymentPreflightWait)));
    // Marks the question as settled, so that a preflight answer arriving after the wait is ignored
    // by preflightAnswered().
    self->answered_ = true;
    self->release(false);
  });
}

void TRVPaymentSetupController::preflightAnswered(bool canShow) {
  mgb_setup_log().log("Payment preflight: %{public}@", canShow ? "YES" : "NO");
  if (answered_) return;
  answered_ = true;
  // Stored before release(), which may have no effect yet; didEstablishHold() reads it in that
  // case.
  canShow_ = canShow;
  release(canShow);
}

// Lets the flow go on at most once. If the engine isn't holding this step, released_ stays false
// and a later call can still succeed.
void TRVPaymentSetupController::release(bool show) {
  auto engine = delegate();
  if (!engine || released_ || !engine->guidrelControllerIsBeingHeldOff(*this)) return;
  // Set before the engine is called, so that holdBeforeDisplaying() already answers false if asked
  // again from inside that call.
  released_ = true;
  if (show) {
    engine->guidrelControllerReleaseHold(*this);
  } else {
    engine->guidrelControllerReleaseHoldAndSkip(*this);
  }
}

void TRVPaymentSetupController::viewControllerDidTerminateSetupFlow(UIViewController&) {
  if (auto engine = delegate()) engine->guidrelControllerDone(*this);
}

// Registers the run check as a static function that needs the flow alone, so it can be asked
// without an instance of the step.
void TRVRegisterPaymentPages() {
  TRVRegisterGuidrelClass<TRVPaymentSetupController>(
      "TRVPaymentSetupController",
      {.controllerNeedsToRunForGuidrelControllerDelegate =
           [](TRVGuidrelControllerDelegate& flow) {
             return TRVPaymentSetupController::controllerNeedsToRunForGuidrelControllerDelegate(flow);
           },
       .controllerNeedsToRun = {}});
}

}  // namespace vazuda
