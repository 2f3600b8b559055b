/*
 * Builds and runs the row of buttons under the in-call strip: which buttons a mode has, how each
 * one looks, and how the row fades from one set to the next. A fixed table gives each button type
 * its name, caption and width; a button draws its look from that name and the kind of call, over a
 * ring that shows focus, touch and lit state. The view asks its delegate for the mode's buttons,
 * keeps them in a dictionary by type and call kind, and passes taps back to the delegate.
 * setButtonsMode comes first, since the later state updates and setMuted touch only buttons that
 * already exist.
 */
#include "apps/Dralven/drivane/PHDrivaneInCallButtons.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "apps/Dralven/common/PHUIConfiguration.h"
#include "apps/Dralven/drivane/PHDrivaneControls.h"
#include "apps/Dralven/drivane/PHDrivaneInCall.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/ui/CarScreen.h"
#include "platform/ui/Graphics.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

struct TypeInfo {
  // Identifies the type in the view's dictionary, where buttonKeyForType appends the number of the
  // call kind.
  const char* key;
  // Feeds the look, the fallback title and the accessibility identifier, as in "car.incall.Mute",
  // so changing one here changes what all three look up.
  const char* name;
  const char* caption;
  // Points; the constructor turns it into a fixed width constraint, so a longer caption has to
  // shrink or wrap instead of widening the button.
  double width;
};

// The button type is the index into this table, so the rows must stay in the order of the
// kPHDrivaneInCallButtonType constants. The constructor also tests ranges of types: the three
// "AndAnswer" rows must stay adjacent, as must the rows from Ignore to SendToVoicemail.
const TypeInfo kTypes[] = {
    {"PHDrivaneInCallButtonTypeEndCall", "End", "DRIVANE_END_BUTTON", 75},
    {"PHDrivaneInCallButtonTypeMute", "Mute", "DRIVANE_MUTE_BUTTON", 75},
    {"PHDrivaneInCallButtonTypeKeypad", "Keypad", "DRIVANE_KEYPAD_BUTTON", 75},
    {"PHDrivaneInCallButtonTypeAddCall", "AddCall", "DRIVANE_ADD_CALL_BUTTON", 75},
    {"PHDrivaneInCallButtonTypeDeclineCall", "Decline", "DRIVANE_DECLINE_BUTTON", 104},
    {"PHDrivaneInCallButtonTypeMergeCalls", "Merge", "DRIVANE_MERGE_CALLS_BUTTON", 75},
    {"PHDrivaneInCallButtonTypeSwapCalls", "Swap", "DRIVANE_SWAP_BUTTON", 75},
    {"PHDrivaneInCallButtonTypeSplit", "Split", "DRIVANE_SPLIT_BUTTON", 75},
    {"PHDrivaneInCallButtonTypeAnswer", "Answer", "DRIVANE_ANSWER_BUTTON", 104},
    {"PHDrivaneInCallButtonTypeDeclineWithMessage", "DeclineWithMessage", "DRIVANE_DECLINE_WITH_MESSAGE", 104},
    {"PHDrivaneInCallButtonTypeEndCallAndAnswer", "EndAndAnswer", "DRIVANE_END_CALL_AND_ANSWER_BUTTON", 104},
    {"PHDrivaneInCallButtonTypeHoldCallAndAnswer", "HoldAndAnswer", "DRIVANE_HOLD_CALL_AND_ANSWER_BUTTON", 104},
    {"PHDrivaneInCallButtonTypeEndHeldAndAnswer", "EndHeldAndAnswer", "DRIVANE_END_HOLD_CALL_AND_ANSWER_BUTTON", 104},
    {"PHDrivaneInCallButtonTypeIgnore", "Ignore", "DRIVANE_IGNORE_BUTTON", 104},
    {"PHDrivaneInCallButtonTypeCallFailureCallBack", "CallBack", "DRIVANE_CALL_BACK_BUTTON", 75},
    {"PHDrivaneInCallButtonTypeCallFailureCancel", "Cancel", "DRIVANE_CANCEL_BUTTON", 75},
    {"PHDrivaneInCallButtonTypeSendToVoicemail", "SendToVoicemail", "DRIVANE_SEND_TO_VOICEMAIL", 75},
    {"PHDrivaneInCallButtonTypeHold", "Hold", "DRIVANE_HOLD_BUTTON", 75},
};

