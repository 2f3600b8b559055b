// The views every dialer stands on: the abstract dialer view (display, pad, call, delete
// and add-number controls, the in-call flag) and the static pad of the car's two dialers,
// a fixed 147 by 180 point pad whose twelve key cells the car's knob moves through.
//
// Contract:
// - PHAbstractDialerView forwards its own display's text changes and pastes to its
//   delegate (held weakly); a display that is not its own is not heard. Going away, it
//   leaves its display with no delegate. setInCallMode() stores the flag and tells the
//   display.
// - PHStaticDialerPad is always 147 by 180 points, its rows 43.5, 47, 47 and 42.5 high and
//   its columns 46.75, 53 and 47.25 wide, whatever frame it is given. After each layout it
//   has exactly twelve key cells, cell i at (i mod 3, i / 3) of an even three-by-four grid,
//   in one linear focus sequence of their own (not looping). A key cell never takes a
//   touch: the touch reaches the pad beneath, which reads the key under it (so the knob's
//   press on a focused cell presses its key). The pad itself never takes focus; focus on a
//   cell highlights its key, focus elsewhere highlights none, and a press under way is
//   cancelled whenever the focus moves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/Dralven/keypad/DialerLCDField.h"
#include "platform/contactsui/TPPhonePad.h"
#include "platform/ui/UIButton.h"

namespace dralven {

// The dialer types: the keypad tab, the car's dialer, the car's in-call keypad.
inline constexpr std::int32_t kDialerTypeHandset = 0;
inline constexpr std::int32_t kDialerTypeDrivane = 1;
inline constexpr std::int32_t kDialerTypeDrivaneInCall = 2;

class PHAbstractDialerView;

class DialerViewDelegate {
 public:
  virtual ~DialerViewDelegate() = default;
  virtual void dialerViewTextDidChange(PHAbstractDialerView&) {}
  virtual void dialerViewStringWasPasted(PHAbstractDialerView&, const std::string&) {}
};

class PHAbstractDialerView : public platform::ui::UIView, public DialerLCDFieldDelegate {
 public:
  using platform::ui::UIView::UIView;
  ~PHAbstractDialerView() override;
  std::string className() const override { return "PHAbstractDialerView"; }

  // The display: a view that answers the display protocol.
  template <class Display>
  void setLcdView(std::shared_ptr<Display> display) {
    lcdView_ = display;
    lcdViewAsView_ = display;
  }
  DialerLCDFieldProtocol* lcdView() const { return lcdView_.get(); }
  const std::shared_ptr<platform::ui::UIView>& lcdViewAsView() const { return lcdViewAsView_; }
  // Makes this view its display's delegate (once it is owned, so it can be held weakly).
  void adoptLcdView();

  std::shared_ptr<platform::ui::UIView> phonePadView;
  // The pad as the telephony interface's pad, when it is one.
  platform::contactsui::TPPhonePad* phonePad() const { return dynamic_cast<platform::contactsui::TPPhonePad*>(phonePadView.get()); }
  std::shared_ptr<platform::ui::UIButton> callButton, deleteButton, addContactButton;

  void setDelegate(std::weak_ptr<DialerViewDelegate> delegate) { delegate_ = std::move(delegate); }
  bool inCallMode() const { return inCallMode_; }
  virtual void setInCallMode(bool inCallMode);

  void dialerLCDFieldTextDidChange(DialerLCDFieldProtocol& field) override;
  void dialerFieldStringWasPasted(DialerLCDFieldProtocol& field, const std::string& pasted) override;

 private:
  std::shared_ptr<DialerLCDFieldProtocol> lcdView_;
  std::shared_ptr<platform::ui::UIView> lcdViewAsView_;
  std::weak_ptr<DialerViewDelegate> delegate_;
  bool inCallMode_ = false;
};

// A cell of the static pad: focusable, never touched.
class CPKeyView : public platform::ui::UIView {
 public:
  using platform::ui::UIView::UIView;
  std::string className() const override { return "CPKeyView"; }
  bool pointInside(platform::ui::CGPoint) const override { return false; }
  long keyIndex = 0;
};

class PHStaticDialerPad : public platform::contactsui::TPPhonePad {
 public:
  explicit PHStaticDialerPad(std::int32_t dialerType = kDialerTypeDrivane);
  ~PHStaticDialerPad() override;
  std::string className() const override { return "PHStaticDialerPad"; }
  void setFrame(const platform::ui::CGRect& frame) override;
  platform::ui::CGSize intrinsicContentSize() const override { return {kWidth, kHeight}; }
  void layoutSubviews() override;

  std::int32_t dialerType() const { return dialerType_; }
  void setDialerType(std::int32_t type) { dialerType_ = type; }
  // The cells' accessibility identifiers: this prefix and the key's character.
  void setKeyIdentifierPrefix(std::string prefix);
  const std::vector<std::shared_ptr<CPKeyView>>& keyCells() const { return cells_; }
  // The pad's focus sequence, as its owner reads it to append its own controls.
  std::vector<std::weak_ptr<platform::ui::UIView>> linearFocusMovementSequence() const;
  // The car's focus moved to `next` (none, or a view outside the pad).
  void didUpdateFocus(platform::ui::UIView* next);

  void touchesEnded(const platform::ui::UITouch& t) override;

  static constexpr double kWidth = 147, kHeight = 180;
  // The key's digit and the letters under it.
  static constexpr double kDigitSize = 16, kLettersSize = 8;

 private:
  std::int32_t dialerType_;
  std::string identifierPrefix_;
  std::vector<std::shared_ptr<CPKeyView>> cells_;
};

}  // namespace dralven
