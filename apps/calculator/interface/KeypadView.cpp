/*
 * Lays out a keypad's keys, follows a finger over them and reports to a delegate. buttons_ has one
 * entry for each grid cell, row by row, with the wide zero key entered twice, so that row *
 * columns + column finds a cell's key. Keys are made once, on request; alternate and active states
 * set earlier are remembered and applied then. Lifted touches, typed text and the delete key all
 * end in the delegate's touchUp.
 */
#include "apps/calculator/interface/KeypadView.h"

#include <cmath>
#include <limits>

#include "apps/calculator/interface/Geometry.h"
#include "platform/ui/Accessibility.h"

namespace calculator {

using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::UITouch;

namespace {
const ButtonFontConfiguration& fontsFor(CalculatorKeypadType type) {
  if (type == CalculatorKeypadType::Scientific) return ButtonFontConfiguration::scientificKeypadFontConfiguration();
  return isCompactDevice() ? ButtonFontConfiguration::basicCompactKeypadFontConfiguration()
                           : ButtonFontConfiguration::basicKeypadFontConfiguration();
}

// total is both side paddings together, left is one of them, and gap serves columns and rows.
struct Insets {
  double total, left, gap;
};

Insets insetsFor(CalculatorKeypadType type) {
  if (type == CalculatorKeypadType::Scientific)
    return {2 * kScientificSidePadding, kScientificSidePadding, kScientificInteritemSpacing};
  if (isCompactDevice()) return {2 * kBasicCompactSidePadding, kBasicCompactSidePadding, kBasicCompactInteritemSpacing};
  return {2 * kBasicSidePadding, kBasicSidePadding, kBasicInteritemSpacing};
}
}  // namespace

void KeyboardImplementation::setDelegate(platform::ui::UIResponder* d) {
  // While Narrava is off the keyboard is left as it is, delegate included.
  if (!platform::ui::UIAccessibilityIsNarravaRunning()) return;
  auto& keyboard = platform::ui::UIKeyboardImpl::sharedInstance();
  keyboard.setSuppressUpdateLayout(true);
  keyboard.setDelegate(d);
}

CalculatorKeypadView::CalculatorKeypadView(CGRect frame, CalculatorKeypadType type)
    : UIView(frame), type_(type), fonts_(fontsFor(type)) {
  setOpaque(false);
  setAccessibilityIdentifier(type == CalculatorKeypadType::Basic ? "keypad.basic" : "keypad.scientific");
  // The callback holds a bare pointer to the view, so the destructor has to remove the observer.
  narravaObserver_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      platform::ui::UIAccessibilityNarravaStatusChanged, nullptr, [this](const platform::ui::NSNotification&) {
        narravaStatusChanged();
      });
}

CalculatorKeypadView::~CalculatorKeypadView() {
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(narravaObserver_);
  auto& keyboard = platform::ui::UIKeyboardImpl::sharedInstance();
  // Clears the delegate only if it is still this view, so another keypad that has since taken over
  // keeps it.
  if (keyboard.delegate() == this) keyboard.setDelegate(nullptr);
}

// The two cells under the wide zero key, in the last row: columns 0 and 1 of 4, or 6 and 7 of 10.
std::array<std::pair<std::int64_t, std::int64_t>, 2> CalculatorKeypadView::zeroButtonPositions() const {
  const auto r = numberOfRows() - 1, c = numberOfColumns();
  return {{{r, c - 4}, {r, c - 3}}};
}

double CalculatorKeypadView::bottomPadding() const {
  if (type_ == CalculatorKeypadType::Scientific) return isTallScreen() ? kAlternateScientificBottomPadding : kScientificBottomPadding;
  if (isTallScreen()) return kAlternateBasicBottomPadding;
  return isCompactDevice() ? kBasicCompactBottomPadding : kBasicBottomPadding;
}

// The height at which basic keys come out square. On a 667-point screen at scale 2, a width of 375
// gives (375 - 32 - 42) / 4 = 75.25, floored to 75, and so 16 + 375 + 56 = 447. The scientific
// keypad has no preference and returns 0.
double CalculatorKeypadView::preferredHeight(double width) const {
  if (type_ == CalculatorKeypadType::Scientific) return 0;
  const Insets in = insetsFor(type_);
  const double w = floorToScreenScale((width - in.total - 3 * in.gap) * 0.25);
  return bottomPadding() + 5 * w + 4 * in.gap;
}