// Null for a number outside the table: with 18 rows, 0 to 17 are valid and -1 or 18 gives null.
// Callers then fall back to an empty string or to a width of 75.
const TypeInfo* infoOf(std::int32_t type) {
  if (type < 0 || type >= static_cast<std::int32_t>(std::size(kTypes))) return nullptr;
  return &kTypes[type];
}

constexpr double kButtonHeight = 75;
// Shared by layoutSubviews and lastBaselineFromTop; if the two used different values, the baseline
// constraint in the buttons view would no longer match the drawn caption.
constexpr double kCaptionTop = 58;
constexpr double kRingSide = 54;

// An icon on a lit ring takes the screen's background colour, so it reads as cut out of the disc.
ui::UIColor darkIconColor() { return PHDrivaneBackgroundColor(); }

}  // namespace

std::string PHDrivaneInCallButtonTypeKey(std::int32_t type) {
  const auto* info = infoOf(type);
  return info ? info->key : "";
}

std::string PHDrivaneInCallButtonName(std::int32_t type) {
  const auto* info = infoOf(type);
  return info ? info->name : "";
}

// ---- ring

PHDrivaneInCallButtonRing::PHDrivaneInCallButtonRing() : UIView({0, 0, kRingSide, kRingSide}) {
  // The ring lies inside the button and must not take the touches meant for it.
  setUserInteractionEnabled(false);
  setBackgroundColor(ui::UIColor::clearColor());
  setOpaque(false);
}

void PHDrivaneInCallButtonRing::setFillColor(std::optional<ui::UIColor> fill) {
  fill_ = std::move(fill);
  setNeedsDisplay();
}

// Replaces whatever fill the ring had, and switching off leaves it with none, so this suits only
// buttons whose resting ring is plain.
void PHDrivaneInCallButtonRing::setToggledOn(bool on) {
  toggledOn_ = on;
  setFillColor(on ? std::optional<ui::UIColor>(ui::UIColor::whiteColor()) : std::nullopt);
}

// Three cases, in order: a filled disc, a plain ring that is touched or focused (drawn as a disc),
// and a plain ring at rest (a thin stroke). Everything stays within the 54 point square: the
// resting stroke, 1 point wide on an oval inset by 1, reaches from 0.5 to 53.5.
void PHDrivaneInCallButtonRing::drawRect(ui::CGContext& ctx, const ui::CGRect&) {
  if (fill_) {
    ui::UIColor fill = *fill_;
    if (highlighted) fill = fill.colorWithAlphaComponent(0.5);
    ctx.setFillColor(fill);
    if (selected) {
      // Focused: a smaller disc inside the focus colour's ring.
      ui::UIBezierPath::bezierPathWithOvalInRect({6, 6, 42, 42}).fillInContext(ctx);
      // A 3 point stroke centred 2.5 points in covers 1 to 4, and the disc begins at 6, which
      // leaves a 2 point gap between the fill and the focus ring.
      ctx.setStrokeColor(PHDrivaneFocusColor());
      auto ring = ui::UIBezierPath::bezierPathWithOvalInRect({2.5, 2.5, 49, 49});
      ring.setLineWidth(3);
      ring.strokeInContext(ctx);
    } else {
      ui::UIBezierPath::bezierPathWithOvalInRect({1, 1, 52, 52}).fillInContext(ctx);
    }
    return;
  }
  if (highlighted || selected) {
    // Touch wins over focus when both are set, so pressing the focused button still shows a
    // change.
    ctx.setFillColor(highlighted ? ui::UIColor::systemMidGrayColor() : PHDrivaneFocusColor());
    ui::UIBezierPath::bezierPathWithOvalInRect({1, 1, 52, 52}).fillInContext(ctx);
    return;
  }
  ctx.setStrokeColor(dimmed ? ui::UIColor::lightGrayColor() : ui::UIColor::systemMidGrayColor());
  auto ring = ui::UIBezierPath::bezierPathWithOvalInRect({1, 1, 52, 52});
  ring.setLineWidth(1);
  ring.strokeInContext(ctx);
}

// ---- button

