/*
 * Wraps the display view with gestures, a copy and paste menu and the handling of size
 * transitions. A swipe goes straight to the delegate, while a long press or double tap opens the
 * menu, whose items call the delegate's copy and paste. Showing the menu also highlights the
 * value, and the notice that the menu was hidden removes both highlight and callout. The
 * controller keeps no number of its own: values are handed to the view, and pasted text is cleaned
 * before it goes out.
 */
#include "apps/calculator/interface/DisplayViewController.h"

#include <algorithm>

#include "apps/calculator/interface/Constants.h"
#include "apps/calculator/interface/NumberFormatter.h"
#include "apps/calculator/interface/PasteCleaner.h"
#include "platform/ui/Extras.h"
#include "platform/ui/Application.h"
#include "platform/ui/UIMenuController.h"

namespace calculator {

using platform::ui::CGRect;
using platform::ui::NSNotificationCenter;

DisplayViewController::DisplayViewController() : maximumResultDigits_(kDefaultMaximumResultDigits) {}

DisplayViewController::~DisplayViewController() {
  // Both observations end with the controller.
  if (menuObserver_) NSNotificationCenter::defaultCenter().removeObserver(menuObserver_);
  // A token of zero means loadView never ran and there is nothing to remove.
  if (sizeObserver_) NSNotificationCenter::defaultCenter().removeObserver(sizeObserver_);
}

// Creates the view on first use, so the digit limit, the mode label and the operand can be set
// before loadView runs; loadView then adopts this same view.
const std::shared_ptr<DisplayView>& DisplayViewController::displayView() const {
  if (!displayView_) displayView_ = std::make_shared<DisplayView>(CGRect{});
  return displayView_;
}

void DisplayViewController::setMaximumResultDigits(std::int64_t digits) {
  maximumResultDigits_ = digits;
  displayView()->setMaximumResultDigits(digits);
}

void DisplayViewController::loadView() {
  setView(displayView());
  displayView()->setBackgroundColor(platform::ui::UIColor::blackColor());
  // The gesture blocks are stored under the view, which this controller owns, so a strong
  // reference would form a cycle and neither would be freed.
  std::weak_ptr<DisplayViewController> weak = std::static_pointer_cast<DisplayViewController>(shared_from_this());
  auto swipe = std::make_shared<platform::ui::UISwipeGestureRecognizer>([weak](platform::ui::UIGestureRecognizer& g) {
    auto self = weak.lock();
    if (self && g.state() == platform::ui::UIGestureRecognizerState::Ended && self->displayViewDelegate)
      self->displayViewDelegate->displayViewSwiped();
  });
  // The directions are bits of a mask, so a swipe to the left and one to the right have the same
  // effect.
  swipe->direction = static_cast<platform::ui::UISwipeGestureRecognizerDirection>(
      static_cast<unsigned>(platform::ui::UISwipeGestureRecognizerDirection::Right) |
      static_cast<unsigned>(platform::ui::UISwipeGestureRecognizerDirection::Left));
  displayView()->addGestureRecognizer(swipe);
  auto longPress = std::make_shared<platform::ui::UILongPressGestureRecognizer>([weak](platform::ui::UIGestureRecognizer& g) {
    auto self = weak.lock();
    // Reacts at Began, so the menu appears while the finger is still down, after 0.2 seconds and
    // with at most 10 points of movement.
    if (self && g.state() == platform::ui::UIGestureRecognizerState::Began) self->showCalloutBar();
  });
  longPress->minimumPressDuration = 0.2;
  longPress->allowableMovement = 10;
  displayView()->addGestureRecognizer(longPress);
  auto doubleTap = std::make_shared<platform::ui::UITapGestureRecognizer>([weak](platform::ui::UIGestureRecognizer& g) {
    auto self = weak.lock();
    if (self && g.state() == platform::ui::UIGestureRecognizerState::Ended) self->showCalloutBar();
  });
  doubleTap->numberOfTapsRequired = 2;
  displayView()->addGestureRecognizer(doubleTap);
  auto& center = NSNotificationCenter::defaultCenter();
  menuObserver_ = center.addObserverForName(UIMenuControllerDidHideMenuNotification, nullptr, [weak](const auto&) {
    if (auto self = weak.lock()) self->menuDidHide();
  });
  sizeObserver_ = center.addObserverForName(platform::ui::UIContentSizeCategoryDidChangeNotification, nullptr,
                                            [weak](const auto&) {
                                              if (auto self = weak.lock()) self->preferredTextSizeDidChange();
                                            });
}

void DisplayViewController::didMoveToParentViewController(platform::ui::UIViewController* parent) {
  UIViewController::didMoveToParentViewController(parent);
  // Removal from a parent passes null, and the style then stays as it was.
  if (!parent) return;
  const CGRect f = parent->view()->frame();
  // The parent's frame decides, because the display itself is usually a strip wider than it is
  // tall; a square parent gets the large style.
  displayView()->setStyle(f.height() < f.width() ? CalculationViewStyle::Compact : CalculationViewStyle::Large);
}

// Takes the snapshot at once, while the old size still holds, and leaves the new style and frame
// to the animation. The blocks hold the view strongly, so it lasts until the snapshot is removed.
void DisplayViewController::viewWillTransitionToSize(platform::ui::CGSize size,
                                                     platform::ui::UIViewControllerTransitionCoordinator& coordinator) {
  UIViewController::viewWillTransitionToSize(size, coordinator);
  auto view = displayView();
  view->prepareForSizeTransition();
  const auto* parent = parentViewController();
  coordinator.animateAlongsideTransition(
      [view, size, parent](auto&) {
        // The container takes the size of the window the transition goes to.
        platform::ui::CGSize container = size;
        // The size passed in is only the display's share. A portrait strip of 375 by 200 would
        // look like landscape, so the window's bounds are used when there is a window.
        if (parent && parent->viewIfLoaded() && parent->viewIfLoaded()->window())
          container = parent->viewIfLoaded()->window()->bounds().size;
        // The style sets the font, and animateTransitionToSize measures with that font, so this
        // comes first.
        view->setStyle(container.height < container.width ? CalculationViewStyle::Compact : CalculationViewStyle::Large);
        view->animateTransitionToSize(size);
      },
      [view](auto&) { view->completeSizeTransition(); });
}

bool DisplayViewController::becomeFirstResponder() {
  setHighlighted(true);
  return UIViewController::becomeFirstResponder();
}

// Puts a rounded grey panel behind the digits, or takes it away. A second call with true keeps the
// existing panel and its frame. In the large style, digits at x 239 and 120 wide get a panel at x
// 225, 148 wide.
void DisplayViewController::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  if (!highlighted) {
    if (overlay_) overlay_->removeFromSuperview();
    overlay_.reset();
    return;
  }
  if (overlay_) return;
  CGRect r = displayView()->effectiveValueFrame();
  const bool compact = displayView()->style() == CalculationViewStyle::Compact;
  const double widen = compact ? 10 : 14;
  r = {r.minX() - widen, r.minY(), r.width() + 2 * widen, r.height()};
  overlay_ = std::make_shared<platform::ui::UIView>(r);
  overlay_->layer().cornerRadius = compact ? 9 : 13;
  overlay_->layer().masksToBounds = true;
  overlay_->setBackgroundColor(platform::ui::UIColor::colorWithWhite(0.13));
  overlay_->setAccessibilityIdentifier("display.highlight");
  overlay_->setUserInteractionEnabled(false);
  // Index 0 places the panel beneath the labels, so it does not cover the digits.
  displayView()->insertSubviewAtIndex(overlay_, 0);
}

