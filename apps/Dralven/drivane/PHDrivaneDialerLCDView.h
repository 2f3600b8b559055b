// The car screen's two dialer displays, which answer the display protocol of the keypad
// (keypad/DialerLCDField.h): the keypad's and the in-call keypad's.
//
// Contract:
// - The car's display shows one centred white label of 20 points (shrinking to 0.7 of it to
//   fit, an overlong number cut at its head); text() is the label's text without the
//   directional marks at either end.
// - setText() formats when asked, shows the result and then tells the delegate once.
//   insertStringAtCurrentPosition() with deletingPreviousCharacter does nothing when the
//   whole text is "*" and the string "," or the text "#" and the string ";" (a pause cannot
//   lead a number); otherwise it removes the last character when asked, appends, and
//   formats exactly when nothing was removed. deleteCharacter() removes one dialable
//   character, showing the rest unformatted, and tells the delegate twice.
// - The delegate is held weakly.
// - The in-call display shows the tones sent so far as they were keyed, unformatted, in a
//   200-point label with the latest keys kept in view. A pause or "+" means nothing during
//   a call and is never shown; deleting takes the last character. It has no delegate, no
//   name, no in-call or highlighted state.
#pragma once

#include <memory>
#include <string>

#include "apps/Dralven/keypad/DialerLCDField.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace dralven {

class PHDrivaneDialerLCDView : public platform::ui::UIView, public DialerLCDFieldProtocol {
 public:
  PHDrivaneDialerLCDView(platform::ui::CGRect frame, std::string networkCountry);
  std::string className() const override { return "PHDrivaneDialerLCDView"; }
  void layoutSubviews() override;

  std::string text() const override;
  using DialerLCDFieldProtocol::insertStringAtCurrentPosition;
  void insertStringAtCurrentPosition(const std::string& s, bool deletingPreviousCharacter) override;
  void setText(const std::string& text, bool needsFormat) override;
  void deleteCharacter() override;
  bool inCallMode() const override { return inCallMode_; }
  void setInCallMode(bool inCallMode) override { inCallMode_ = inCallMode; }
  bool highlighted() const override { return highlighted_; }
  void setHighlighted(bool highlighted) override { highlighted_ = highlighted; }
  void setDelegate(std::weak_ptr<DialerLCDFieldDelegate> delegate) override { delegate_ = std::move(delegate); }

  const std::shared_ptr<platform::ui::UILabel>& label() const { return label_; }

 private:
  void textDidChange();

  std::shared_ptr<platform::ui::UILabel> label_;
  std::string networkCountry_;
  std::weak_ptr<DialerLCDFieldDelegate> delegate_;
  bool inCallMode_ = false;
  bool highlighted_ = false;
};

class PHDrivaneInCallDialerLCDView : public platform::ui::UIView, public DialerLCDFieldProtocol {
 public:
  explicit PHDrivaneInCallDialerLCDView(platform::ui::CGRect frame);
  std::string className() const override { return "PHDrivaneInCallDialerLCDView"; }
  void layoutSubviews() override;
  platform::ui::CGSize intrinsicContentSize() const override { return {200, 68}; }

  std::string text() const override { return mainNumberLabel->text(); }
  using DialerLCDFieldProtocol::insertStringAtCurrentPosition;
  void insertStringAtCurrentPosition(const std::string& s, bool deletingPreviousCharacter) override;
  void setText(const std::string& text, bool needsFormat) override;
  void deleteCharacter() override;
  bool inCallMode() const override { return false; }
  void setInCallMode(bool) override {}
  bool highlighted() const override { return false; }
  void setHighlighted(bool) override {}
  void setDelegate(std::weak_ptr<DialerLCDFieldDelegate>) override {}
  platform::ui::UIView* viewForLastBaselineLayout() const { return mainNumberLabel.get(); }

  std::shared_ptr<platform::ui::UILabel> mainNumberLabel;
};

}  // namespace dralven
