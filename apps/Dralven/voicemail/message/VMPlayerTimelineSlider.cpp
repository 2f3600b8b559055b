/*
 * Places one slider above two time labels and keeps the labels' text, fonts and baselines in step.
 * Times set from outside go to the slider first and the labels then read them back from it; beside
 * that this view keeps just a flag for an unknown duration. Scrubbing travels the other way, from
 * the slider through the detailSlider methods to the delegate. The label constraints exist only
 * while the labels are in use, so a switch unloads the whole set, changes the subviews and loads
 * the set for the new state.
 */
#include "apps/Dralven/voicemail/message/VMPlayerTimelineSlider.h"

#include <cmath>

#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "apps/Dralven/voicemail/message/VMFormatting.h"

namespace dralven::vm {

namespace ui = platform::ui;

namespace {

std::string unknownDurationText() { return DVLocalizedString("UNKNOWN_DURATION", "Voicemail", ""); }

// The short footnote font's size at the current text size.
double footnotePointSize() { return ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Footnote).pointSize(); }

// The distance from the slider's baseline to the labels', grown with the text size and rounded up
// to a whole point: a scaled value of 19.2 gives 20. A font that carries no text style has nothing
// to scale by and gets the plain 16.
double baselineConstant() {
  const ui::UIFont font = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Footnote);
  if (!font.textStyle()) return 16;
  return std::ceil(ui::UIFontMetrics(*font.textStyle()).scaledValueForValue(16));
}

// Names the constraint and hands the same pointer back, so that making, naming and storing fit in
// one expression. It does not activate the constraint.
std::shared_ptr<ui::NSLayoutConstraint> identified(std::shared_ptr<ui::NSLayoutConstraint> c, const char* name) {
  c->setIdentifier(name);
  return c;
}

}  // namespace

// For style 2 the seconds are already the time left, so they go in as the second argument with 0
// before them: 56 reads "-0:56". Any style other than 2 is formatted as elapsed time.
std::string AVTimeFormatter::stringFromSeconds(double seconds) const {
  return style == 2 ? VMRemainingText(0, seconds) : VMElapsedText(seconds);
}

// The order matters: loadView makes the slider and labels that the next two calls dereference, and
// labelsEnabled_ decides which set loadConstraints builds.
VMPlayerTimelineSlider::VMPlayerTimelineSlider() {
  labelsEnabled_ = true;
  loadView();
  updateFonts();
  loadConstraints();
}

void VMPlayerTimelineSlider::loadView() {
  slider_ = std::make_shared<VMDetailSlider>();
  slider_->delegate = this;
  // Off here and for the labels, or constraints made from the autoresizing mask would compete with
  // those of loadConstraints.
  slider_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(slider_);
  auto label = [this](ui::NSTextAlignment alignment) {
    auto l = std::make_shared<ui::UILabel>();
    l->setBackgroundColor(std::nullopt);
    l->setLineBreakMode(ui::NSLineBreakMode::ByClipping);
    l->setOpaque(false);
    l->setText(unknownDurationText());
    l->setTextColor(ui::UIColor::systemGrayColor());
    l->setTranslatesAutoresizingMaskIntoConstraints(false);
    l->setTextAlignment(alignment);
    addSubview(l);
    return l;
  };
  elapsedTimeLabel_ = label(ui::NSTextAlignment::Right);
  remainingTimeLabel_ = label(ui::NSTextAlignment::Left);
}

// Gathers the constraints that exist now, as the two layouts never fill all twelve members: with
// labels on the slider's bottom one is null (eleven remain), with labels off the eight label ones
// are (four remain).
std::vector<std::shared_ptr<ui::NSLayoutConstraint>> VMPlayerTimelineSlider::storedConstraints() const {
  std::vector<std::shared_ptr<ui::NSLayoutConstraint>> all;
  for (const auto& c : {sliderLeadingAnchorLayoutConstraint, sliderTrailingAnchorLayoutConstraint, sliderTopAnchorLayoutConstraint,
                        sliderBottomAnchorLayoutConstraint, elapsedTimeLabelLeadingAnchorLayoutConstraint,
                        elapsedTimeLabelFirstBaselineAnchorLayoutConstraint, elapsedTimeLabelBottomAnchorLayoutConstraint,
                        remainingTimeLabelLeadingAnchorLayoutConstraint, remainingTimeLabelTrailingAnchorLayoutConstraint,
                        remainingTimeLabelFirstBaselineAnchorLayoutConstraint, remainingTimeLabelBottomAnchorLayoutConstraint,
                        labelBaselinesLayoutConstraint})
    if (c) all.push_back(c);
  return all;
}

