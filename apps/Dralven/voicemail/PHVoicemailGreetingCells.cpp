/*
 * Builds and lays out two table cells for recording, playing and scrubbing a voicemail greeting.
 * The playback cell lays out its buttons through one path that creates constraints once and then
 * only adjusts their constants; a text size notification re-enters that path, first swapping the
 * horizontal anchor if the layout changes between side by side and stacked. Taps leave through a
 * delegate pointer read at tap time. The slider cell creates its views first and its constraints
 * second, fades between two overlapping views by alpha, and turns slider movement into player
 * seeks.
 */
#include "apps/Dralven/voicemail/PHVoicemailGreetingCells.h"

#include <algorithm>
#include <cmath>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/voicemail/PHVoicemailPlayerController.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

// Read from the current text size on each call, so two calls can differ if the user changes the
// size in between. The playback cell therefore keeps its own copy of the answer to know which
// layout is in place.
bool greetingCellsAccessible() { return ui::isAccessibilityCategory(ui::currentContentSizeCategory()); }

}  // namespace

// ---- the playback cell

PHVoicemailGreetingPlaybackCell::PHVoicemailGreetingPlaybackCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier)) {
  // The observer block holds a plain this, so the token has to be kept and removed in the
  // destructor; otherwise a later size change would call into a destroyed cell.
  sizeToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIContentSizeCategoryDidChangeNotification, nullptr, [this](const ui::NSNotification&) { handleContentSizeCategoryDidChangeNotification(); });
  separatorInset = {};
  setLayoutMargins({});
  // Must be set before updateConstraints runs at the end of the constructor, because the first
  // horizontal constraint is chosen from it.
  accessibilityConstraintsEnabled = greetingCellsAccessible();
  auto make = [this](const char* id, const char* title, ui::NSTextAlignment alignment, auto tapped) {
    auto button = std::make_shared<ui::UIButton>(ui::UIButtonType::Custom);
    button->setAccessibilityIdentifier(id);
    // With the autoresizing mask still translated, the system would add constraints of its own
    // that conflict with the ones built below.
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    button->addTarget(this, [tapped](ui::UIControl&) { tapped(); }, ui::UIControlEventTouchUpInside);
    // Priority 1000 is the required level: a button neither stretches nor shrinks vertically, and
    // its title is not squeezed horizontally when the two buttons compete for width.
    button->setContentHuggingPriority(1000, ui::UILayoutConstraintAxis::Vertical);
    button->setContentCompressionResistancePriority(1000, ui::UILayoutConstraintAxis::Vertical);
    button->setContentCompressionResistancePriority(1000, ui::UILayoutConstraintAxis::Horizontal);
    button->setTitleColor(tintColor(), ui::UIControlStateNormal);
    button->setTitleColor(ui::UIColor::systemGrayColor(), ui::UIControlStateDisabled);
    button->titleLabel().setTextAlignment(alignment);
    button->setTitle(DVLocalizedString(title, "Voicemail", ""), ui::UIControlStateNormal);
    contentView().addSubview(button);
    return button;
  };
  // The closure looks at delegate when the tap arrives, not now, so a delegate may be set or
  // cleared after construction, and a tap without one does nothing.
  playStopButton = make("greeting.play", "PLAY", ui::NSTextAlignment::Left, [this] {
    if (delegate) delegate->playStopButtonTapped();
  });
  recordStopButton = make("greeting.record", "RECORD", ui::NSTextAlignment::Right, [this] {
    if (delegate) delegate->recordStopButtonTapped();
  });
  updateFonts();
  // Needs both buttons in the content view already, since the constraints are made from their
  // anchors.
  updateConstraints();
}

PHVoicemailGreetingPlaybackCell::~PHVoicemailGreetingPlaybackCell() {
  delegate = nullptr;
  ui::NSNotificationCenter::defaultCenter().removeObserver(sizeToken_);
}

double PHVoicemailGreetingPlaybackCell::rowHeight() {
  // The base height doubles from 43 to 86 at accessibility sizes because the buttons are then
  // stacked in two lines; the result is scaled again with the body font.
  // updateConstraintsConstants derives its vertical offsets from this value.
  return ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(greetingCellsAccessible() ? 86 : 43);
}

void PHVoicemailGreetingPlaybackCell::setEnabled(bool enabled) {
  playStopButton->setEnabled(enabled);
  recordStopButton->setEnabled(enabled);
}

void PHVoicemailGreetingPlaybackCell::updateFonts() {
  const ui::UIFont font = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
  playStopButton->titleLabel().setFont(font);
  recordStopButton->titleLabel().setFont(font);
}