// True only when the pasteboard holds text that still has something left after cleaning.
bool DisplayViewController::canPerformPaste() const {
  auto v = formattedPasteboardValue();
  return v && !v->empty();
}

// Highlights the value, hands the actions to the shared menu controller and draws a callout that
// shows their titles above the digits. The callout itself takes no touches. Paste is listed only
// when there is something usable to paste.
void DisplayViewController::showCalloutBar() {
  (void)becomeFirstResponder();
  std::weak_ptr<DisplayViewController> weak = std::static_pointer_cast<DisplayViewController>(shared_from_this());
  std::vector<platform::ui::UIMenuController::Item> items;
  items.push_back({"Copy", [weak] {
                     if (auto self = weak.lock()) self->copy();
                   }});
  if (canPerformPaste())
    items.push_back({"Paste", [weak] {
                       if (auto self = weak.lock()) self->paste();
                     }});
  std::string titles;
  for (const auto& item : items) titles += (titles.empty() ? "" : "   |   ") + item.title;
  platform::ui::UIMenuController::sharedMenuController().showMenu(std::move(items), displayView().get());
  // The menu can be opened again while a callout is showing, so the earlier one is removed first.
  if (callout_) callout_->removeFromSuperview();
  auto label = std::make_shared<platform::ui::UILabel>();
  label->setText(titles);
  label->setTextColor(platform::ui::UIColor::whiteColor());
  label->setFont(platform::ui::UIFont::systemFontOfSize(15));
  label->setTextAlignment(platform::ui::NSTextAlignment::Center);
  const auto fit = label->sizeThatFits({1000, 100});
  const CGRect value = displayView()->effectiveValueFrame();
  const double width = fit.width + 28, height = 36;
  // Centres the callout over the digits but keeps it 4 points from the edges. With bounds 375 wide
  // and a callout of 130, digits centred at 349 ask for x 284 and get 241. The inner max keeps the
  // upper limit from falling below 4, as std::clamp requires.
  const double x = std::clamp(value.minX() + value.width() / 2 - width / 2, 4.0, std::max(4.0, displayView()->bounds().width() - width - 4));
  // Sits 4 points above the digits, or at the top edge when there is too little room.
  const double y = std::max(0.0, value.minY() - height - 4);
  callout_ = std::make_shared<platform::ui::UIView>(CGRect{x, y, width, height});
  callout_->setBackgroundColor(platform::ui::UIColor::colorWithWhite(0.25));
  callout_->layer().cornerRadius = 8;
  callout_->layer().masksToBounds = true;
  callout_->setUserInteractionEnabled(false);
  callout_->setAccessibilityIdentifier("display.menu");
  label->setFrame({0, 0, width, height});
  callout_->addSubview(label);
  displayView()->addSubview(callout_);
}

void DisplayViewController::menuDidHide() {
  setHighlighted(false);
  if (callout_) callout_->removeFromSuperview();
  callout_.reset();
}

void DisplayViewController::copy() {
  if (displayViewDelegate) displayViewDelegate->displayViewCopy();
}

// Reads the pasteboard again instead of keeping what the menu saw, so the delegate must accept a
// missing value if the contents changed in between.
void DisplayViewController::paste() {
  if (displayViewDelegate) displayViewDelegate->displayViewPaste(formattedPasteboardValue());
}

// Gives nothing when the pasteboard has no text; otherwise the cleaner's result for the current
// locale, which may itself be missing or empty.
std::optional<std::string> DisplayViewController::formattedPasteboardValue() const {
  auto text = platform::ui::UIPasteboard::generalPasteboard().string();
  if (!text) return std::nullopt;
  return cleanPastedNumber(*text, currentLocaleIdentifier());
}

}  // namespace calculator