// Builds and activates the set for the current labelsEnabled_. Call unloadConstraints before a
// second load: the members are overwritten here, and constraints still active from an earlier load
// could then no longer be reached to deactivate them.
void VMPlayerTimelineSlider::loadConstraints() {
  auto& s = *slider_;
  sliderLeadingAnchorLayoutConstraint = identified(s.leadingAnchor().constraintEqualToAnchor(leadingAnchor()), "sliderLeadingAnchorLayoutConstraint");
  // The view's edge comes first in the trailing and bottom constraints, so that a positive
  // constant would mean an inset, as it does for the leading and top ones.
  sliderTrailingAnchorLayoutConstraint =
      identified(trailingAnchor().constraintEqualToAnchor(s.trailingAnchor()), "sliderTrailingAnchorLayoutConstraint");
  sliderTopAnchorLayoutConstraint = identified(s.topAnchor().constraintEqualToAnchor(topAnchor()), "sliderTopAnchorLayoutConstraint");
  ui::NSLayoutConstraint::activateConstraints(
      {sliderLeadingAnchorLayoutConstraint, sliderTrailingAnchorLayoutConstraint, sliderTopAnchorLayoutConstraint});
  if (labelsEnabled_) {
    loadLabelConstraints();
  } else {
    // With no labels below it the slider itself must reach the view's bottom; with labels on,
    // their bottoms bound the view instead.
    sliderBottomAnchorLayoutConstraint = identified(bottomAnchor().constraintEqualToAnchor(s.bottomAnchor()), "sliderBottomAnchorLayoutConstraint");
    sliderBottomAnchorLayoutConstraint->setActive(true);
  }
}

// Both labels must already be subviews, since a constraint can only be activated between views
// that share an ancestor. The baseline and bottom constraints are inequalities: the labels may
// stand lower than the minimum distance, and the view may reach below them.
void VMPlayerTimelineSlider::loadLabelConstraints() {
  auto& s = *slider_;
  auto& elapsed = *elapsedTimeLabel_;
  auto& remaining = *remainingTimeLabel_;
  elapsedTimeLabelLeadingAnchorLayoutConstraint =
      identified(elapsed.leadingAnchor().constraintEqualToAnchor(leadingAnchor()), "elapsedTimeLabelLeadingAnchorLayoutConstraint");
  elapsedTimeLabelFirstBaselineAnchorLayoutConstraint =
      identified(elapsed.firstBaselineAnchor().constraintGreaterThanOrEqualToAnchor(s.lastBaselineAnchor(),
                                                                              elapsedTimeLabelFirstBaselineAnchorLayoutConstraintConstant()),
            "elapsedTimeLabelFirstBaselineAnchorLayoutConstraint");
  elapsedTimeLabelBottomAnchorLayoutConstraint =
      identified(bottomAnchor().constraintGreaterThanOrEqualToAnchor(elapsed.bottomAnchor()), "elapsedTimeLabelBottomAnchorLayoutConstraint");
  remainingTimeLabelLeadingAnchorLayoutConstraint = identified(remaining.leadingAnchor().constraintGreaterThanOrEqualToAnchor(elapsed.leadingAnchor()),
                                                          "remainingTimeLabelLeadingAnchorLayoutConstraint");
  remainingTimeLabelTrailingAnchorLayoutConstraint =
      identified(trailingAnchor().constraintEqualToAnchor(remaining.trailingAnchor()), "remainingTimeLabelTrailingAnchorLayoutConstraint");
  remainingTimeLabelFirstBaselineAnchorLayoutConstraint =
      identified(remaining.firstBaselineAnchor().constraintGreaterThanOrEqualToAnchor(
                s.lastBaselineAnchor(), remainingTimeLabelFirstBaselineAnchorLayoutConstraintConstant()),
            "remainingTimeLabelFirstBaselineAnchorLayoutConstraint");
  remainingTimeLabelBottomAnchorLayoutConstraint = identified(bottomAnchor().constraintGreaterThanOrEqualToAnchor(remaining.bottomAnchor()),
                                                         "remainingTimeLabelBottomAnchorLayoutConstraint");
  // Ties the two labels to one line, so whichever is pushed lower takes the other along.
  // firstBaselineFromTop relies on this when it asks the elapsed label alone.
  labelBaselinesLayoutConstraint = remaining.firstBaselineAnchor().constraintEqualToAnchor(elapsed.firstBaselineAnchor());
  ui::NSLayoutConstraint::activateConstraints({elapsedTimeLabelLeadingAnchorLayoutConstraint, elapsedTimeLabelFirstBaselineAnchorLayoutConstraint,
                                               elapsedTimeLabelBottomAnchorLayoutConstraint, remainingTimeLabelLeadingAnchorLayoutConstraint,
                                               remainingTimeLabelTrailingAnchorLayoutConstraint,
                                               remainingTimeLabelFirstBaselineAnchorLayoutConstraint,
                                               remainingTimeLabelBottomAnchorLayoutConstraint, labelBaselinesLayoutConstraint});
}