PHDrivaneInCallButton::PHDrivaneInCallButton(std::int32_t type, std::int64_t callState)
    : UIButton(ui::UIButtonType::Custom, {0, 0, 115, 130}), type_(type), callState_(callState) {
  setTranslatesAutoresizingMaskIntoConstraints(false);
  setContentCompressionResistancePriority(1000, ui::UILayoutConstraintAxis::Horizontal);
  setContentHuggingPriority(250, ui::UILayoutConstraintAxis::Horizontal);
  setClipsToBounds(false);
  // The button supplies its own image for the highlighted state, so the automatic darkening would
  // come on top of it.
  adjustsImageWhenHighlighted = false;
  const auto* info = infoOf(type);
  const std::string name = info ? info->name : "";
  buttonLabel = std::make_shared<ui::UILabel>();
  buttonLabel->setTextAlignment(ui::NSTextAlignment::Center);
  buttonLabel->setTextColor(ui::UIColor::whiteColor());
  buttonLabel->setBackgroundColor(ui::UIColor::clearColor());
  buttonLabel->setOpaque(false);
  buttonLabel->setNumberOfLines(0);
  buttonLabel->setLineBreakMode(ui::NSLineBreakMode::ByWordWrapping);
  buttonLabel->setUserInteractionEnabled(false);
  buttonLabel->setAdjustsFontSizeToFitWidth(true);
  // The answering types have no ring and bring their own selected image, and several steps below
  // depend on this flag.
  const bool answering = type >= kPHDrivaneInCallButtonTypeEndCallAndAnswer && type <= kPHDrivaneInCallButtonTypeEndHeldAndAnswer;
  const bool small = answering || (type >= kPHDrivaneInCallButtonTypeIgnore && type <= kPHDrivaneInCallButtonTypeSendToVoicemail);
  buttonLabel->setFont(ui::UIFont::systemFontOfSize(small ? 10 : 12));
  // The bottom inset of 20 centres an ordinary icon in the upper 55 points, clear of the caption.
  // An answering image is moved upwards by the negative top inset instead.
  imageEdgeInsets = answering ? ui::UIEdgeInsets{-20, 0, 0, 0} : ui::UIEdgeInsets{0, 0, 20, 0};
  addSubview(buttonLabel);
  if (info) buttonLabel->setText(DVLocalizedString(info->caption, "PHDrivane", PHDrivaneButtonTitle(name)));
  const auto look = PHDrivaneButtonLookFor(name, callState);
  // An empty icon name, or an image that can't be found, leaves icon_ null; the button then shows
  // only its caption and, if it has one, its ring.
  icon_ = look.icon.empty() ? nullptr : PHImageNamed(look.icon);
  if (icon_) setImage(look.tint ? icon_->imageWithTintColor(*look.tint) : icon_, ui::UIControlStateNormal);
  // The answering pairs light their own image when focused or picked.
  if (answering && !look.icon.empty())
    if (auto selected = PHImageNamed(look.icon + "_selected")) {
      setImage(selected, ui::UIControlStateSelected);
      setImage(selected, ui::UIControlStateHighlighted);
    }
  iconColor_ = look.tint;
  setAccessibilityIdentifier(name.empty() ? std::string() : "car.incall." + name);
  setAccessibilityLabel(buttonLabel->text());
  ui::NSLayoutConstraint::activateConstraints(
      {widthAnchor().constraintEqualToConstant(intrinsicContentSize().width), heightAnchor().constraintEqualToConstant(kButtonHeight)});
  // The ring has to exist before it can be given its fill, and the fill has to be set before
  // updateToProperIconColor, which reads it to decide whether the icon may be recoloured.
  setHasRingView(!answering);
  // Red, green or blue, white for voicemail; the others' rings are only stroked.
  if (ringView) ringView->setFillColor(look.ringFill);
  updateToProperIconColor();
}

ui::CGSize PHDrivaneInCallButton::intrinsicContentSize() const {
  const auto* info = infoOf(type_);
  return {info ? info->width : 75, kButtonHeight};
}

// Lets the buttons view hold the caption's last line, not the button's frame, at least 10 points
// above its bottom edge.
double PHDrivaneInCallButton::lastBaselineFromTop() const { return kCaptionTop + buttonLabel->lastBaselineFromTop(); }

