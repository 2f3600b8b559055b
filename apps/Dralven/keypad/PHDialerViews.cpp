/*
 * Relays a number display's events to the dialer's controller and lays a grid of focusable cells
 * over a fixed-size car pad. A text change or paste passes from the display through the abstract
 * view to its weakly held delegate, once adoptLcdView() has connected them. On the pad, the first
 * layout creates the cells and registers the focus handler; from then on focus moves decide which
 * key is highlighted, and the end of a touch puts that highlight back.
 */
#include "apps/Dralven/keypad/PHDialerViews.h"

#include "platform/ui/CarScreen.h"

namespace dralven {

namespace ui = platform::ui;

// ---- the abstract dialer view

PHAbstractDialerView::~PHAbstractDialerView() {
  // The display is shared and may outlive this view.
  if (lcdView_) lcdView_->setDelegate({});
}

void PHAbstractDialerView::adoptLcdView() {
  if (!lcdView_) return;
  // shared_from_this() needs a shared_ptr owner already in place, so this cannot run from a
  // constructor.
  lcdView_->setDelegate(std::dynamic_pointer_cast<DialerLCDFieldDelegate>(shared_from_this()));
}

void PHAbstractDialerView::setInCallMode(bool inCallMode) {
  inCallMode_ = inCallMode;
  if (lcdView_) lcdView_->setInCallMode(inCallMode);
}

void PHAbstractDialerView::dialerLCDFieldTextDidChange(DialerLCDFieldProtocol& field) {
  // setLcdView() leaves a replaced display's delegate as it was, so its later calls can still
  // arrive and are dropped here.
  if (&field != lcdView_.get()) return;
  if (auto delegate = delegate_.lock()) delegate->dialerViewTextDidChange(*this);
}

void PHAbstractDialerView::dialerFieldStringWasPasted(DialerLCDFieldProtocol& field, const std::string& pasted) {
  if (&field != lcdView_.get()) return;
  if (auto delegate = delegate_.lock()) delegate->dialerViewStringWasPasted(*this, pasted);
}

// ---- the static pad

PHStaticDialerPad::PHStaticDialerPad(std::int32_t dialerType) : TPPhonePad({0, 0, kWidth, kHeight}), dialerType_(dialerType) {
  // The middle height counts for two rows: 43.5 + 47 + 47 + 42.5 = 180, and the widths add up to
  // 147.
  topHeight = 43.5;
  midHeight = 47;
  bottomHeight = 42.5;
  leftWidth = 46.75;
  midWidth = 53;
  rightWidth = 47.25;
  setOpaque(true);
  setFrame({0, 0, kWidth, kHeight});
  // In a key as small as the car's, the digit and its letters in one size would fill it
  // and touch the next key's: the digit is larger and its letters small beneath it.
  for (long i = 0; i < 12; ++i) {
    auto& face = keyFaces()[static_cast<std::size_t>(i)];
    const std::string digit(1, keyCharacter(i)), letters = keyLetters(i);
    ui::NSTextAttributes digitFont, lettersFont;
    digitFont.font = ui::UIFont::systemFontOfSize(kDigitSize);
    lettersFont.font = ui::UIFont::systemFontOfSize(kLettersSize);
    ui::NSAttributedString text(digit, digitFont);
    if (!letters.empty()) text.append(ui::NSAttributedString("\n" + letters, lettersFont));
    face->setFont(ui::UIFont::systemFontOfSize(kLettersSize));
    face->setAttributedText(text);
  }
}

PHStaticDialerPad::~PHStaticDialerPad() = default;

void PHStaticDialerPad::setFrame(const ui::CGRect& frame) {
  // The pad's art has one size: a frame moves it, never resizes it.
  TPPhonePad::setFrame({frame.origin, {kWidth, kHeight}});
}

void PHStaticDialerPad::setKeyIdentifierPrefix(std::string prefix) {
  identifierPrefix_ = std::move(prefix);
  // Before the first layout there are no cells; layoutSubviews() then applies the stored prefix.
  for (auto& cell : cells_) cell->setAccessibilityIdentifier(identifierPrefix_ + keyCharacter(cell->keyIndex));
}

void PHStaticDialerPad::layoutSubviews() {
  TPPhonePad::layoutSubviews();
  const ui::CGRect f = frame();
  const double w = f.size.width / 3, h = f.size.height / 4;
  // Cells are built once; later layouts only set their frames again.
  if (cells_.size() != 12) {
    for (auto& cell : cells_) cell->removeFromSuperview();
    cells_.clear();
    for (long i = 0; i < 12; ++i) {
      auto cell = std::make_shared<CPKeyView>();
      cell->keyIndex = i;
      if (!identifierPrefix_.empty()) cell->setAccessibilityIdentifier(identifierPrefix_ + keyCharacter(i));
      cell->setAccessibilityLabel(std::string(1, keyCharacter(i)));
      addSubview(cell);
      cells_.push_back(cell);
    }
    ui::setLinearFocusSequence(*this, linearFocusMovementSequence());
    std::weak_ptr<ui::UIView> weak = weak_from_this();
    ui::setFocusUpdateHandler(*this, [this, weak](ui::UIView* next) {
      // The handler captures a raw this, so the weak pointer keeps it from running on a destroyed
      // pad.
      if (!weak.expired()) didUpdateFocus(next);
    });
  }
  for (auto& cell : cells_) {
    // Cells are 49 by 45, so index 7 is row 2, column 1, at (49, 90). The pad's own columns and
    // rows are uneven, yet each cell's centre still falls within its key.
    const long row = cell->keyIndex / 3, column = cell->keyIndex % 3;
    cell->setFrame({column * w, row * h, w, h});
  }
}

std::vector<std::weak_ptr<ui::UIView>> PHStaticDialerPad::linearFocusMovementSequence() const {
  return {cells_.begin(), cells_.end()};
}

void PHStaticDialerPad::didUpdateFocus(ui::UIView* next) {
  // Must come before the highlight moves, since it acts on the key highlighted now.
  performTapActionCancelForHighlightedKey();
  // Stays -1 when next is null or no cell of this pad, which leaves no key highlighted.
  long index = -1;
  for (auto& cell : cells_) {
    if (cell.get() == next) index = cell->keyIndex;
  }
  highlightKeyAtIndex(index);
}

void PHStaticDialerPad::touchesEnded(const ui::UITouch& t) {
  // The knob's focus stays shown on its key once the press is over.
  const long focusedKey = highlightedKey();
  TPPhonePad::touchesEnded(t);
  auto* window = dynamic_cast<ui::CarWindow*>(this->window());
  ui::UIView* focused = window ? window->focusedView() : nullptr;
  for (auto& cell : cells_) {
    // Both must agree: with focus on cell 4 but key 8 highlighted, nothing is restored. Outside a
    // CarWindow focused is null and matches no cell.
    if (cell.get() == focused && cell->keyIndex == focusedKey) highlightKeyAtIndex(focusedKey);
  }
}

}  // namespace dralven