void VMPlayerTimelineSlider::unloadConstraints() {
  // Must come before the resets, because storedConstraints collects from the very members that are
  // cleared below.
  ui::NSLayoutConstraint::deactivateConstraints(storedConstraints());
  sliderLeadingAnchorLayoutConstraint.reset();
  sliderTrailingAnchorLayoutConstraint.reset();
  sliderTopAnchorLayoutConstraint.reset();
  sliderBottomAnchorLayoutConstraint.reset();
  elapsedTimeLabelLeadingAnchorLayoutConstraint.reset();
  elapsedTimeLabelFirstBaselineAnchorLayoutConstraint.reset();
  elapsedTimeLabelBottomAnchorLayoutConstraint.reset();
  remainingTimeLabelLeadingAnchorLayoutConstraint.reset();
  remainingTimeLabelTrailingAnchorLayoutConstraint.reset();
  remainingTimeLabelFirstBaselineAnchorLayoutConstraint.reset();
  remainingTimeLabelBottomAnchorLayoutConstraint.reset();
  labelBaselinesLayoutConstraint.reset();
}

// The old constraints go before the subviews change, and the new ones come after, when the labels
// are back in the view. Removed labels stay owned by their members and still receive text and
// fonts, so they return showing the current times.
void VMPlayerTimelineSlider::setLabelsEnabled(bool enabled) {
  if (enabled == labelsEnabled_) return;
  labelsEnabled_ = enabled;
  unloadConstraints();
  if (enabled) {
    addSubview(elapsedTimeLabel_);
    addSubview(remainingTimeLabel_);
  } else {
    elapsedTimeLabel_->removeFromSuperview();
    remainingTimeLabel_->removeFromSuperview();
  }
  // Loaded again for the new state, as an update of the constraints does.
  loadConstraints();
  setNeedsLayout();
}

double VMPlayerTimelineSlider::elapsedTimeLabelFirstBaselineAnchorLayoutConstraintConstant() const { return baselineConstant(); }

// Same value as for the elapsed label. As the baselines are tied together, a larger value for
// either one would move both labels.
double VMPlayerTimelineSlider::remainingTimeLabelFirstBaselineAnchorLayoutConstraintConstant() const { return baselineConstant(); }

// The font is made from a plain point size taken from the footnote style, so it has to be made
// again whenever the text size changes.
void VMPlayerTimelineSlider::updateFonts() {
  const ui::UIFont font = ui::UIFont::systemFontOfSizeAlternate(footnotePointSize(), ui::UIFontWeight::Regular);
  elapsedTimeLabel_->setFont(font);
  remainingTimeLabel_->setFont(font);
}