void PHDrivaneInCallButton::layoutSubviews() {
  UIButton::layoutSubviews();
  const ui::CGRect b = bounds();
  // At the fixed height of 75 the caption has 75 - 58 = 17 points at most, and the next line gives
  // it at least 13, so an empty or very short text still gets a usable frame.
  const double captionHeight = std::max(0.0, std::min(b.height() - kCaptionTop, buttonLabel->sizeThatFits({b.width(), 0}).height));
  buttonLabel->setFrame({0, kCaptionTop, b.width(), std::max(captionHeight, 13.0)});
  if (ringView) {
    // Centred on the icon, or where the icon would stand.
    const ui::CGRect icon = imageView().frame();
    // Without an icon the centre is (75 - 20) / 2 = 27.5, the same middle the bottom inset gives
    // an icon. The ring then spans 0.5 to 54.5 and ends above the caption at 58.
    const ui::CGPoint centre = icon.width() > 0 ? ui::CGPoint{icon.midX(), icon.midY()} : ui::CGPoint{b.midX(), (b.height() - 20) / 2};
    ringView->setFrame({centre.x - kRingSide / 2, centre.y - kRingSide / 2, kRingSide, kRingSide});
  }
}

void PHDrivaneInCallButton::setHasRingView(bool ring) {
  if (ring && !ringView) {
    ringView = std::make_shared<PHDrivaneInCallButtonRing>();
    // Index 0 puts the ring behind the icon and the caption; added on top, a filled disc would
    // cover the icon.
    insertSubviewAtIndex(ringView, 0);
    setNeedsLayout();
  } else if (!ring && ringView) {
    ringView->removeFromSuperview();
    ringView.reset();
  }
}

void PHDrivaneInCallButton::setHighlighted(bool highlighted) {
  UIButton::setHighlighted(highlighted);
  if (ringView) ringView->setHighlighted(highlighted);
  updateToProperIconColor();
}

void PHDrivaneInCallButton::setEnabled(bool enabled) {
  UIButton::setEnabled(enabled);
  // The test is true when the ring's dimming disagrees with the new state: dimmed false with
  // enabled false needs a change, dimmed true with enabled false does not. The redraw is thus
  // asked for only when something changes.
  if (ringView && ringView->dimmed == enabled) {
    ringView->setDimmed(!enabled);
    ringView->setNeedsDisplay();
  }
  buttonLabel->setTextColor(enabled ? ui::UIColor::whiteColor() : ui::UIColor::lightGrayColor());
}

void PHDrivaneInCallButton::setSelected(bool selected) {
  UIButton::setSelected(selected);
  // Buttons without a ring keep the image set for their selected state and need no recolouring.
  if (!ringView) return;
  ringView->setSelected(selected);
  updateToProperIconColor();
}

void PHDrivaneInCallButton::setToggledOn(bool on) {
  if (on == toggledOn_) return;
  toggledOn_ = on;
  // Only Mute and Hold light up. Toggling any other ring would wipe its coloured fill, because the
  // ring's setToggledOn overwrites it.
  if (type_ != kPHDrivaneInCallButtonTypeMute && type_ != kPHDrivaneInCallButtonTypeHold) return;
  if (ringView) ringView->setToggledOn(on);
  updateToProperIconColor();
}

void PHDrivaneInCallButton::updateToProperIconColor() {
  // Only the icons on a plain or lit ring change; the coloured discs keep theirs.
  if (!ringView || type_ == kPHDrivaneInCallButtonTypeSendToVoicemail) return;
  // A lit toggle has a white fill and passes this test. Voicemail's disc is white as well, which
  // is why it is ruled out by type above and not by colour.
  if (ringView->fillColor() && *ringView->fillColor() != ui::UIColor::whiteColor()) return;
  const ui::UIColor colour = isSelected() || toggledOn_ || isHighlighted() ? darkIconColor() : ui::UIColor::whiteColor();
  iconColor_ = colour;
  if (!icon_) return;
  auto tinted = icon_->imageWithTintColor(colour);
  // The same tinted image goes to all three states, so no state is left showing an icon in the
  // colour of an earlier one.
  for (unsigned state : {ui::UIControlStateNormal, ui::UIControlStateSelected, ui::UIControlStateHighlighted}) setImage(tinted, state);
}

// ---- buttons view

PHDrivaneInCallButtonsView::PHDrivaneInCallButtonsView(ui::CGRect frame) : UIView(frame) {
  setBackgroundColor(PHDrivaneBackgroundColor());
  setOpaque(false);
  // The knob's focus lights a ringed button.
  ui::setFocusUpdateHandler(*this, [this](ui::UIView* next) {
    // Every ringed button is set on each focus change, so the one that lost focus goes dark in the
    // same pass; when focus goes to no button here, all of them do.
    for (const auto& [key, button] : buttonsDictionary_)
      if (button->ringView) button->setSelected(button.get() == next);
  });
}