// Runs once, guarded by builtConstraints in updateConstraints; a second run would add duplicate
// constraints. The constants are left at zero here, except for the left margin, and are set
// straight afterwards by updateConstraintsConstants.
void PHVoicemailGreetingPlaybackCell::buildConstraints() {
  auto& content = contentView();
  playStopYConstraint = playStopButton->centerYAnchor().constraintEqualToAnchor(content.centerYAnchor());
  playStopYConstraint->setIdentifier("playStopYConstraint");
  content.addConstraint(playStopYConstraint);
  content.addConstraint(playStopButton->bottomAnchor().constraintLessThanOrEqualToAnchor(content.bottomAnchor()));
  content.addConstraint(playStopButton->leftAnchor().constraintEqualToAnchor(content.leftAnchor(), 15));
  recordStopYConstraint = recordStopButton->centerYAnchor().constraintEqualToAnchor(content.centerYAnchor());
  recordStopYConstraint->setIdentifier("recordStopYConstraint");
  content.addConstraint(recordStopYConstraint);
  updateRecordStopXConstraints();
  builtConstraints = true;
}

// A constraint's anchors are fixed once it is made, so changing layout means removing the old one
// and adding another. The new one starts with a constant of 0, so updateConstraintsConstants must
// follow; otherwise the side by side layout would lose its right margin.
void PHVoicemailGreetingPlaybackCell::updateRecordStopXConstraints() {
  auto& content = contentView();
  if (recordStopXConstraint) content.removeConstraint(recordStopXConstraint);
  recordStopXConstraint = accessibilityConstraintsEnabled
                              ? recordStopButton->leftAnchor().constraintEqualToAnchor(playStopButton->leftAnchor())
                              : recordStopButton->rightAnchor().constraintEqualToAnchor(content.rightAnchor());
  recordStopXConstraint->setIdentifier("recordStopXConstraint");
  content.addConstraint(recordStopXConstraint);
}

void PHVoicemailGreetingPlaybackCell::updateConstraintsConstants() {
  if (accessibilityConstraintsEnabled) {
    // Stacked at the left margin, a quarter of the row above and below the centre.
    recordStopXConstraint->setConstant(0);
    // With a row height of 172 the offsets are -43 and +43, which puts the two button centres at
    // 43 and 129 in a content view of that height.
    playStopYConstraint->setConstant(-0.25 * rowHeight());
    recordStopYConstraint->setConstant(0.25 * rowHeight());
  } else {
    // Negative because the button's right edge is measured from the content's right edge: in a
    // content width of 320 it ends at 305. The left margin of the play button is a matching 15.
    recordStopXConstraint->setConstant(-15);
    playStopYConstraint->setConstant(0);
    recordStopYConstraint->setConstant(0);
  }
}

void PHVoicemailGreetingPlaybackCell::updateConstraints() {
  if (!builtConstraints) buildConstraints();
  updateConstraintsConstants();
  setNeedsLayout();
}

void PHVoicemailGreetingPlaybackCell::handleContentSizeCategoryDidChangeNotification() {
  PHDefaultLog().log("%@ is handling <%@>", className(), std::string(ui::UIContentSizeCategoryDidChangeNotification));
  const bool accessible = greetingCellsAccessible();
  // Only crossing between ordinary and accessibility sizes replaces the horizontal constraint. A
  // change within one group keeps it, but fonts and offsets are still refreshed below because both
  // scale with the text size.
  if (accessible != accessibilityConstraintsEnabled) {
    accessibilityConstraintsEnabled = accessible;
    updateRecordStopXConstraints();
  }
  updateFonts();
  updateConstraints();
}

// ---- the slider cell

PHVoicemailGreetingSliderCell::PHVoicemailGreetingSliderCell(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                                             std::shared_ptr<PHVoicemailPlayerController> player)
    : UITableViewCell(style, std::move(reuseIdentifier)), player_(std::move(player)) {
  // The order matters: loadConstraints dereferences the bar and the slider that loadContentView
  // creates, and anchors them to the content view they were added to.
  commonInit();
  loadContentView();
  loadConstraints();
}

std::string PHVoicemailGreetingSliderCell::reuseIdentifier() { return "PHVoicemailGreetingSliderCellReuseIdentifier"; }

void PHVoicemailGreetingSliderCell::commonInit() {
  setLayoutMargins({});
  separatorInset = {};
}

void PHVoicemailGreetingSliderCell::loadContentView() {
  progressView_ = std::make_shared<ui::UIProgressView>(ui::UIProgressViewStyle::Default);
  progressView_->setAccessibilityIdentifier("greeting.progress");
  progressView_->setProgress(0);
  progressView_->progressTintColor = ui::UIColor::systemRedColor();
  timelineSlider_ = std::make_shared<vm::VMPlayerTimelineSlider>();
  timelineSlider_->setAccessibilityIdentifier("greeting.slider");
  // Both views occupy the same place, so alpha alone decides which one is seen.
  timelineSlider_->setAlpha(0);
  timelineSlider_->delegate = this;
  timelineSlider_->setLabelsEnabled(false);
  for (const std::shared_ptr<ui::UIView>& v : {std::static_pointer_cast<ui::UIView>(progressView_), std::static_pointer_cast<ui::UIView>(timelineSlider_)}) {
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView().addSubview(v);
  }
}

