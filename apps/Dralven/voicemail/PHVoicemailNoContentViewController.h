// The voicemail tab's out-of-order screen: the line has visual voicemail but its mailbox
// is not subscribed to it (cubrand says so), so there is nothing to list. It says so over
// the whole screen.
//
// Contract:
// - The view is the content-unavailable placeholder (style 1) filling the screen, titled
//   "VOICEMAIL_OUT_OF_ORDER_TITLE" with the message "VOICEMAIL_OUT_OF_ORDER_SUBTITLE"
//   (table "Voicemail"), on white; it follows its superview's width and height.
#pragma once

#include <memory>

#include "apps/Dralven/common/PHViewController.h"
#include "platform/ui/Controllers.h"

namespace dralven {

class PHVoicemailNoContentViewController : public platform::ui::UIViewController {
 public:
  std::string className() const override { return "PHVoicemailNoContentViewController"; }
  void loadView() override;
  // The placeholder the view is.
  std::shared_ptr<PHContentUnavailableView> contentView() const { return std::dynamic_pointer_cast<PHContentUnavailableView>(viewIfLoaded()); }
};

}  // namespace dralven
