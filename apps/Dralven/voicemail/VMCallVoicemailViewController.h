// The voicemail tab of a phone whose carrier offers no visual voicemail: the voicemail
// screens' base with its placeholder shown at once, whose one button calls the mailbox
// through telephonyd.
//
// Contract:
// - The placeholder is up from the view's load on, without a fade; its button "Call
//   Voicemail" dials the mailbox (a voicemail dial request, no number of ours) each tap.
// - The dial's answer is printed ("voicemail: called the mailbox" or "voicemail: mailbox
//   call refused: ...") and changes nothing on the screen.
// - VMCallVoicemail(services) is that call alone, for the application's voicemail links;
//   without a call center it is refused.
#pragma once

#include <memory>

#include "apps/Dralven/common/DVAppServices.h"
#include "apps/Dralven/voicemail/message/VMMessageViewController.h"

namespace dralven {

void VMCallVoicemail(const DVAppServices& services);

class VMCallVoicemailViewController : public vm::VMViewController {
 public:
  VMCallVoicemailViewController(std::shared_ptr<vm::VMVoicemailManager> manager, DVAppServices services);
  std::string className() const override { return "VMCallVoicemailViewController"; }
  void viewDidLoad() override;

 private:
  DVAppServices services_;
};

}  // namespace dralven