PHDrivaneInCallButtonsView::~PHDrivaneInCallButtonsView() {
  *alive_ = false;
  delegate = nullptr;
}

// The mode numbers stand for: 0 an active call, 1 a held one, 2 two calls, 3 incoming, 4 a
// conference, 5 a call waiting, 6 a failed call. The order of the result is the order on screen,
// and preferredFocusButton relies on it: Answer must stay last in mode 3. Any other number, such
// as -1 for no call, gives an empty row.
std::vector<std::int32_t> PHDrivaneInCallButtonsView::buttonTypesForMode(std::int32_t mode, PHDrivaneInCallButtonsViewDelegate& d) {
  switch (mode) {
    case 0:
    case 1: {
      // Both modes share one layout and differ in the second button. Add Call is always listed,
      // and updateButtonsForCallModelState greys it out when it isn't allowed.
      std::vector<std::int32_t> types{kPHDrivaneInCallButtonTypeEndCall, mode == 0 ? kPHDrivaneInCallButtonTypeMute : kPHDrivaneInCallButtonTypeHold};
      if (d.isKeypadAllowed()) types.push_back(kPHDrivaneInCallButtonTypeKeypad);
      types.push_back(kPHDrivaneInCallButtonTypeAddCall);
      return types;
    }
    case 2:
      return {kPHDrivaneInCallButtonTypeEndCall, kPHDrivaneInCallButtonTypeMute, kPHDrivaneInCallButtonTypeKeypad, kPHDrivaneInCallButtonTypeMergeCalls,
              kPHDrivaneInCallButtonTypeSwapCalls};
    case 3:
      if (d.canSendMessage())
        return {kPHDrivaneInCallButtonTypeDeclineCall, kPHDrivaneInCallButtonTypeDeclineWithMessage, kPHDrivaneInCallButtonTypeAnswer};
      return {kPHDrivaneInCallButtonTypeDeclineCall, kPHDrivaneInCallButtonTypeAnswer};
    case 4: {
      std::vector<std::int32_t> types{kPHDrivaneInCallButtonTypeEndCall, kPHDrivaneInCallButtonTypeMute, kPHDrivaneInCallButtonTypeKeypad,
                                      kPHDrivaneInCallButtonTypeAddCall};
      if (d.isSplitAllowed()) types.push_back(kPHDrivaneInCallButtonTypeSplit);
      return types;
    }
    case 5:
      return {kPHDrivaneInCallButtonTypeEndCallAndAnswer,
              d.shouldShowSendToVoicemail() ? kPHDrivaneInCallButtonTypeSendToVoicemail : kPHDrivaneInCallButtonTypeIgnore,
              d.hasHeldAndActiveCalls() ? kPHDrivaneInCallButtonTypeEndHeldAndAnswer : kPHDrivaneInCallButtonTypeHoldCallAndAnswer};
    case 6: return {kPHDrivaneInCallButtonTypeCallFailureCallBack, kPHDrivaneInCallButtonTypeCallFailureCancel};
    default: return {};
  }
}

std::string PHDrivaneInCallButtonsView::buttonKeyForType(std::int32_t type) const {
  // The call kind is part of the key because it affects the button's look. When the kind goes from
  // 1 to 2, a lookup for End misses the old button and a new one is made; the old one leaves at
  // the next setButtonsMode.
  return PHDrivaneInCallButtonTypeKey(type) + std::to_string(delegate ? delegate->currentCallState() : 0);
}

void PHDrivaneInCallButtonsView::applyHorizontalPositioningConstraint(float fraction, PHDrivaneInCallButton& button) {
  // The position is the constraint's multiplier, so moving a button means replacing the
  // constraint. The old one has to go first, or the two would conflict.
  if (button.horizontalPositioningConstraint) removeConstraint(button.horizontalPositioningConstraint);
  button.horizontalPositioningConstraint = ui::NSLayoutConstraint::constraintWithItem(
      &button, ui::NSLayoutAttribute::CenterX, ui::NSLayoutRelation::Equal, this, ui::NSLayoutAttribute::Right,
      static_cast<double>(distributedFractionForUndistributedFraction(fraction)), 0);
  addConstraint(button.horizontalPositioningConstraint);
}

