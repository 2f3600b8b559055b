// The entry of a new PIN: digits typed once, or twice when confirming, checked before the
// delegate hears of them, for the screens that set a password of digits (a mailbox's).
//
// Contract (main queue):
// - Done with entries that differ shows the alert "Passwords Do Not Match"; one that is not
//   minLength to maxLength digits, "Invalid Password"; the delegate hears nothing.
// - Done with a good entry shows the saving prompt and tells the delegate, once, success
//   with the new PIN; Done and Cancel do nothing more until resetWithErrorPrompt().
//   Cancel before that tells it no success and no PIN.
// - resetWithErrorPrompt() clears both entries, shows the error as an alert and takes a
//   new entry.
// - The screen never logs, prints or keeps a PIN past the delegate's call: the entries
//   are cleared once it is handed on.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"

namespace platform::contactsui {

class TPSetPINViewController;

class TPSetPINViewControllerDelegate {
 public:
  virtual ~TPSetPINViewControllerDelegate() = default;
  virtual void setPINViewControllerFinished(TPSetPINViewController& controller, bool success, const std::string& oldPIN,
                                            const std::string& newPIN) = 0;
};

class TPSetPINViewController : public ui::UIViewController {
 public:
  TPSetPINViewController(std::size_t minLength, std::size_t maxLength, bool confirmPIN);
  static std::shared_ptr<TPSetPINViewController> initForNewPIN(std::size_t minLength, std::size_t maxLength, bool confirmPIN) {
    return std::make_shared<TPSetPINViewController>(minLength, maxLength, confirmPIN);
  }
  std::string className() const override { return "TPSetPINViewController"; }
  void loadView() override;

  // Held weakly: the screen that asked outlives its entry screen or the answer is dropped.
  std::weak_ptr<TPSetPINViewControllerDelegate> delegate;
  void setNewPINPrompt(std::string prompt);
  void setConfirmPINPrompt(std::string prompt);
  void setSavingPrompt(std::string prompt) { savingPrompt_ = std::move(prompt); }

  void done();
  void cancel();
  void resetWithErrorPrompt(const std::string& prompt, const std::string& title);
  // A good entry was handed on and no answer has reset the screen yet.
  bool isSaving() const { return saving_; }
  const std::string& statusPrompt() const;

 private:
  void showAlert(const std::string& title, const std::string& message);
  void finish(bool success, const std::string& pin);

  std::size_t minLength_, maxLength_;
  bool confirm_;
  std::string newPrompt_, confirmPrompt_, savingPrompt_;
  std::shared_ptr<ui::UILabel> newLabel_, confirmLabel_, statusLabel_;
  std::shared_ptr<ui::UITextField> newField_, confirmField_;
  std::shared_ptr<ui::UIButton> doneButton_, cancelButton_;
  bool saving_ = false;
};

}  // namespace platform::contactsui
