/*
 * Builds the prompt for a passcode action as a navigation controller wrapped around one page,
 * which holds a title, a centred text and a Cancel button. The action number becomes part of the
 * text keys, read when the page's view loads, and the label made then is placed again at each
 * layout pass. The delegate is given to the navigation controller, which passes it on to the page,
 * and Cancel does no more than report to it.
 */
#include "bundles/settings-panes/Keltara/PUSRemotePasscodeViewController.h"

#include <algorithm>

#include "bundles/settings-panes/Keltara/PUSTexts.h"
#include "platform/settings/companion/BPSCompanionPages.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Geometry.h"

namespace keltara {

namespace ui = platform::ui;

const char* PUSRemotePasscodeKeyPart(std::int64_t action) {
  switch (action) {
    case 1: return "CREATE";
    case 2: return "CHANGE";
    case 3: return "REMOVE";
    case 4: return "ENABLE_UNLOCK";
    case 5: return "DISABLE_WRIST_DETECT";
    case 6: return "ENABLE_WRIST_DETECT";
    default: return "";
  }
}

PUSRemotePasscodeInstructionViewController::PUSRemotePasscodeInstructionViewController(std::int64_t action)
    : action_(action) {
  // The button belongs to this page's navigation item, so it never outlives the page.
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      ui::UIBarButtonSystemItem::Cancel, [this](ui::UIBarButtonItem&) { cancel(); }));
}

void PUSRemotePasscodeInstructionViewController::viewDidLoad() {
  // Action 1 reads REMOTE_PASSCODE_CREATE_TITLE and REMOTE_PASSCODE_CREATE_TEXT. An action without
  // a key part leaves two underscores in a row, as in REMOTE_PASSCODE__TITLE.
  const std::string part = PUSRemotePasscodeKeyPart(action_);
  setTitle(PUSText("REMOTE_PASSCODE_" + part + "_TITLE"));
  view()->setBackgroundColor(platform::settings::BPSBackgroundColor());
  label_ = std::make_shared<ui::UILabel>(ui::CGRect{});
  label_->setText(PUSText("REMOTE_PASSCODE_" + part + "_TEXT"));
  label_->setTextColor(platform::settings::BPSTextColor());
  label_->setFont(ui::UIFont::systemFontOfSize(15));
  label_->setNumberOfLines(0);
  label_->setTextAlignment(ui::NSTextAlignment::Center);
  view()->addSubview(label_);
}

void PUSRemotePasscodeInstructionViewController::viewWillLayoutSubviews() {
  if (!label_) return;
  const ui::CGRect bounds = view()->bounds();
  const double width = bounds.size.width, height = bounds.size.height;
  // The text keeps 40 points free on each side, and the lower bound of 0 avoids a negative size
  // while the view is still smaller than 80.
  const ui::CGSize fits = label_->sizeThatFits(ui::CGSize{std::max(0.0, width - 80), std::max(0.0, height - 80)});
  const double w = std::min(fits.width, std::max(0.0, width - 80));
  double bar = 0;
  if (auto* navigation = navigationController()) bar = navigation->navigationBar().frame().size.height;
  // Centred, then raised by the bar's height: in a 320 by 480 view with a 200 by 100 text and a
  // bar of 44, the origin is (60, 146).
  const ui::CGRect frame{(width - w) / 2, (height - fits.height) / 2 - bar, w, fits.height};
  label_->setFrame(ui::CGRectIntegralAtScale(frame, ui::UIScreen::mainScreen().scale()));
}

void PUSRemotePasscodeInstructionViewController::cancel() {
  // The delegate receives the page itself, not the navigation controller around it.
  if (auto delegate = delegate_.lock()) delegate->remotePasscodeViewControllerDidCancel(*this);
}

PUSRemotePasscodeViewController::PUSRemotePasscodeViewController(std::int64_t action)
    : PUSRemotePasscodeViewController(std::make_shared<PUSRemotePasscodeInstructionViewController>(action)) {}

PUSRemotePasscodeViewController::PUSRemotePasscodeViewController(
    std::shared_ptr<PUSRemotePasscodeInstructionViewController> page)
    : ui::UINavigationController(page), page_(std::move(page)) {
  platform::settings::BPSApplyStyleToNavBar(navigationBar());
}

void PUSRemotePasscodeViewController::setPasscodeDelegate(std::weak_ptr<PUSRemotePasscodeViewControllerDelegate> delegate) {
  delegate_ = delegate;
  page_->setDelegate(std::move(delegate));
}

}  // namespace keltara
