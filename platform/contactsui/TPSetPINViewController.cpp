/*
 * Builds a PIN entry screen, checks what was typed and hands the result to the delegate through
 * finish(). saving_ ties the steps together: done() sets it after a good entry, it blocks done()
 * and cancel(), and resetWithErrorPrompt() clears it for another try. Nothing here dismisses the
 * screen; after a success or a cancel that is left to others. Prompts are kept as strings, so they
 * can be set before the view is loaded.
 */
#include "platform/contactsui/TPSetPINViewController.h"

#include <algorithm>

#include "platform/ui/Application.h"

namespace platform::contactsui {

// The maximum is raised to the minimum if it is smaller: 6 and 4 accept exactly 6 digits.
TPSetPINViewController::TPSetPINViewController(std::size_t minLength, std::size_t maxLength, bool confirmPIN)
    : minLength_(minLength), maxLength_(std::max(minLength, maxLength)), confirm_(confirmPIN) {}

void TPSetPINViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::whiteColor());
  const double width = root->bounds().size.width;
  auto label = [&](const std::string& text, double y) {
    auto l = std::make_shared<ui::UILabel>();
    l->setText(text);
    l->setTextAlignment(ui::NSTextAlignment::Center);
    l->setTextColor(ui::UIColor::colorWithWhite(0.45));
    l->setNumberOfLines(0);
    l->setFrame({{24, y}, {width - 48, 24}});
    root->addSubview(l);
    return l;
  };
  auto field = [&](const std::string& id, double y) {
    auto f = std::make_shared<ui::UITextField>(ui::CGRect{{24, y}, {width - 48, 40}});
    f->secureTextEntry = true;
    f->keyboardType = ui::UIKeyboardType::NumberPad;
    f->setAccessibilityIdentifier(id);
    root->addSubview(f);
    return f;
  };
  newLabel_ = label(newPrompt_, 120);
  newField_ = field("pin.new", 148);
  confirmLabel_ = label(confirmPrompt_, 200);
  confirmField_ = field("pin.confirm", 228);
  // The confirm label and field are built even when unused and merely hidden, so the other methods
  // can touch them without asking whether confirming is on.
  confirmLabel_->setHidden(!confirm_);
  confirmField_->setHidden(!confirm_);
  statusLabel_ = label("", 284);
  auto button = [&](const std::string& title, const std::string& id, double x) {
    auto b = std::make_shared<ui::UIButton>(ui::UIButtonType::System);
    b->setTitle(title, ui::UIControlStateNormal);
    b->setAccessibilityIdentifier(id);
    b->setFrame({{x, 320}, {120, 44}});
    root->addSubview(b);
    return b;
  };
  // On a screen 320 wide, Cancel covers 30 to 150 and Done 170 to 290, leaving 20 points around
  // the middle.
  cancelButton_ = button("Cancel", "pin.cancel", width / 2 - 130);
  doneButton_ = button("Done", "pin.done", width / 2 + 10);
  doneButton_->addTarget(this, [this](ui::UIControl&) { done(); }, ui::UIControlEventTouchUpInside);
  cancelButton_->addTarget(this, [this](ui::UIControl&) { cancel(); }, ui::UIControlEventTouchUpInside);
  setView(root);
}

// Before loading there is no label yet; loadView picks up the stored text.
void TPSetPINViewController::setNewPINPrompt(std::string prompt) {
  newPrompt_ = std::move(prompt);
  if (newLabel_) newLabel_->setText(newPrompt_);
}

void TPSetPINViewController::setConfirmPINPrompt(std::string prompt) {
  confirmPrompt_ = std::move(prompt);
  if (confirmLabel_) confirmLabel_->setText(confirmPrompt_);
}

const std::string& TPSetPINViewController::statusPrompt() const {
  // A reference is returned, so the empty answer given before loading needs a string that outlives
  // the call.
  static const std::string none;
  return statusLabel_ ? statusLabel_->text() : none;
}

void TPSetPINViewController::done() {
  // The fields exist only once the view is loaded, and they are read without a null check below.
  if (saving_ || !isViewLoaded()) return;
  // This must be a copy: finish() clears the field before it passes the PIN on.
  const std::string pin = newField_->text();
  // Comes before the format check, so "12" against "123" is reported as a mismatch, not as a bad
  // length.
  if (confirm_ && pin != confirmField_->text()) {
    showAlert("Passwords Do Not Match", "Type the same password twice.");
    return;
  }
  // With limits 4 and 6, "1234567" fails on length and "12a4" on its letter. Only ASCII digits
  // pass, so for an accepted entry the byte count is the digit count.
  if (pin.size() < minLength_ || pin.size() > maxLength_ || pin.find_first_not_of("0123456789") != std::string::npos) {
    showAlert("Invalid Password", "A password is " + std::to_string(minLength_) + " to " + std::to_string(maxLength_) + " digits.");
    return;
  }
  // Set before the delegate is called: if the delegate calls resetWithErrorPrompt() at once, the
  // reset has to come last or the screen would stay locked.
  saving_ = true;
  statusLabel_->setText(savingPrompt_);
  doneButton_->setEnabled(false);
  cancelButton_->setEnabled(false);
  finish(true, pin);
}

void TPSetPINViewController::cancel() {
  if (saving_) return;
  finish(false, "");
}

void TPSetPINViewController::finish(bool success, const std::string& pin) {
  // Handed on, the PIN leaves the screen: a retry types it again.
  if (newField_) newField_->setText("");
  if (confirmField_) confirmField_->setText("");
  // The old PIN is passed as empty, since this screen does not ask for it.
  if (auto d = delegate.lock()) d->setPINViewControllerFinished(*this, success, "", pin);
}

void TPSetPINViewController::resetWithErrorPrompt(const std::string& prompt, const std::string& title) {
  // Cleared even when the view is not loaded, so the object can take an entry later.
  saving_ = false;
  if (!isViewLoaded()) return;
  newField_->setText("");
  confirmField_->setText("");
  statusLabel_->setText("");
  doneButton_->setEnabled(true);
  cancelButton_->setEnabled(true);
  showAlert(title, prompt);
}

void TPSetPINViewController::showAlert(const std::string& title, const std::string& message) {
  // While something is already presented, a further alert is dropped, not queued.
  if (presentedViewController()) return;
  auto alert = ui::UIAlertController::alertControllerWithTitle(title, message, ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Cancel));
  presentViewController(alert, true);
}

}  // namespace platform::contactsui
