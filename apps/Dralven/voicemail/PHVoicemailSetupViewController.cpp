#include "apps/Dralven/voicemail/PHVoicemailSetupViewController.h"

#include <cstdio>

#include "apps/Dralven/app/PHPreferences.h"
#include "apps/Dralven/voicemail/message/VMErrorTexts.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/UILabel.h"

namespace dralven {

namespace ui = platform::ui;

namespace {
void say(const std::string& line) {
  std::printf("setup: %s\n", line.c_str());
  std::fflush(stdout);
}
}  // namespace

PHVoicemailSetupViewController::PHVoicemailSetupViewController(std::shared_ptr<platform::telephony::VMVoicemailClient> center)
    : center_(std::move(center)) {
  setTitle("Voicemail");
}

void PHVoicemailSetupViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::whiteColor());
  const double width = root->bounds().size.width;
  auto title = std::make_shared<ui::UILabel>();
  title->setText("Set Up Voicemail");
  title->setFont(ui::UIFont::systemFontOfSize(22, ui::UIFontWeight::Semibold));
  title->setTextAlignment(ui::NSTextAlignment::Center);
  title->setFrame({{0, 110}, {width, 30}});
  auto message = std::make_shared<ui::UILabel>();
  message->setText("Choose a password for your mailbox, then record a greeting.");
  message->setTextAlignment(ui::NSTextAlignment::Center);
  message->setTextColor(ui::UIColor::colorWithWhite(0.45));
  message->setNumberOfLines(0);
  message->setFrame({{24, 146}, {width - 48, 44}});
  auto field = [&](const std::string& placeholder, const std::string& id, double y) {
    auto f = std::make_shared<ui::UITextField>(ui::CGRect{{24, y}, {width - 48, 40}});
    f->placeholder = placeholder;
    f->secureTextEntry = true;
    f->keyboardType = ui::UIKeyboardType::NumberPad;
    f->setAccessibilityIdentifier(id);
    return f;
  };
  password_ = field("Password", "setup.password", 206);
  confirm_ = field("Confirm", "setup.confirm", 254);
  doneButton_ = std::make_shared<ui::UIButton>(ui::UIButtonType::System);
  doneButton_->setTitle("Done", ui::UIControlStateNormal);
  doneButton_->setAccessibilityIdentifier("setup.done");
  doneButton_->setFrame({{width / 2 - 60, 310}, {120, 44}});
  doneButton_->addTarget(this, [this](ui::UIControl&) { done(); }, ui::UIControlEventTouchUpInside);
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{title, message, password_, confirm_, doneButton_}) root->addSubview(v);
  setView(root);
  say("the mailbox needs setting up");
}

void PHVoicemailSetupViewController::done() {
  if (sending_ || !isViewLoaded()) return;
  const std::string password = password_->text();
  if (password != confirm_->text()) {
    showAlert("Passwords Do Not Match", "Type the same password twice.");
    return;
  }
  if (password.size() < 4 || password.size() > 15 || password.find_first_not_of("0123456789") != std::string::npos) {
    showAlert("Invalid Password", "A voicemail password is 4 to 15 digits.");
    return;
  }
  if (!center_) return;
  sending_ = true;
  doneButton_->setEnabled(false);
  const std::uint64_t send = ++sends_;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(kPasswordTimeout, [weak, send] {
    auto self = std::dynamic_pointer_cast<PHVoicemailSetupViewController>(weak.lock());
    if (!self || !self->sending_ || self->sends_ != send) return;
    self->sending_ = false;
    ++self->sends_;
    self->doneButton_->setEnabled(true);
    self->showAlert("Voicemail Error", "The mailbox did not answer. Try again later.");
  });
  center_->setMailboxPassword(password, [weak, send](platform::Status status) {
    platform::dispatch::Queue::main()->async([weak, send, status] {
      auto self = std::dynamic_pointer_cast<PHVoicemailSetupViewController>(weak.lock());
      if (!self || self->sends_ != send) return;
      self->sending_ = false;
      self->doneButton_->setEnabled(true);
      if (!status) {
        // The store's own texts for its errors; what the service said otherwise.
        std::string title, message;
        vm::VMDisplayedErrorTitleMessage(status.error(), &title, &message);
        if (title.empty() && message.empty()) self->showAlert("Voicemail Error", status.error().localizedDescription());
        else self->showAlert(title, message);
        return;
      }
      say("the mailbox password is set");
      if (self->onFinished) self->onFinished();
    });
  });
}

void PHVoicemailSetupViewController::showAlert(const std::string& title, const std::string& message) {
  say("alert: " + title + ": " + message);
  if (presentedViewController()) return;
  auto alert = ui::UIAlertController::alertControllerWithTitle(title, message, ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Cancel));
  presentViewController(alert, true);
}

}  // namespace dralven
