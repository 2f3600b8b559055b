// The telephony interface's twelve-key telephone pad: four rows of three keys ("1" to "9",
// then "*", "0", "#"), row heights and column widths of its own, and a delegate that hears
// its keys as a dialer does.
//
// Contract:
// - A touch that goes down on a key highlights it and tells the delegate phonePadKeyDown
//   and phonePadAppendString with the key's character; the touch's end tells
//   phonePadKeyUp and clears the highlight. A press held for kTPPhonePadHoldDuration or
//   longer first tells phonePadDialerCharacterButtonWasHeld with the key's index, and on
//   "0" replaces that last character with "+", on "*" with the pause "," and on "#" with
//   the wait ";" (phonePadReplaceLastDigitWithString). A
//   cancelled touch clears the highlight and tells nothing more.
// - A touch outside every key (or on a pad with no room) does nothing.
// - The performTapAction…ForHighlightedKey operations act on the highlighted key as a
//   touch would (down, end, cancel); with no key highlighted they do nothing.
// - While the pad plays sounds, a key down tells phonePadWillBeginSounds and its key up
//   phonePadDidEndSounds; the sounds themselves are the device's.
// - The delegate is held weakly. Everything runs on the main thread.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace platform::contactsui {

inline constexpr double kTPPhonePadHoldDuration = 0.6;

class TPPhonePad;

class TPDialerKeypadDelegate {
 public:
  virtual ~TPDialerKeypadDelegate() = default;
  virtual void phonePadAppendString(TPPhonePad&, const std::string&) {}
  virtual void phonePadDeleteLastDigit(TPPhonePad*) {}
  virtual void phonePadKeyDown(TPPhonePad&, char) {}
  virtual void phonePadKeyUp(TPPhonePad&, char) {}
  virtual void phonePadWillBeginSounds(TPPhonePad&) {}
  virtual void phonePadDidEndSounds(TPPhonePad&) {}
  virtual void phonePadReplaceLastDigitWithString(TPPhonePad&, const std::string&) {}
  virtual void phonePadDialerCharacterButtonWasHeld(TPPhonePad&, long) {}
};

class TPPhonePad : public ui::UIView {
 public:
  explicit TPPhonePad(ui::CGRect frame);
  std::string className() const override { return "TPPhonePad"; }

  static char keyCharacter(long index);
  static const char* keyLetters(long index);

  void setDelegate(std::weak_ptr<TPDialerKeypadDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<TPDialerKeypadDelegate> delegate() const { return delegate_.lock(); }

  // The rows' heights (top, the two middle rows, bottom) and the columns' widths.
  double topHeight = 0, midHeight = 0, bottomHeight = 0, leftWidth = 0, midWidth = 0, rightWidth = 0;
  ui::CGRect keyRect(long index) const;
  // The key under a point of the pad's own coordinates, or -1.
  long keyIndexAtPoint(ui::CGPoint p) const;

  long highlightedKey() const { return highlighted_; }
  // -1 (or any index outside the pad) highlights none.
  void highlightKeyAtIndex(long index);
  void performTapActionDownForHighlightedKey(double timestamp = 0);
  void performTapActionEndForHighlightedKey(double timestamp = 0);
  void performTapActionCancelForHighlightedKey();
  // Ends the press under way, if any, as a cancel.
  void cancelTouchTracking() { performTapActionCancelForHighlightedKey(); }

  bool playsSounds() const { return playsSounds_; }
  void setPlaysSounds(bool plays) { playsSounds_ = plays; }

  void layoutSubviews() override;
  void touchesBegan(const ui::UITouch& t) override;
  void touchesEnded(const ui::UITouch& t) override;
  void touchesCancelled(const ui::UITouch& t) override;

  const std::array<std::shared_ptr<ui::UILabel>, 12>& keyFaces() const { return faces_; }

 private:
  std::weak_ptr<TPDialerKeypadDelegate> delegate_;
  std::array<std::shared_ptr<ui::UILabel>, 12> faces_;
  long highlighted_ = -1;
  bool pressing_ = false;
  double pressBegan_ = 0;
  bool playsSounds_ = false;
};

}  // namespace platform::contactsui
