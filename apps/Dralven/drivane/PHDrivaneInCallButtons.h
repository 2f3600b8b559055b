// The car's row of round call buttons: a set of buttons for each numbered mode, spread out
// from the centre, sliding and cross-fading from one set to the next; one button an icon, a
// caption and, for most, a ring.
//
// Contract:
// - Modes (left to right): 0 end, mute, keypad (while the delegate allows it), add call;
//   1 the same with hold in mute's place; 2 end, mute, keypad, merge, swap; 3 decline,
//   decline with message (while a text can be sent), answer; 4 end, mute, keypad, add call
//   (and split while the delegate allows one); 5 end and answer, send to voicemail (or
//   ignore), end held and answer (with a held and an active call) or hold and answer; 6 call
//   back, cancel; any other mode no button.
// - A mode's n buttons stand at the fractions k / (n + 1) of the width, pushed out from the
//   centre by the spreading factor ((f - 0.5) x factor + 0.5): 1.25 in mode 5 and in mode 3
//   with three buttons, 1.17 otherwise.
// - A change of mode takes 0.35 s: the buttons that stay (the same type and call kind) slide
//   to their places, the new ones fade in, the old ones fade out and go when it ends, unless
//   the mode changed again meanwhile; a button leaving is out of the runner's reach at once.
//   A button is made for one call kind: another kind makes another button.
// - Enabled and toggled states follow the delegate (updateButtonsForCallModelState, setMuted);
//   a mute or hold toggled on shows a white disc with a dark icon.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Layout.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace dralven {

enum PHDrivaneInCallButtonType : std::int32_t {
  kPHDrivaneInCallButtonTypeEndCall = 0,
  kPHDrivaneInCallButtonTypeMute = 1,
  kPHDrivaneInCallButtonTypeKeypad = 2,
  kPHDrivaneInCallButtonTypeAddCall = 3,
  kPHDrivaneInCallButtonTypeDeclineCall = 4,
  kPHDrivaneInCallButtonTypeMergeCalls = 5,
  kPHDrivaneInCallButtonTypeSwapCalls = 6,
  kPHDrivaneInCallButtonTypeSplit = 7,
  kPHDrivaneInCallButtonTypeAnswer = 8,
  kPHDrivaneInCallButtonTypeDeclineWithMessage = 9,
  kPHDrivaneInCallButtonTypeEndCallAndAnswer = 10,
  kPHDrivaneInCallButtonTypeHoldCallAndAnswer = 11,
  kPHDrivaneInCallButtonTypeEndHeldAndAnswer = 12,
  kPHDrivaneInCallButtonTypeIgnore = 13,
  kPHDrivaneInCallButtonTypeCallFailureCallBack = 14,
  kPHDrivaneInCallButtonTypeCallFailureCancel = 15,
  kPHDrivaneInCallButtonTypeSendToVoicemail = 16,
  kPHDrivaneInCallButtonTypeHold = 17,
};

// "PHDrivaneInCallButtonTypeEndCall" for 0 ...; empty for a value that is no type.
std::string PHDrivaneInCallButtonTypeKey(std::int32_t type);
// The in-call screen's short name of a type ("End", "Mute", "HoldAndAnswer"), which its
// actions and the runner's identifiers ("car.incall.<name>") use; empty for no type.
std::string PHDrivaneInCallButtonName(std::int32_t type);

// The ring behind a button's icon, 54 points across.
class PHDrivaneInCallButtonRing : public platform::ui::UIView {
 public:
  PHDrivaneInCallButtonRing();
  std::string className() const override { return "PHDrivaneInCallButtonRing"; }
  platform::ui::CGSize intrinsicContentSize() const override { return {54, 54}; }
  void drawRect(platform::ui::CGContext& ctx, const platform::ui::CGRect& rect) override;
  const std::optional<platform::ui::UIColor>& fillColor() const { return fill_; }
  void setFillColor(std::optional<platform::ui::UIColor> fill);
  bool dimmed = false, selected = false, highlighted = false;
  void setDimmed(bool d) { dimmed = d; }
  void setSelected(bool s) { selected = s; }
  void setHighlighted(bool h) { highlighted = h; }
  // On: a white disc; off: the ring only.
  void setToggledOn(bool on);
  bool toggledOn() const { return toggledOn_; }

 private:
  std::optional<platform::ui::UIColor> fill_;
  bool toggledOn_ = false;
};

