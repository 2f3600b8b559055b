// The set-up screen of a mailbox that needs setting up: a password typed twice, sent to the
// carrier's server through telephonyd, then the greeting screen.
//
// Contract:
// - Done checks the two entries: the same, and 4 to 15 digits; otherwise an alert says
//   what is wrong and nothing is sent. The password is sent once (Done is off until the
//   answer); it is never logged, printed or kept.
// - A refusal shows "Voicemail Error"; no answer within kPasswordTimeout shows "The
//   mailbox did not answer" and Done may be tried again. An accepted password calls
//   onFinished, which shows the greeting screen and then the inbox.
#pragma once

#include <functional>
#include <memory>

#include "platform/telephony/VMVoicemailClient.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UITextField.h"

namespace dralven {

class PHVoicemailSetupViewController : public platform::ui::UIViewController {
 public:
  static constexpr double kPasswordTimeout = 120;
  explicit PHVoicemailSetupViewController(std::shared_ptr<platform::telephony::VMVoicemailClient> center);
  std::string className() const override { return "PHVoicemailSetupViewController"; }
  void loadView() override;
  void done();
  bool isSending() const { return sending_; }
  std::function<void()> onFinished;

 private:
  void showAlert(const std::string& title, const std::string& message);
  std::shared_ptr<platform::telephony::VMVoicemailClient> center_;
  std::shared_ptr<platform::ui::UITextField> password_, confirm_;
  std::shared_ptr<platform::ui::UIButton> doneButton_;
  bool sending_ = false;
  std::uint64_t sends_ = 0;
};

}  // namespace dralven
