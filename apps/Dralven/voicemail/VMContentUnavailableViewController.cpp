/*
 * Builds a white screen filled by one placeholder view, which is created on first request and then
 * reused, whether the request comes from loadView or from a caller.
 */
#include "apps/Dralven/voicemail/VMContentUnavailableViewController.h"

#include "platform/ui/CarScreen.h"
#include "platform/ui/Layout.h"

namespace dralven {

namespace ui = platform::ui;

const std::shared_ptr<PHContentUnavailableView>& VMContentUnavailableViewController::contentUnavailableView() {
  // Title and style are read just this once, so a title has to be set before the first call, which
  // loadView makes at the latest.
  if (!contentView_) contentView_ = std::make_shared<PHContentUnavailableView>(ui::CGRect{}, title_, static_cast<long>(style_));
  return contentView_;
}

void VMContentUnavailableViewController::loadView() {
  ui::UIViewController::loadView();
  auto& content = contentUnavailableView();
  // Left on, the view's empty starting frame would become constraints of its own and conflict with
  // the four below.
  content->setTranslatesAutoresizingMaskIntoConstraints(false);
  const auto& root = view();
  root->setBackgroundColor(ui::UIColor::whiteColor());
  // Added before the constraints are activated, since they need both views in one hierarchy.
  root->addSubview(content);
  ui::NSLayoutConstraint::activateConstraints({
      content->topAnchor().constraintEqualToAnchor(root->topAnchor()),
      content->bottomAnchor().constraintEqualToAnchor(root->bottomAnchor()),
      content->leadingAnchor().constraintEqualToAnchor(root->leadingAnchor()),
      content->trailingAnchor().constraintEqualToAnchor(root->trailingAnchor()),
  });
}

void VMContentUnavailableViewController::registerClass() {
  // The factory passes no arguments, so a controller made by name has the default style. This must
  // run before anyone asks for the class by name.
  ui::registerViewControllerClass(kVMContentUnavailableViewControllerClass, [] { return std::make_shared<VMContentUnavailableViewController>(); });
}

}  // namespace dralven