class PHDrivaneInCallButton : public platform::ui::UIButton {
 public:
  PHDrivaneInCallButton(std::int32_t type, std::int64_t callState);
  std::string className() const override { return "PHDrivaneInCallButton"; }
  std::int32_t inCallButtonType() const { return type_; }
  std::int64_t callState() const { return callState_; }
  platform::ui::CGSize intrinsicContentSize() const override;
  double lastBaselineFromTop() const override;
  std::string visibleText() const override { return buttonLabel->text(); }
  void layoutSubviews() override;
  void setHighlighted(bool highlighted) override;
  void setEnabled(bool enabled) override;
  void setSelected(bool selected) override;
  bool toggledOn() const { return toggledOn_; }
  void setToggledOn(bool on);
  void setHasRingView(bool ring);
  void updateToProperIconColor();
  // The icon's colour now (white, or dark on a lit face); none for an icon left as drawn.
  const std::optional<platform::ui::UIColor>& iconColor() const { return iconColor_; }

  std::shared_ptr<platform::ui::UILabel> buttonLabel;
  std::shared_ptr<PHDrivaneInCallButtonRing> ringView;
  std::shared_ptr<platform::ui::NSLayoutConstraint> horizontalPositioningConstraint;

 private:
  std::int32_t type_;
  std::int64_t callState_;
  bool toggledOn_ = false;
  std::shared_ptr<platform::ui::UIImage> icon_;  // as loaded, before any tint
  std::optional<platform::ui::UIColor> iconColor_;
};

class PHDrivaneInCallButtonsViewDelegate {
 public:
  virtual ~PHDrivaneInCallButtonsViewDelegate() = default;
  virtual std::int64_t currentCallState() = 0;
  virtual bool isMuted() = 0;
  virtual bool isKeypadAllowed() = 0;
  virtual bool canSendMessage() = 0;
  virtual bool isAddCallAllowed() = 0;
  virtual bool isMergeCallsAllowed() = 0;
  virtual bool isSwapCallsAllowed() = 0;
  virtual bool isKeypadEnabled() = 0;
  virtual bool isHoldEnabled() = 0;
  // Mode 5's choices: a call waiting goes to voicemail (else it is ignored), and there are a
  // held and an active call (the held one ends) rather than one call (it is held).
  virtual bool shouldShowSendToVoicemail() = 0;
  virtual bool hasHeldAndActiveCalls() = 0;
  // Mode 4 (a conference) offers to split off its last party.
  virtual bool isSplitAllowed() { return false; }
  virtual void inCallButtonWasTapped(PHDrivaneInCallButton& button) = 0;
};

class PHDrivaneInCallButtonsView : public platform::ui::UIView {
 public:
  static constexpr float kModeChangeDuration = 0.35f;
  explicit PHDrivaneInCallButtonsView(platform::ui::CGRect frame);
  ~PHDrivaneInCallButtonsView() override;
  std::string className() const override { return "PHDrivaneInCallButtonsView"; }

  // Not retained: the owner clears it before it goes.
  PHDrivaneInCallButtonsViewDelegate* delegate = nullptr;
  std::int32_t buttonsMode() const { return mode_; }
  // Always animated.
  void setButtonsMode(std::int32_t mode, bool animated);
  float buttonDistributionScalingFactor = 1.17f;
  float distributedFractionForUndistributedFraction(float fraction) const {
    return (fraction - 0.5f) * buttonDistributionScalingFactor + 0.5f;
  }
  // The types of a mode as the delegate's answers make them, left to right.
  static std::vector<std::int32_t> buttonTypesForMode(std::int32_t mode, PHDrivaneInCallButtonsViewDelegate& delegate);
  // "<type key><call kind>", the key of the button of a type for the delegate's call kind.
  std::string buttonKeyForType(std::int32_t type) const;
  // The button of the type for the current call kind; made (transparent, at the fraction)
  // when asked to and there is none.
  std::shared_ptr<PHDrivaneInCallButton> buttonForButtonType(std::int32_t type, bool createIfNecessary, float fraction);
  void updateButtonsForCallModelState();
  void setMuted(bool muted);

  const std::vector<std::shared_ptr<PHDrivaneInCallButton>>& buttonsArray() const { return buttonsArray_; }
  const std::map<std::string, std::shared_ptr<PHDrivaneInCallButton>>& buttonsDictionary() const { return buttonsDictionary_; }
  std::size_t numberOfControls() const { return buttonsArray_.size(); }
  // Dividers placed between the buttons at each mode change; the owner adds them.
  std::vector<std::shared_ptr<platform::ui::UIView>> buttonDividerViews;
  // The button the knob should land on in this mode: the first in modes 0 and 5, the last
  // in mode 3, else none.
  platform::ui::UIView* preferredFocusButton() const;

 private:
  void applyHorizontalPositioningConstraint(float fraction, PHDrivaneInCallButton& button);
  void removeButtons(const std::vector<std::shared_ptr<PHDrivaneInCallButton>>& buttons);
  std::int32_t mode_ = -1;
  std::map<std::string, std::shared_ptr<PHDrivaneInCallButton>> buttonsDictionary_;
  std::vector<std::shared_ptr<PHDrivaneInCallButton>> buttonsArray_;
  std::map<platform::ui::UIView*, std::shared_ptr<platform::ui::NSLayoutConstraint>> dividerConstraints_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dralven