CGRect CalculatorKeypadView::frameForButton(std::int64_t row, std::int64_t column) const {
  const Insets in = insetsFor(type_);
  const double W = bounds().width(), H = bounds().height();
  const double C = static_cast<double>(numberOfColumns()), R = static_cast<double>(numberOfRows());
  double g = in.gap;
  const double r = in.gap;
  double w = floorToScreenScale((W - in.total - (C - 1) * g) / C);
  const double h = floorToScreenScale((H - bottomPadding() - (R - 1) * r) / R);
  // Scientific keys are at least 1.16 times as wide as high, and the column gap gives way for it.
  // At a width of 667 and scale 2, w is 56; with h at 50 the ratio is 1.12, so w becomes 58 and g
  // shrinks from 10 to about 7.9. The test of h avoids dividing by zero.
  if (type_ == CalculatorKeypadType::Scientific && h > 0 && w / h < 1.16) {
    w = 1.16 * h;
    // The 16 is both scientific side paddings, so it has to follow a change of
    // kScientificSidePadding.
    g = (W - 16 - C * w) / (C - 1);
  }
  // Flooring comes after the multiplication, so rounding does not add up along a row.
  const double x = floorToScreenScale(static_cast<double>(column) * (w + g) + in.left);
  const double y = floorToScreenScale(static_cast<double>(row) * (h + r));
  return {x, y, w, h};
}

// Creates the keys or only moves them. Both modes walk the grid in the same order, which keeps the
// indices into buttons_ right.
void CalculatorKeypadView::placeButtons(bool create) {
  const auto zero = zeroButtonPositions();
  const auto C = numberOfColumns();
  for (std::int64_t row = 0; row < numberOfRows(); ++row) {
    for (std::int64_t column = 0; column < C; ++column) {
      std::optional<CGRect> labelRect;
      CGRect frame;
      // The zero key made for the cell before already fills this cell's entry.
      if (row == zero[1].first && column == zero[1].second) continue;
      if (row == zero[0].first && column == zero[0].second) {
        const CGRect first = frameForButton(zero[0].first, zero[0].second);
        frame = rectUnion(first, frameForButton(zero[1].first, zero[1].second));
        // Keeps the zero's title within the left cell, in line with the column above it, while the
        // pill spans both.
        labelRect = CGRect{0, 0, first.width(), first.height()};
      } else {
        frame = frameForButton(row, column);
      }
      if (!create) {
        auto& key = buttons_[static_cast<std::size_t>(row * C + column)];
        key->setFrame(frame);
        key->setLabelFrame(labelRect);
        continue;
      }
      CalculatorButton id = buttonIDForRow(row, column);
      if (alternateButtons_.count(id)) id = alternateButton(id);
      auto key = std::make_shared<CalculatorKeypadButton>(frame, id);
      key->setAttributedText(attributedStringValue(id, fonts_));
      key->setTitlePicture(titlePicture(id, fonts_));
      // The active set may name either face of a key, so the identifier and its alternate are both
      // looked up.
      if (activeButtons_.count(id) || activeButtons_.count(alternateButton(id))) key->setActive(true, false);
      key->setLabelFrame(labelRect);
      addSubview(key);
      buttons_.push_back(key);
      if (labelRect) {
        zeroButton_ = key;
        // The second entry stands for the skipped cell; without it every later index would be one
        // too low.
        buttons_.push_back(key);
      }
    }
  }
}

// True only when this call made the keys.
bool CalculatorKeypadView::createButtonsIfNecessary() {
  if (!buttons_.empty()) return false;
  placeButtons(true);
  setNeedsLayout();
  return true;
}

void CalculatorKeypadView::restoreButtonsDefaultState() {
  for (auto* key : highlighted_) key->setHighlighted(false, false);
  highlighted_.clear();
}

void CalculatorKeypadView::setFrame(const CGRect& frame) {
  UIView::setFrame(frame);
  // Lays out at once, so the keys have their new frames when this returns.
  layoutIfNeeded();
}

void CalculatorKeypadView::layoutSubviews() {
  UIView::layoutSubviews();
  if (buttons_.empty()) return;
  placeButtons(false);
}

