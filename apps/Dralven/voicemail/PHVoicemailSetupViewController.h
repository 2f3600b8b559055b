// The set-up screen of a mailbox that needs setting up, on the voicemail screens' base: its
// placeholder asks to set up, the PIN entry screen takes a password typed twice, which goes
// to the carrier's server through cubrand, then the greeting screen follows.
//
// Contract:
// - States: 1 asks (the placeholder's message and its "Set Up Now" button, shown at once
//   when the view loads); 2 waits for the server (the button gone); 3 done (placeholder
//   emptied, onFinished called). Setting the state it is in does nothing.
// - The button presents the PIN entry screen (4 to 15 digits, typed twice) in a navigation
//   controller. A cancelled entry is dismissed and the screen asks again.
// - The password is sent once per entry; it is never logged, printed or kept. A refusal
//   shows the store's texts for its error on the entry screen ("Voicemail Error", "Try
//   again later." when it has none), as does no answer within kPasswordTimeout; the screen
//   asks again and the entry screen takes a new password. An answer after the time-out,
//   or for an earlier entry, is dropped.
// - An accepted password dismisses the entry screen, then state 3.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "apps/Dralven/voicemail/message/VMMessageViewController.h"
#include "platform/contactsui/TPSetPINViewController.h"
#include "platform/telephony/VMVoicemailClient.h"

namespace dralven {

class PHVoicemailSetupViewController : public vm::VMViewController, public platform::contactsui::TPSetPINViewControllerDelegate {
 public:
  static constexpr double kPasswordTimeout = 120;
  static constexpr std::size_t kMinimumPasswordLength = 4, kMaximumPasswordLength = 15;
  // The password goes through `center`; `manager` is the voicemail store's (it plays nothing
  // here).
  explicit PHVoicemailSetupViewController(std::shared_ptr<platform::telephony::VMVoicemailClient> center,
                                          std::shared_ptr<vm::VMVoicemailManager> manager = nullptr);
  std::string className() const override { return "PHVoicemailSetupViewController"; }
  void viewDidLoad() override;

  int state() const { return state_; }
  void setState(int state);
  // The placeholder's button: the PIN entry screen.
  void contentUnavailableViewButtonAction();
  void setPINViewControllerFinished(platform::contactsui::TPSetPINViewController& controller, bool success,
                                    const std::string& oldPIN, const std::string& newPIN) override;
  // The PIN entry screen while it is up.
  std::shared_ptr<platform::contactsui::TPSetPINViewController> pinViewController() const { return pin_.lock(); }
  bool isSending() const { return sending_; }
  std::function<void()> onFinished;

 private:
  void passwordFailed(const platform::Error* error);
  // Takes the PIN entry screen away, then `then` (at once when it is not up).
  void dismissEntry(std::function<void()> then);
  std::shared_ptr<platform::telephony::VMVoicemailClient> center_;
  std::weak_ptr<platform::contactsui::TPSetPINViewController> pin_;
  int state_ = 0;
  bool sending_ = false;
  std::uint64_t sends_ = 0;
};

}  // namespace dralven