// Changes the live constraints in place instead of loading them again. With labels off both are
// null and nothing is lost, as the next load computes the constants afresh.
void VMPlayerTimelineSlider::updateConstraintsConstants() {
  if (elapsedTimeLabelFirstBaselineAnchorLayoutConstraint)
    elapsedTimeLabelFirstBaselineAnchorLayoutConstraint->setConstant(elapsedTimeLabelFirstBaselineAnchorLayoutConstraintConstant());
  if (remainingTimeLabelFirstBaselineAnchorLayoutConstraint)
    remainingTimeLabelFirstBaselineAnchorLayoutConstraint->setConstant(remainingTimeLabelFirstBaselineAnchorLayoutConstraintConstant());
}

void VMPlayerTimelineSlider::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  UIView::traitCollectionDidChange(previous);
  // Other trait changes, such as a new colour scheme, affect neither fonts nor distances here.
  if (traitCollection().preferredContentSizeCategory == previous.preferredContentSizeCategory) return;
  updateFonts();
  updateConstraintsConstants();
  setNeedsLayout();
}

// Reads the label's frame, so the result belongs to the last layout and is out of date while a new
// one is pending.
double VMPlayerTimelineSlider::firstBaselineFromTop() const {
  return elapsedTimeLabel_->frame().minY() + elapsedTimeLabel_->firstBaselineFromTop();
}

double VMPlayerTimelineSlider::lastBaselineFromTop() const { return firstBaselineFromTop(); }

void VMPlayerTimelineSlider::setDuration(double seconds) {
  durationKnown_ = !std::isnan(seconds);
  // Not-a-number equals nothing, itself included, so an unknown duration always gets past this
  // return and refreshes the labels.
  if (seconds == slider_->maximumTime()) return;
  slider_->setMaximumTime(seconds);
  updateElapsedTimeLabelText();
  updateRemainingTimeLabelText();
}

// Only the slider's movement is animated; the labels change at once, to the time the slider
// reports back.
void VMPlayerTimelineSlider::setElapsedTime(double seconds, bool animated) {
  slider_->setElapsedTime(seconds, animated);
  updateElapsedTimeLabelText();
  updateRemainingTimeLabelText();
}

// Not-a-number stands for an unknown time left and becomes the placeholder text further on. With a
// duration of 60 and 4 elapsed the result is 56.
double VMPlayerTimelineSlider::remainingTime() const {
  if (!durationKnown_) return std::nan("");
  return slider_->maximumTime() - slider_->elapsedTime();
}

std::string VMPlayerTimelineSlider::localizedStringForTimeInterval(double seconds, const AVTimeFormatter& formatter) {
  if (std::isnan(seconds)) return unknownDurationText();
  return formatter.stringFromSeconds(seconds);
}

void VMPlayerTimelineSlider::updateElapsedTimeLabelText() {
  // Both label updates share one formatter, so each sets its style first; a style set through
  // timeFormatter() does not last beyond the next update.
  timeFormatter_.style = 1;
  elapsedTimeLabel_->setText(localizedStringForTimeInterval(elapsedTime(), timeFormatter_));
}

void VMPlayerTimelineSlider::updateRemainingTimeLabelText() {
  timeFormatter_.style = 2;
  remainingTimeLabel_->setText(localizedStringForTimeInterval(remainingTime(), timeFormatter_));
}

void VMPlayerTimelineSlider::detailSliderTrackingDidBegin(VMDetailSlider&) {
  if (delegate) delegate->playerTimelineSliderScrubbingDidBegin(*this);
}

void VMPlayerTimelineSlider::detailSliderTrackingDidCancel(VMDetailSlider&) {
  if (delegate) delegate->playerTimelineSliderScrubbingDidCancel(*this);
}

void VMPlayerTimelineSlider::detailSliderTrackingDidEnd(VMDetailSlider&) {
  if (delegate) delegate->playerTimelineSliderScrubbingDidEnd(*this);
}

// Passes the scrubbed time on and leaves the labels alone; a delegate that wants them to follow
// the thumb has to set the time itself.
void VMPlayerTimelineSlider::detailSliderDidChangeElapsedTime(VMDetailSlider&, double seconds) {
  if (delegate) delegate->playerTimelineSliderDidChangeElapsedTime(*this, seconds);
}

}  // namespace dralven::vm
