/*
 * Runs a PIN entry sheet: a pane with a prompt and a secure field, a controller that filters
 * typing and notices when the PIN is complete, and a factory that wraps the controller in a set-up
 * controller. Typing passes the filter first, then fieldChanged, which hands a full PIN to the
 * delegate. Entry and Cancel both end in finish, which dismisses the sheet and then tells the
 * delegate. The finished_ flag lets only one of them take effect per appearance.
 */
#include "platform/settings/list/DevicePIN.h"

#include <algorithm>

#include "platform/settings/PSHost.h"
#include "platform/ui/Bars.h"

namespace platform::settings {

DevicePINPane::DevicePINPane() : title_(std::make_shared<ui::UILabel>()), field_(std::make_shared<ui::UITextField>()) {
  title_->setTextAlignment(ui::NSTextAlignment::Center);
  title_->setNumberOfLines(0);
  field_->secureTextEntry = true;
  field_->keyboardType = ui::UIKeyboardType::NumberPad;
  field_->autocorrectionType = ui::UITextAutocorrectionType::No;
  field_->autocapitalizationType = ui::UITextAutocapitalizationType::None;
  field_->textAlignment = ui::NSTextAlignment::Center;
  field_->setAccessibilityIdentifier("DevicePINField");
  addSubview(title_);
  addSubview(field_);
}

void DevicePINPane::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const ui::CGRect b = bounds();
  const double width = std::max(0.0, b.size.width - 40);
  title_->setFrame({20, 100, width, title_->sizeThatFits({width, 0}).height});
  field_->setFrame({20, 160, width, 44});
}

DevicePINController::DevicePINController() = default;

void DevicePINController::setSpecifier(std::shared_ptr<PSSpecifier> specifier) {
  specifier_ = std::move(specifier);
  // A specifier without the mode property means plain entry; a null specifier leaves the mode as
  // it was.
  if (specifier_) mode_ = static_cast<long>(specifier_->property(PSPINModeKey).int64Value(kDevicePINModeEnter));
}

std::shared_ptr<bundle::Bundle> DevicePINController::stringsBundle() const { return PSHostBundle(); }

// Creates the pane on first use and keeps it. The specifier may name a pane class of its own, so
// it must be set before the first call; when the registry yields nothing for that name, the
// standard pane is used.
DevicePINPane& DevicePINController::pane() {
  if (!pane_) {
    if (specifier_ && !specifier_->editPaneClass().empty()) {
      pane_ = bundle::ClassRegistry::shared().create<DevicePINPane>(specifier_->editPaneClass());
    }
    if (!pane_) pane_ = std::make_shared<DevicePINPane>();
  }
  return *pane_;
}

void DevicePINController::loadView() {
  DevicePINPane& view = pane();
  view.field().setDelegate(std::dynamic_pointer_cast<ui::UITextFieldDelegate>(shared_from_this()));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  view.field().addTarget(
      this,
      [weak](ui::UIControl&) {
        // The controller owns the pane and so the field, which is why the field's action holds the
        // controller only weakly.
        if (auto self = std::dynamic_pointer_cast<DevicePINController>(weak.lock())) self->fieldChanged();
      },
      ui::UIControlEventEditingChanged);
  auto bundle = stringsBundle();
  std::string prompt = bundle ? bundle->localizedString("ENTER_PASSCODE", "Enter Passcode", stringsTable())
                              : std::string("Enter Passcode");
  view.titleLabel().setText(prompt);
  setTitle(prompt);
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      ui::UIBarButtonSystemItem::Cancel, [weak](ui::UIBarButtonItem&) {
        if (auto self = std::dynamic_pointer_cast<DevicePINController>(weak.lock())) self->cancel();
      }));
  setView(pane_);
}

void DevicePINController::viewWillAppear(bool) {
  // Clearing the flag and the field lets the same controller be shown again and start afresh.
  finished_ = false;
  pane().field().setText("");
  pane().field().becomeFirstResponder();
}

bool DevicePINController::textFieldShouldChangeCharactersInRange(ui::UITextField& field, ui::NSRange range,
                                                                 const std::string& replacement) {
  if (finished_) return false;
  // An empty replacement, as in a deletion, passes this test.
  if (!std::all_of(replacement.begin(), replacement.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // Works out the length after the edit. With a pinLength() of 4 and "123" in the field, replacing
  // one character by "45" gives 3 - 1 + 2 = 4 and is allowed, while "456" gives 5 and is refused.
  // The min keeps the unsigned subtraction from wrapping when the range is longer than the text.
  // Counting bytes in the replacement is right because only ASCII digits get this far.
  const std::size_t length = ui::utf16Length(field.text()) - std::min(range.length, ui::utf16Length(field.text()));
  return length + replacement.size() <= pinLength();
}

void DevicePINController::fieldChanged() {
  ui::UITextField& field = pane().field();
  if (finished_ || field.text().size() < pinLength()) return;
  std::string pin = field.text();
  field.setText("");
  // Set before the delegate is called, so a cancel from inside that call does nothing.
  finished_ = true;
  if (auto delegate = delegate_.lock()) delegate->didAcceptEnteredPIN(*this, pin);
  // Comes after the delegate call, which still needs the digits in this string.
  std::fill(pin.begin(), pin.end(), '\0');
  finish();
}

// Ends without didAcceptEnteredPIN, so the delegate hears only of the dismissal; after a PIN has
// been accepted it does nothing.
void DevicePINController::cancel() {
  if (finished_) return;
  finished_ = true;
  pane().field().setText("");
  finish();
}

void DevicePINController::finish() {
  // Keep this controller alive while the sheet goes away and the delegate is told.
  auto self = std::dynamic_pointer_cast<DevicePINController>(shared_from_this());
  auto tell = [self] {
    if (auto delegate = self->delegate_.lock()) delegate->devicePINControllerDidDismissPINPane(*self);
  };
  // Inside a navigation controller it is that controller which was presented, so it is the one to
  // dismiss; otherwise the page itself is.
  ui::UIViewController* sheet = navigationController();
  if (!sheet) sheet = this;
  if (sheet->presentingViewController()) {
    sheet->dismissViewControllerAnimated(true, tell);
  } else {
    // When nothing was presented there is no dismissal to wait for, yet the delegate is still
    // told.
    tell();
  }
}

// The specifier can name a controller class under PSSetupCustomClassKey. A null specifier, a value
// that is not a string or a name the registry cannot create leads to the standard controller.
std::shared_ptr<DevicePINSetupController> PSMakePINSheet(const std::shared_ptr<PSSpecifier>& specifier,
                                                         std::weak_ptr<DevicePINControllerDelegate> delegate) {
  std::shared_ptr<DevicePINController> controller;
  if (specifier) {
    if (const std::string* name = specifier->property(PSSetupCustomClassKey).asString()) {
      controller = bundle::ClassRegistry::shared().create<DevicePINController>(*name);
    }
  }
  if (!controller) controller = std::make_shared<DevicePINController>();
  // Done before the sheet is built around the controller, so its mode and any custom pane class
  // are known before its view can load.
  controller->setSpecifier(specifier);
  controller->setDelegate(std::move(delegate));
  auto sheet = std::make_shared<DevicePINSetupController>(controller);
  sheet->setSpecifier(specifier);
  return sheet;
}

}  // namespace platform::settings
