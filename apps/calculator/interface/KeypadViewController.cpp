/*
 * Keeps two keypads in step and moves between them as the view changes shape. Setters pass each
 * change to whichever keypads exist, and loadView makes both and replays the stored delegate,
 * comma and interaction settings. The first layout pass picks a keypad by shape; after that the
 * size transition does the switching, with frames that line the basic keys up with the rightmost
 * columns of the scientific grid.
 */
#include "apps/calculator/interface/KeypadViewController.h"

#include <algorithm>

#include "apps/calculator/interface/Geometry.h"

namespace calculator {

using platform::ui::CGRect;
using platform::ui::CGSize;
using platform::ui::UIView;

KeypadViewController::KeypadViewController() = default;

void KeypadViewController::setKeypadDelegate(CalculatorKeypadViewDelegate* d) {
  delegate_ = d;
  if (basic_) basic_->delegate = d;
  if (scientific_) scientific_->delegate = d;
}

void KeypadViewController::setUsingCommaForDecimal(bool comma) {
  usingComma_ = comma;
  setShowingAlternate(comma, CalculatorButton::Decimal);
}

void KeypadViewController::setKeypadInteractionEnabled(bool enabled) {
  interaction_ = enabled;
  if (basic_) basic_->setUserInteractionEnabled(enabled);
  if (scientific_) scientific_->setUserInteractionEnabled(enabled);
}

// Both keypads are told, so the hidden one already agrees when a transition brings it in.
void KeypadViewController::setShowingActive(bool active, CalculatorButton button) {
  if (basic_) basic_->setShowingActive(active, button);
  if (scientific_) scientific_->setShowingActive(active, button);
}

void KeypadViewController::setShowingAlternate(bool showing, CalculatorButton button) {
  if (basic_) basic_->setShowingAlternate(showing, button);
  if (scientific_) scientific_->setShowingAlternate(showing, button);
}

void KeypadViewController::loadView() {
  UIViewController::loadView();
  view()->setBackgroundColor(platform::ui::UIColor::blackColor());
  basic_ = std::make_shared<CalculatorKeypadView>(CGRect{}, CalculatorKeypadType::Basic);
  scientific_ = std::make_shared<CalculatorKeypadView>(CGRect{}, CalculatorKeypadType::Scientific);
  basic_->delegate = delegate_;
  scientific_->delegate = delegate_;
  // The basic keypad goes in whatever the shape; the first layout pass swaps it out if the view is
  // wider than tall.
  view()->addSubview(basic_);
  // Their frames are this controller's alone: no autoresizing moves them.
  basic_->setAutoresizingMask(platform::ui::UIViewAutoresizingNone);
  scientific_->setAutoresizingMask(platform::ui::UIViewAutoresizingNone);
  // What was set before the keypads existed reaches them now.
  if (usingComma_) setShowingAlternate(true, CalculatorButton::Decimal);
  if (!interaction_) setKeypadInteractionEnabled(false);
}

void KeypadViewController::viewWillLayoutSubviews() {
  UIViewController::viewWillLayoutSubviews();
  const CGRect b = view()->bounds();
  if (initialLayout_) {
    // A square view counts as portrait, the same test as in viewWillTransitionToSize.
    if (b.height() < b.width()) {
      showingScientific_ = true;
      view()->addSubview(scientific_);
      basic_->removeFromSuperview();
    }
    initialLayout_ = false;
  }
  // activeKeypad() must be read after the check above, which may just have changed it. The frame
  // comes before the keys because they are placed from the view's size.
  activeKeypad()->setFrame({0, 0, b.width(), b.height()});
  activeKeypad()->createButtonsIfNecessary();
}

CGSize KeypadViewController::keypadSizeForAvailableSize(CGSize available, const CalculatorKeypadView* keypad) const {
  const CalculatorKeypadView* k = keypad ? keypad : activeKeypad();
  const double columns = static_cast<double>(k->numberOfColumns()), rows = static_cast<double>(k->numberOfRows());
  const double cellWidth = available.width / columns;
  // Cells are at most as tall as they are wide. For the basic grid of 4 by 5, 400x600 gives cells
  // of 100x100 and a size of 400x500, while 400x300 gives cells of 100x60 and fills the space.
  const double cellHeight = std::min(available.height / rows, cellWidth);
  return floorToScreenScale(CGSize{cellWidth * columns, cellHeight * rows});
}

CGRect KeypadViewController::scientificKeypadTransitionFrame(CGSize b, CGSize s) const {
  const double basicColumns = static_cast<double>(basic_->numberOfColumns());
  const double scientificColumns = static_cast<double>(scientific_->numberOfColumns());
  // Stretches the scientific grid until four of its ten columns span the basic width. With b
  // 400x500 and s 800x300, scaleX is 400/320 = 1.25 and the frame is {-600, 0, 1000, 500}: the six
  // left columns hang off the left edge. Both sides of s are divisors, so neither may be zero.
  const double scaleX = b.width / ((basicColumns * s.width) / scientificColumns);
  const double scaleY = b.height / s.height;
  const double width = s.width * scaleX, height = s.height * scaleY;
  return integralToScreenScale({b.width - width, 0, width, height});
}

CGRect KeypadViewController::basicKeypadTransitionFrame(CGSize s) const {
  // The reverse fit: the basic grid shrunk onto the four rightmost scientific columns. For s
  // 800x300 the cells are 80x60 and the frame is {480, 0, 320, 300}.
  const double columnWidth = s.width / static_cast<double>(scientific_->numberOfColumns());
  const double rowHeight = std::min(s.height / static_cast<double>(scientific_->numberOfRows()), columnWidth);
  const double width = columnWidth * static_cast<double>(basic_->numberOfColumns());
  const double height = rowHeight * static_cast<double>(basic_->numberOfRows());
  return {s.width - width, 0, width, height};
}

void KeypadViewController::viewWillTransitionToSize(CGSize size, platform::ui::UIViewControllerTransitionCoordinator& coordinator) {
  UIViewController::viewWillTransitionToSize(size, coordinator);
  const double W = size.width, H = size.height;
  const bool toLandscape = H < W;
  const bool switching = toLandscape != showingScientific_;
  const CGSize current = view()->bounds().size;
  std::shared_ptr<CalculatorKeypadView> incoming = toLandscape ? scientific_ : basic_;
  std::shared_ptr<CalculatorKeypadView> outgoing;
  CGRect incomingStart, outgoingEnd;
  if (switching && toLandscape) {
    outgoing = basic_;
    incomingStart = scientificKeypadTransitionFrame(current, size);
    outgoingEnd = basicKeypadTransitionFrame(size);
    // The basic keypad is on top in both directions: here the scientific one slides in beneath it,
    // and on the way back addSubview puts the basic one in front.
    view()->insertSubviewBelow(scientific_, basic_.get());
  } else if (switching) {
    outgoing = scientific_;
    incomingStart = basicKeypadTransitionFrame(current);
    outgoingEnd = scientificKeypadTransitionFrame(size, current);
    view()->addSubview(basic_);
  }
  if (switching) {
    // Keys are made and laid out at the final size first; only then does the view take its
    // starting frame, from which the animation runs.
    incoming->setFrame({0, 0, W, H});
    if (incoming->createButtonsIfNecessary()) incoming->layoutIfNeeded();
    incoming->setFrame(incomingStart);
    basic_->setAlpha(toLandscape ? 1 : 0);
    scientific_->setAlpha(toLandscape ? 0 : 1);
  }
  // The shared pointer keeps the controller alive until both blocks are done, so the controller
  // itself must be held by a shared_ptr.
  auto self = std::static_pointer_cast<KeypadViewController>(shared_from_this());
  coordinator.animateAlongsideTransition(
      [self, toLandscape, switching, incoming, outgoing, outgoingEnd, W, H](auto&) {
        self->showingScientific_ = toLandscape;
        incoming->setFrame({0, 0, W, H});
        if (switching) {
          outgoing->setFrame(outgoingEnd);
          UIView::animateWithDuration(0, [self, toLandscape] {
            self->basic_->setAlpha(toLandscape ? 0 : 1);
            self->scientific_->setAlpha(toLandscape ? 1 : 0);
          });
        }
      },
      [switching, outgoing](auto&) {
        // Without a switch outgoing is null, so this return must come before it is used.
        if (!switching) return;
        outgoing->removeFromSuperview();
        outgoing->restoreButtonsDefaultState();
      });
}

}  // namespace calculator
