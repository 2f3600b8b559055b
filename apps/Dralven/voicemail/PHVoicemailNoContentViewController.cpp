/*
 * Builds the full-screen placeholder that the voicemail tab shows in place of the inbox.
 */
#include "apps/Dralven/voicemail/PHVoicemailNoContentViewController.h"

#include "apps/Dralven/voicemail/message/DVStringTables.h"

namespace dralven {

namespace ui = platform::ui;

void PHVoicemailNoContentViewController::loadView() {
  // Starts with an empty frame; the resizing mask below ties its size to the superview.
  auto placeholder = std::make_shared<PHContentUnavailableView>(ui::CGRect{}, DVLocalizedString("VOICEMAIL_OUT_OF_ORDER_TITLE", "Voicemail", ""), 1);
  placeholder->setMessage(DVLocalizedString("VOICEMAIL_OUT_OF_ORDER_SUBTITLE", "Voicemail", ""));
  placeholder->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  placeholder->setBackgroundColor(ui::UIColor::whiteColor());
  placeholder->titleLabel()->setAccessibilityIdentifier("voicemail.outoforder");
  // The placeholder is the view itself, which lets contentView() find it by a cast.
  setView(placeholder);
}

}  // namespace dralven