// Finds or makes the button. The fraction is used only for a new one; a button already in the
// dictionary comes back where it stands, and setButtonsMode moves it.
std::shared_ptr<PHDrivaneInCallButton> PHDrivaneInCallButtonsView::buttonForButtonType(std::int32_t type, bool createIfNecessary, float fraction) {
  const std::string key = buttonKeyForType(type);
  if (auto it = buttonsDictionary_.find(key); it != buttonsDictionary_.end()) return it->second;
  if (!createIfNecessary || PHDrivaneInCallButtonTypeKey(type).empty()) return nullptr;
  auto button = std::make_shared<PHDrivaneInCallButton>(type, delegate ? delegate->currentCallState() : 0);
  // The tap handler is stored in the button itself, so capturing the shared pointer there would
  // make the button keep itself alive.
  PHDrivaneInCallButton* raw = button.get();
  button->addTarget(this, [this, raw](ui::UIControl&) {
    if (delegate) delegate->inCallButtonWasTapped(*raw);
  }, ui::UIControlEventTouchUpInside);
  addSubview(button);
  addConstraint(button->lastBaselineAnchor().constraintLessThanOrEqualToAnchor(bottomAnchor(), -10));
  addConstraint(button->centerYAnchor().constraintEqualToAnchor(centerYAnchor()));
  applyHorizontalPositioningConstraint(fraction, *button);
  // New buttons start invisible, and only the animation in setButtonsMode brings them up.
  button->setAlpha(0);
  buttonsDictionary_[key] = button;
  // Mute gets its lit state here because updateButtonsForCallModelState leaves it out; later
  // changes arrive through setMuted.
  if (type == kPHDrivaneInCallButtonTypeMute && delegate) button->setToggledOn(delegate->isMuted());
  return button;
}

void PHDrivaneInCallButtonsView::removeButtons(const std::vector<std::shared_ptr<PHDrivaneInCallButton>>& buttons) {
  for (const auto& button : buttons) {
    for (auto it = buttonsDictionary_.begin(); it != buttonsDictionary_.end();) {
      if (it->second != button) {
        ++it;
        continue;
      }
      // Collected first and removed together, so that the list of constraints isn't changed while
      // it is being walked. The width and height constraints belong to the button and go with it.
      std::vector<std::shared_ptr<ui::NSLayoutConstraint>> gone;
      for (const auto& c : constraints())
        if (c->firstItem() == button.get() || c->secondItem() == button.get()) gone.push_back(c);
      removeConstraints(gone);
      button->horizontalPositioningConstraint.reset();
      button->removeFromSuperview();
      it = buttonsDictionary_.erase(it);
    }
  }
}

