/*
 * Walks a mailbox through its set-up with a state number that drives the placeholder: setState
 * fills or empties it, the button presents the PIN entry screen, and that screen reports back
 * through the delegate call. A finished entry goes to the voicemail client while a time-out runs
 * beside it; sending_ and the sends_ counter decide which of the two may still act. A failed send
 * returns to state 1 with the entry screen left up, while success dismisses that screen and then
 * moves to state 3.
 */
#include "apps/Dralven/voicemail/PHVoicemailSetupViewController.h"

#include <cstdio>

#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "apps/Dralven/voicemail/message/VMErrorTexts.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"

namespace dralven {

namespace ui = platform::ui;
namespace cui = platform::contactsui;

namespace {

void setupSay(const std::string& line) {
  std::printf("setup: %s\n", line.c_str());
  std::fflush(stdout);
}

std::string text(const char* key) { return DVLocalizedString(key, "Voicemail", ""); }

}  // namespace

PHVoicemailSetupViewController::PHVoicemailSetupViewController(std::shared_ptr<platform::telephony::VMVoicemailClient> center,
                                                               std::shared_ptr<vm::VMVoicemailManager> manager)
    : VMViewController(std::move(manager)), center_(std::move(center)) {
  setTitle(DVLocalizedString("TAPELORE_NAVIGATION_ITEM_TITLE_SETUP", "Tapelore", ""));
  commonInit();
}

void PHVoicemailSetupViewController::viewDidLoad() {
  VMViewController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  setState(1);
  setupSay("the mailbox needs setting up");
}

void PHVoicemailSetupViewController::setState(int state) {
  if (state == state_) return;
  // Stored before the placeholder and onFinished are touched, so a call with the same number made
  // from inside onFinished returns at the check above.
  state_ = state;
  if (state < 1 || state > 3) return;
  auto& placeholder = *contentUnavailableView();
  if (state == 1) {
    // The button's action holds a weak reference, so a tap that comes after the controller is gone
    // does nothing.
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    placeholder.setButtonAction([weak] {
      if (auto self = std::dynamic_pointer_cast<PHVoicemailSetupViewController>(weak.lock())) self->contentUnavailableViewButtonAction();
    });
    placeholder.setButtonTitle(text("SETUP_NOW"));
    placeholder.button()->setAccessibilityIdentifier("setup.now");
    placeholder.setMessage(text("SETUP_TITLE"));
    setContentUnavailable(true, false);
    return;
  }
  placeholder.setButtonAction({});
  placeholder.setButtonTitle("");
  placeholder.setMessage(state == 2 ? text("SETUP_PENDING_TITLE") : "");
  if (state == 3 && onFinished) onFinished();
}

void PHVoicemailSetupViewController::contentUnavailableViewButtonAction() {
  if (presentedViewController()) return;
  auto pin = cui::TPSetPINViewController::initForNewPIN(kMinimumPasswordLength, kMaximumPasswordLength, true);
  pin->delegate = std::dynamic_pointer_cast<PHVoicemailSetupViewController>(shared_from_this());
  pin->setConfirmPINPrompt(text("SETUP_PASSCODE_CONFIRM_ENTRY_PROMPT"));
  pin->setNewPINPrompt(text("SETUP_PASSCODE_FIRST_ENTRY_PROMPT"));
  pin->setSavingPrompt(text("SAVING_PASSWORD"));
  // pin_ does not keep the entry screen alive, so passwordFailed has to lock it and may find it
  // gone.
  pin_ = pin;
  auto nav = std::make_shared<ui::UINavigationController>(pin);
  // Presented from the tab's navigation controller when there is one, so it covers the tab.
  if (auto* parent = navigationController()) parent->presentViewController(nav, true);
  else presentViewController(nav, true);
}

void PHVoicemailSetupViewController::setPINViewControllerFinished(cui::TPSetPINViewController&, bool success, const std::string&,
                                                                  const std::string& newPIN) {
  if (!success) {
    setState(1);
    dismissEntry({});
    return;
  }
  // One send at a time: a second finished entry is ignored while sending_ is set.
  if (!center_ || sending_) return;
  setState(2);
  sending_ = true;
  // Each send takes its own number so that a late block can tell it is stale. The first send gets
  // 1; its failure moves sends_ to 2 and a retry gets 3, so the first timer, firing during the
  // retry, compares 1 with 3 and returns although sending_ is true again.
  const std::uint64_t send = ++sends_;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(kPasswordTimeout, [weak, send] {
    auto self = std::dynamic_pointer_cast<PHVoicemailSetupViewController>(weak.lock());
    if (!self || !self->sending_ || self->sends_ != send) return;
    self->passwordFailed(nullptr);
  });
  center_->setMailboxPassword(newPIN, [weak, send](platform::Status status) {
    // The answer moves to the main queue, where the timer's block runs too, so the two cannot
    // interleave: whichever comes first clears sending_ and the other returns.
    platform::dispatch::Queue::main()->async([weak, send, status] {
      auto self = std::dynamic_pointer_cast<PHVoicemailSetupViewController>(weak.lock());
      if (!self || !self->sending_ || self->sends_ != send) return;
      if (!status) return self->passwordFailed(&status.error());
      self->sending_ = false;
      ++self->sends_;
      setupSay("the mailbox password is set");
      std::weak_ptr<ui::UIViewController> weakSelf = self;
      // State 3 is handed over as the follow-up of the dismissal, so that onFinished is not called
      // ahead of it.
      self->dismissEntry([weakSelf] {
        if (auto setup = std::dynamic_pointer_cast<PHVoicemailSetupViewController>(weakSelf.lock())) setup->setState(3);
      });
    });
  });
}

// Shared end of a refusal and a time-out; a null error means no answer came in time. Moving sends_
// on retires whichever block is still due for this send.
void PHVoicemailSetupViewController::passwordFailed(const platform::Error* error) {
  sending_ = false;
  ++sends_;
  setState(1);
  std::string title, message;
  if (error) vm::VMDisplayedErrorTitleMessage(*error, &title, &message);
  // The general texts step in for a time-out and for an error that yields neither title nor
  // message; if either one is filled, both are shown as they are.
  if (title.empty() && message.empty()) {
    title = text("VOICEMAIL_ERROR_TITLE_ERROR");
    message = text("VOICEMAIL_ERROR_MSG_TRY_AGAIN_LATER");
  }
  setupSay("alert: " + title + ": " + message);
  if (auto pin = pin_.lock()) pin->resetWithErrorPrompt(message, title);
}

void PHVoicemailSetupViewController::dismissEntry(std::function<void()> then) {
  pin_.reset();
  ui::UIViewController* presenter = navigationController() && navigationController()->presentedViewController()
                                        ? static_cast<ui::UIViewController*>(navigationController())
                                        : this;
  // With nothing presented there is no dismissal to run the follow-up, so it is called here;
  // otherwise an accepted password would not reach state 3.
  if (!presenter->presentedViewController()) {
    if (then) then();
    return;
  }
  presenter->dismissViewControllerAnimated(true, std::move(then));
}

}  // namespace dralven
