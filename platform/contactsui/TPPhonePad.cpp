/*
 * Lays out twelve key labels and turns touches on them into delegate calls. A touch is mapped to a
 * key index by keyIndexAtPoint, the key is highlighted, and the performTapAction methods then act
 * on the highlighted key, so highlighting comes before the down action. highlighted_ says which
 * key is meant and pressing_ whether a down is still waiting for its end or cancel. keyRect serves
 * both layout and hit testing, so the two agree.
 */
#include "platform/contactsui/TPPhonePad.h"

namespace platform::contactsui {

namespace {

// Both tables are indexed by row * 3 + column: "0" is in row 3, column 1, so its index is 10 and
// its letters entry is "+".
constexpr char kCharacters[12] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '0', '#'};
const char* const kLetters[12] = {"", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ", "", "+", ""};

}  // namespace

char TPPhonePad::keyCharacter(long index) { return index >= 0 && index < 12 ? kCharacters[index] : '\0'; }
const char* TPPhonePad::keyLetters(long index) { return index >= 0 && index < 12 ? kLetters[index] : ""; }

// A 300 by 400 frame gives keys of 100 by 100. The sizes are taken from this first frame and stay
// until a host sets them.
TPPhonePad::TPPhonePad(ui::CGRect frame) : UIView(frame) {
  // Until told otherwise the rows and columns share the pad evenly.
  topHeight = midHeight = bottomHeight = frame.size.height / 4;
  leftWidth = midWidth = rightWidth = frame.size.width / 3;
  for (long i = 0; i < 12; ++i) {
    auto face = std::make_shared<ui::UILabel>();
    const std::string letters = kLetters[i];
    // Gives "2" over "ABC" on two lines, and "1" alone on one.
    face->setText(std::string(1, kCharacters[i]) + (letters.empty() ? "" : "\n" + letters));
    face->setNumberOfLines(2);
    face->setTextAlignment(ui::NSTextAlignment::Center);
    face->setTextColor(ui::UIColor::whiteColor());
    face->setFont(ui::UIFont::systemFontOfSize(17));
    // Lets touches reach the pad itself, which finds the key from the point.
    face->setUserInteractionEnabled(false);
    faces_[static_cast<std::size_t>(i)] = face;
    addSubview(face);
  }
}

// midHeight serves both middle rows. With topHeight 50 and midHeight 40, "8" (index 7, row 2,
// column 1) starts at x = leftWidth, y = 50 + 40 = 90. An index outside the pad gives an empty
// rectangle.
ui::CGRect TPPhonePad::keyRect(long index) const {
  if (index < 0 || index >= 12) return {};
  const long row = index / 3, column = index % 3;
  const double widths[3] = {leftWidth, midWidth, rightWidth};
  const double heights[4] = {topHeight, midHeight, midHeight, bottomHeight};
  double x = 0, y = 0;
  for (long c = 0; c < column; ++c) x += widths[c];
  for (long r = 0; r < row; ++r) y += heights[r];
  return {x, y, widths[column], heights[row]};
}

long TPPhonePad::keyIndexAtPoint(ui::CGPoint p) const {
  for (long i = 0; i < 12; ++i) {
    const ui::CGRect r = keyRect(i);
    if (r.size.width > 0 && r.size.height > 0 && r.contains(p)) return i;
  }
  return -1;
}

void TPPhonePad::layoutSubviews() {
  UIView::layoutSubviews();
  for (long i = 0; i < 12; ++i) faces_[static_cast<std::size_t>(i)]->setFrame(keyRect(i));
}

void TPPhonePad::highlightKeyAtIndex(long index) {
  // Out-of-range indexes become -1 here, which lets the tap methods index kCharacters after
  // checking just for a negative value.
  highlighted_ = index >= 0 && index < 12 ? index : -1;
  for (long i = 0; i < 12; ++i) {
    auto& face = faces_[static_cast<std::size_t>(i)];
    face->setBackgroundColor(i == highlighted_ ? std::optional<ui::UIColor>(ui::UIColor::colorWithWhite(1, 0.3)) : std::nullopt);
  }
}

void TPPhonePad::performTapActionDownForHighlightedKey(double timestamp) {
  // A second down without an end or cancel between them is ignored, so a character is not appended
  // twice for one press.
  if (highlighted_ < 0 || pressing_) return;
  pressing_ = true;
  pressBegan_ = timestamp;
  const char key = kCharacters[highlighted_];
  // The delegate may act on the pad (clear it, cancel the press): it is kept meanwhile.
  auto keep = weak_from_this().lock();
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (playsSounds_) delegate->phonePadWillBeginSounds(*this);
  delegate->phonePadKeyDown(*this, key);
  delegate->phonePadAppendString(*this, std::string(1, key));
}

void TPPhonePad::performTapActionEndForHighlightedKey(double timestamp) {
  if (highlighted_ < 0 || !pressing_) return;
  // The press is closed and the key copied before the delegate is called, because the delegate may
  // change the highlight or cancel. A cancel from there finds no press and does not end the sounds
  // a second time.
  pressing_ = false;
  const long index = highlighted_;
  const char key = kCharacters[index];
  auto keep = weak_from_this().lock();
  auto delegate = delegate_.lock();
  if (!delegate) return;
  // Down at 10.0 and up at 10.7 is a hold; up at 10.2 is a tap and goes straight to key up. The
  // key's own character was appended on the way down, which is why a hold replaces it instead of
  // adding another.
  if (timestamp - pressBegan_ >= kTPPhonePadHoldDuration) {
    delegate->phonePadDialerCharacterButtonWasHeld(*this, index);
    if (key == '0') delegate->phonePadReplaceLastDigitWithString(*this, "+");
    else if (key == '*') delegate->phonePadReplaceLastDigitWithString(*this, ",");
    else if (key == '#') delegate->phonePadReplaceLastDigitWithString(*this, ";");
  }
  delegate->phonePadKeyUp(*this, key);
  if (playsSounds_) delegate->phonePadDidEndSounds(*this);
}

// Tells the delegate the sounds have ended, if they had begun, but sends no key up. The highlight
// is left for the caller to clear.
void TPPhonePad::performTapActionCancelForHighlightedKey() {
  const bool pressing = pressing_;
  pressing_ = false;
  if (pressing && playsSounds_) {
    if (auto delegate = delegate_.lock()) delegate->phonePadDidEndSounds(*this);
  }
}

void TPPhonePad::touchesBegan(const ui::UITouch& t) {
  const long index = keyIndexAtPoint(t.locationInView(this));
  if (index < 0) return;
  // A new touch on a key cancels a press still under way, since the down action would otherwise be
  // ignored. A touch outside the keys has returned already and leaves that press alone.
  performTapActionCancelForHighlightedKey();
  highlightKeyAtIndex(index);
  performTapActionDownForHighlightedKey(t.timestamp);
}

void TPPhonePad::touchesEnded(const ui::UITouch& t) {
  if (!pressing_) return;
  performTapActionEndForHighlightedKey(t.timestamp);
  // Cleared after the end action, which reads the highlighted key.
  highlightKeyAtIndex(-1);
}

void TPPhonePad::touchesCancelled(const ui::UITouch&) {
  performTapActionCancelForHighlightedKey();
  highlightKeyAtIndex(-1);
}

}  // namespace platform::contactsui