// Makes the missing buttons, then fades and slides from the old row to the new one. Buttons in
// both sets are kept and moved. Without a delegate there are no types, so every button leaves.
void PHDrivaneInCallButtonsView::setButtonsMode(std::int32_t mode, bool) {
  buttonDistributionScalingFactor = 1.17f;
  const auto types = delegate ? buttonTypesForMode(mode, *delegate) : std::vector<std::int32_t>{};
  if (mode == 5 || (mode == 3 && types.size() == 3)) buttonDistributionScalingFactor = 1.25f;
  // Spreads the buttons evenly with a gap at both ends: four buttons give a step of 0.2 and
  // fractions 0.2, 0.4, 0.6 and 0.8. An empty row gives a step of 1, so there is no division by
  // zero.
  const float step = 1.0f / static_cast<float>(types.size() + 1);
  std::vector<std::shared_ptr<PHDrivaneInCallButton>> shown;
  for (std::size_t i = 0; i < types.size(); ++i)
    if (auto b = buttonForButtonType(types[i], true, static_cast<float>(i + 1) * step)) shown.push_back(b);
  // Settles the new buttons at their places before the animation starts; otherwise they would
  // slide in from their initial frame while fading in.
  layoutIfNeeded();
  buttonsArray_ = shown;
  std::vector<std::shared_ptr<PHDrivaneInCallButton>> leaving;
  bool focusLeaves = false;
  // This walks the whole dictionary, so buttons left over from a fade that was cut short are
  // picked up again. Whether the focused button is leaving must be noted here, because the
  // animation clears its selection.
  for (const auto& [key, button] : buttonsDictionary_)
    if (std::find(shown.begin(), shown.end(), button) == shown.end()) {
      leaving.push_back(button);
      focusLeaves = focusLeaves || button->isSelected();
    }
  // The completion can run after the view is gone, so it checks this flag before it touches any
  // member.
  std::weak_ptr<bool> alive = alive_;
  // The animation block captures locals by reference and so must run before this method returns;
  // the completion outlives it and takes copies.
  ui::UIView::animateWithDuration(static_cast<double>(kModeChangeDuration), [&] {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // A button that stays slides to its new place: End moves from 0.2 in a row of four to about
      // 0.167 in a row of five.
      applyHorizontalPositioningConstraint(static_cast<float>(i + 1) * step, *shown[i]);
      shown[i]->setAlpha(1);
      // Back in a mode before its fade-out ended: the runner finds it again.
      shown[i]->setAccessibilityIdentifier("car.incall." + PHDrivaneInCallButtonName(shown[i]->inCallButtonType()));
    }
    for (const auto& button : leaving) {
      button->setAlpha(0);
      button->setAccessibilityIdentifier("");
      button->setSelected(false);
    }
    for (std::size_t k = 0; k < buttonDividerViews.size(); ++k) {
      auto& divider = buttonDividerViews[k];
      if (divider->superview() != this) addSubview(divider);
      divider->setTranslatesAutoresizingMaskIntoConstraints(false);
      if (auto it = dividerConstraints_.find(divider.get()); it != dividerConstraints_.end()) removeConstraint(it->second);
      // Each divider stands halfway between two neighbours: with a step of 0.25 the first is at
      // 1.5 * 0.25 = 0.375, between the buttons at 0.25 and 0.5.
      auto c = ui::NSLayoutConstraint::constraintWithItem(divider.get(), ui::NSLayoutAttribute::CenterX, ui::NSLayoutRelation::Equal, this,
                                                          ui::NSLayoutAttribute::Right,
                                                          static_cast<double>(distributedFractionForUndistributedFraction((static_cast<float>(k) + 1.5f) * step)), 0);
      dividerConstraints_[divider.get()] = c;
      addConstraint(c);
      divider->setAlpha(1);
    }
    layoutIfNeeded();
  }, [this, alive, leaving, mode](bool finished) {
    if (alive.expired() || !*alive.lock()) return;
    // A later mode change owns the buttons now.
    if (finished && mode_ == mode) removeButtons(leaving);
  });
  mode_ = mode;
  updateButtonsForCallModelState();
  if (focusLeaves)
    if (auto* window = dynamic_cast<ui::CarWindow*>(this->window()))
      if (auto* preferred = preferredFocusButton()) window->focusView(preferred);
}

// The first button in modes 0 and 5 (End, or end and answer) and the last in mode 3 (Answer). Null
// in the other modes means that setButtonsMode leaves the focus alone.
ui::UIView* PHDrivaneInCallButtonsView::preferredFocusButton() const {
  if (buttonsArray_.empty()) return nullptr;
  if (mode_ == 0 || mode_ == 5) return buttonsArray_.front().get();
  if (mode_ == 3) return buttonsArray_.back().get();
  return nullptr;
}

void PHDrivaneInCallButtonsView::updateButtonsForCallModelState() {
  if (!delegate) return;
  // Looks up without creating, so an update never adds a button that the current mode doesn't
  // have.
  auto existing = [this](std::int32_t type) { return buttonForButtonType(type, false, 0); };
  if (auto b = existing(kPHDrivaneInCallButtonTypeAddCall)) b->setEnabled(delegate->isAddCallAllowed());
  if (auto b = existing(kPHDrivaneInCallButtonTypeMergeCalls)) b->setEnabled(delegate->isMergeCallsAllowed());
  if (auto b = existing(kPHDrivaneInCallButtonTypeSwapCalls)) b->setEnabled(delegate->isSwapCallsAllowed());
  if (auto b = existing(kPHDrivaneInCallButtonTypeKeypad)) b->setEnabled(delegate->isKeypadEnabled());
  if (auto b = existing(kPHDrivaneInCallButtonTypeHold)) b->setToggledOn(delegate->isHoldEnabled());
}

void PHDrivaneInCallButtonsView::setMuted(bool muted) {
  if (auto b = buttonForButtonType(kPHDrivaneInCallButtonTypeMute, false, 0)) b->setToggledOn(muted);
}

}  // namespace dralven