// Asks for the current setting each time instead of caching it, so the height computed from it is
// right whenever updateConstraintsConstants is called.
bool PHVoicemailGreetingSliderCell::isAccessiblityConstraintsEnabled() const { return greetingCellsAccessible(); }

double PHVoicemailGreetingSliderCell::progressViewHeightAnchorConstraintConstant() const {
  return isAccessiblityConstraintsEnabled() ? 14 : 7;
}

// One list serves both activation and deactivation, so the two stay matched; a constraint added to
// loadConstraints must be added here too. The pointers are empty until loadConstraints has run.
std::vector<std::shared_ptr<ui::NSLayoutConstraint>> PHVoicemailGreetingSliderCell::constraints() const {
  return {progressViewLeadingAnchorConstraint, progressViewTrailingAnchorConstraint, progressViewCenterYAnchorConstraint,
          progressViewHeightAnchorConstraint,  timelineSliderLeadingAnchorConstraint, timelineSliderTrailingAnchorConstraint,
          timelineSliderCenterYAnchorConstraint};
}

void PHVoicemailGreetingSliderCell::loadConstraints() {
  auto& content = contentView();
  auto& bar = *progressView_;
  auto& slider = *timelineSlider_;
  // The bar and the slider share one frame, 15 points in from either side.
  progressViewLeadingAnchorConstraint = bar.leadingAnchor().constraintEqualToAnchor(content.leadingAnchor(), 15);
  progressViewLeadingAnchorConstraint->setIdentifier("progressViewLeadingAnchorConstraint");
  // Written from the content's edge to the bar's, which makes the constant positive: in a content
  // width of 320 the bar spans 15 to 305.
  progressViewTrailingAnchorConstraint = content.trailingAnchor().constraintEqualToAnchor(bar.trailingAnchor(), 15);
  progressViewTrailingAnchorConstraint->setIdentifier("progressViewTrailingAnchorConstraint");
  progressViewCenterYAnchorConstraint = bar.centerYAnchor().constraintEqualToAnchor(content.centerYAnchor());
  progressViewCenterYAnchorConstraint->setIdentifier("progressViewCenterYAnchorConstraint");
  progressViewHeightAnchorConstraint = bar.heightAnchor().constraintEqualToConstant(progressViewHeightAnchorConstraintConstant());
  progressViewHeightAnchorConstraint->setIdentifier("progressViewHeightAnchorConstraint");
  timelineSliderLeadingAnchorConstraint = slider.leadingAnchor().constraintEqualToAnchor(bar.leadingAnchor());
  timelineSliderLeadingAnchorConstraint->setIdentifier("timelineSliderLeadingAnchorConstraint");
  timelineSliderTrailingAnchorConstraint = bar.trailingAnchor().constraintEqualToAnchor(slider.trailingAnchor());
  timelineSliderTrailingAnchorConstraint->setIdentifier("timelineSliderTrailingAnchorConstraint");
  timelineSliderCenterYAnchorConstraint = slider.centerYAnchor().constraintEqualToAnchor(bar.centerYAnchor());
  timelineSliderCenterYAnchorConstraint->setIdentifier("timelineSliderCenterYAnchorConstraint");
  ui::NSLayoutConstraint::activateConstraints(constraints());
}

// The constraint objects are kept, only switched off. Call this before loadConstraints is run
// again, since that overwrites the pointers and an active older set could no longer be reached.
void PHVoicemailGreetingSliderCell::unloadConstraints() { ui::NSLayoutConstraint::deactivateConstraints(constraints()); }

void PHVoicemailGreetingSliderCell::updateConstraintsConstants() {
  // Height is the one constant here that depends on text size. This cell registers no size
  // observer of its own, so its owner has to call this after a change.
  progressViewHeightAnchorConstraint->setConstant(progressViewHeightAnchorConstraintConstant());
}

void PHVoicemailGreetingSliderCell::showProgressView() {
  ui::UIView::animateWithDuration(static_cast<double>(kCrossFadeDuration), [this] {
    progressView_->setAlpha(1);
    timelineSlider_->setAlpha(0);
  });
}

void PHVoicemailGreetingSliderCell::showTimelineSlider() {
  ui::UIView::animateWithDuration(static_cast<double>(kCrossFadeDuration), [this] {
    progressView_->setAlpha(0);
    timelineSlider_->setAlpha(1);
  });
}

// Turns off touches for the whole cell as well as the slider, and remembers the value for
// isEnabled.
void PHVoicemailGreetingSliderCell::setEnabled(bool enabled) {
  enabled_ = enabled;
  timelineSlider_->setEnabled(enabled);
  setUserInteractionEnabled(enabled);
}

// The fraction is dropped, not rounded, so an elapsed time of 7.9 seeks to 7.
void PHVoicemailGreetingSliderCell::playerTimelineSliderDidChangeElapsedTime(vm::VMPlayerTimelineSlider&, double elapsed) {
  // Whole seconds: the greeting is sought to the second below the finger.
  if (player_) player_->seekToTime(std::trunc(elapsed));
}

}  // namespace dralven