CalculatorKeypadButton* CalculatorKeypadView::buttonAtPoint(CGPoint p) const {
  // A point on a key presses that key (the wide zero key's whole pill among them); only a
  // point in a gap or an inset goes to the key with the nearest centre.
  for (const auto& key : buttons_) {
    if (key->frame().contains(p)) return key.get();
  }
  CalculatorKeypadButton* best = nullptr;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const auto& key : buttons_) {
    const CGPoint c = key->center();
    // The distance is the horizontal and vertical offsets added together. A point outside the view
    // still finds a key, so the result is null only while there are no keys.
    const double d = std::fabs(p.x - c.x) + std::fabs(p.y - c.y);
    if (d < bestDistance) bestDistance = d, best = key.get();
  }
  return best;
}

void CalculatorKeypadView::touchesBegan(const UITouch& t) {
  auto* key = buttonAtPoint(t.locationInView(this));
  if (!key) return;
  key->setHighlighted(true, false);
  if (delegate) delegate->touchDown(*this);
  highlighted_.insert(key);
}

// Sliding moves the highlight: the key left behind fades, the new one lights at once. The delegate
// hears nothing until the finger lifts.
void CalculatorKeypadView::touchesMoved(const UITouch& t) {
  auto* key = buttonAtPoint(t.locationInView(this));
  for (auto* other : highlighted_)
    if (other != key) other->setHighlighted(false, true);
  highlighted_.clear();
  if (key) {
    key->setHighlighted(true, false);
    highlighted_.insert(key);
  }
}

// The key under the finger at the end is the one reported, not the one first touched.
void CalculatorKeypadView::touchesEnded(const UITouch& t) {
  auto* key = buttonAtPoint(t.locationInView(this));
  if (!key) {
    if (delegate) delegate->touchUp(*this, CalculatorButton::None);
    return;
  }
  key->setHighlighted(false, true);
  highlighted_.erase(key);
  if (delegate) delegate->touchUp(*this, key->calculatorButtonID());
}

// No touchUp is sent, so a cancelled touch enters nothing.
void CalculatorKeypadView::touchesCancelled(const UITouch& t) {
  auto* key = buttonAtPoint(t.locationInView(this));
  if (!key) return;
  key->setHighlighted(false, true);
  highlighted_.erase(key);
}

void CalculatorKeypadView::setShowingAlternate(bool showing, CalculatorButton b) {
  // Recorded even while there are no keys yet, so that placeButtons can show the right face later.
  if (showing) alternateButtons_.insert(b);
  else alternateButtons_.erase(b);
  if (buttons_.empty()) return;
  const CalculatorButton face = showing ? alternateButton(b) : b;
  const auto C = numberOfColumns();
  for (std::int64_t row = 0; row < numberOfRows(); ++row) {
    for (std::int64_t column = 0; column < C; ++column) {
      // Compares the cell's standard identifier, not the key's current one, which may already be
      // the alternate.
      if (buttonIDForRow(row, column) != b) continue;
      auto& key = buttons_[static_cast<std::size_t>(row * C + column)];
      key->setAttributedText(attributedStringValue(face, fonts_));
      key->setCalculatorButtonID(face);
      break;
    }
  }
}

void CalculatorKeypadView::setShowingActive(bool active, CalculatorButton b) {
  if (active) activeButtons_.insert(b);
  else activeButtons_.erase(b);
  // Matches a key by either of its faces. The zero key comes up twice, and setActive ignores the
  // repeat.
  for (auto& key : buttons_) {
    if (key->calculatorButtonID() == b || alternateButton(key->calculatorButtonID()) == b) key->setActive(active, true);
  }
}

void CalculatorKeypadView::didMoveToWindow() {
  UIView::didMoveToWindow();
  if (window()) KeyboardImplementation::setDelegate(this);
}

void CalculatorKeypadView::narravaStatusChanged() {
  // setDelegate did nothing if Narrava was off when the view entered its window, so it is tried
  // again on each status change.
  if (window()) KeyboardImplementation::setDelegate(this);
}

// Text that names no key is dropped. A match goes straight to touchUp, with no touchDown and no
// highlight.
void CalculatorKeypadView::insertText(const std::string& text) {
  const auto key = fromString(text);
  if (key && delegate) delegate->touchUp(*this, *key);
}

void CalculatorKeypadView::deleteBackward() {
  // The keyboard's delete sends AllClear, not Delete.
  if (delegate) delegate->touchUp(*this, CalculatorButton::AllClear);
}

}  // namespace calculator
