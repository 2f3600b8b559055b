// The display of a dialer: the protocol every dialer's number display answers, its
// delegate, the text formatter the displays share, and the car screen's two displays: the
// keypad's and the in-call keypad's.
//
// Contract:
// - PHFormatDialerLCDText drops one leading ";" or "," and formats the rest as a phone
//   number for the network's country, or shows it as typed when there is no country.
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

#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace dralven {

std::string PHFormatDialerLCDText(const std::string& text, const std::string& networkCountry);

class DialerLCDFieldProtocol;

class DialerLCDFieldDelegate {
 public:
  virtual ~DialerLCDFieldDelegate() = default;
  virtual void dialerLCDFieldTextDidChange(DialerLCDFieldProtocol&) {}
  virtual void dialerFieldStringWasPasted(DialerLCDFieldProtocol&, const std::string&) {}
  virtual void setDeleteButtonAlpha(double) {}
};

class DialerLCDFieldProtocol {
 public:
  virtual ~DialerLCDFieldProtocol() = default;
  virtual std::string text() const = 0;
  virtual void insertStringAtCurrentPosition(const std::string& s) { insertStringAtCurrentPosition(s, false); }
  virtual void insertStringAtCurrentPosition(const std::string& s, bool deletingPreviousCharacter) = 0;
  virtual void setText(const std::string& text, bool needsFormat) = 0;
  virtual void deleteCharacter() = 0;
  virtual bool inCallMode() const = 0;
  virtual void setInCallMode(bool inCallMode) = 0;
  virtual bool highlighted() const = 0;
  virtual void setHighlighted(bool highlighted) = 0;
  virtual void setDelegate(std::weak_ptr<DialerLCDFieldDelegate> delegate) = 0;
  virtual void endEditing() {}
};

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
