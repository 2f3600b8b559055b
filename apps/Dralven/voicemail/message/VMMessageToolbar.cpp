/*
 * Builds and lays out the controls and labels around a voicemail message: a row or stack of three
 * buttons, a pair of buttons at the trailing edge, and a text block with title, subtitle, date and
 * length. Taps go out through each view's onAction callback with the button's type. The button
 * views compute frames by hand, while the text block uses layout constraints: it creates a regular
 * and an accessibility set once, keeps one of them active, and refreshes the choice and the
 * spacings at each layout. Opening and closing the block works by changing priorities, not by
 * adding or removing constraints.
 */
#include "apps/Dralven/voicemail/message/VMMessageToolbar.h"

#include <algorithm>
#include <cmath>

#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "apps/Dralven/voicemail/message/VMFormatting.h"
#include "platform/ui/Application.h"

namespace dralven::vm {

namespace ui = platform::ui;

namespace {

constexpr double kButtonHeight = 34;
constexpr double kActivityGap = 24;

std::string tapelore(const char* key) { return DVLocalizedString(key, "Tapelore", ""); }

std::shared_ptr<ui::UIButton> textButton(const std::string& title, const char* identifier) {
  auto b = std::make_shared<ui::UIButton>(ui::UIButtonType::System);
  b->setTitle(title, ui::UIControlStateNormal);
  b->setAccessibilityIdentifier(identifier);
  b->titleLabel().setFont(ui::UIFont::systemFontOfSize(15));
  return b;
}

// A hidden button takes no width, a shown one at least 34, rounded up to a whole point so that its
// title is not cut by a fraction.
double widthOf(const ui::UIButton& b) { return b.isHidden() ? 0 : std::max(34.0, std::ceil(b.sizeThatFits({1000, kButtonHeight}).width)); }

}  // namespace

VMMessageToolbar::VMMessageToolbar() {
  audioRouteButton = textButton(tapelore("TAPELORE_MESSAGE_TOOLBAR_BUTTON_TITLE_SPEAKER"), "voicemail.audio");
  dialRequestButton = textButton(tapelore("TAPELORE_MESSAGE_TOOLBAR_BUTTON_TITLE_CALL_BACK"), "voicemail.callback");
  trashButton = textButton(tapelore("TAPELORE_MESSAGE_TOOLBAR_BUTTON_TITLE_TRASH"), "voicemail.trash");
  // In the same order as the buttons in the loop below, which pairs the two by position.
  const unsigned types[] = {kVMToolbarAudioRoute, kVMToolbarDialRequest, kVMToolbarTrash};
  std::size_t i = 0;
  for (auto& b : {audioRouteButton, dialRequestButton, trashButton}) {
    const unsigned type = types[i++];
    // The type is captured by value, so each button keeps its own. onAction is looked up at the
    // tap, so it may be set or replaced after the toolbar is made.
    b->addTarget(this, [this, type](ui::UIControl&) {
      if (onAction) onAction(*this, type);
    }, ui::UIControlEventTouchUpInside);
    addSubview(b);
  }
  // The layout is chosen once, for the toolbar's life, by the text size it was made at.
  stacked_ = ui::UIApplication::sharedApplication().preferredContentSizeCategory() >= ui::UIContentSizeCategory::AccessibilityMedium;
}

// Enabled means shown here: a button that is not enabled is hidden, not greyed. An unknown type
// changes no button.
void VMMessageToolbar::setButtonTypeEnabled(unsigned type, bool enabled) {
  if (type == kVMToolbarAudioRoute) audioRouteButton->setHidden(!enabled);
  if (type == kVMToolbarDialRequest) dialRequestButton->setHidden(!enabled);
  if (type == kVMToolbarTrash) trashButton->setHidden(!enabled);
  setNeedsLayout();
}

void VMMessageToolbar::layoutSubviews() {
  const double w = bounds().size.width;
  // Unlike widthOf, this ignores whether the button is hidden, so a hidden button keeps its place
  // and the others do not move when one goes.
  auto natural = [](const ui::UIButton& b) { return std::max(34.0, std::ceil(b.sizeThatFits({1000, kButtonHeight}).width)); };
  // One row of 34 for each button, 102 in all, with a hidden button's row left empty.
  if (stacked_) {
    double y = 0;
    for (auto& b : {audioRouteButton, dialRequestButton, trashButton}) {
      b->setFrame({{0, y}, {std::min(w, natural(*b)), kButtonHeight}});
      y += kButtonHeight;
    }
    return;
  }
  // The middle button is centred on the toolbar, and the left one gets at most the space before
  // it. At a width of 320 with a middle button of 80, that one starts at 120, the left one is at
  // most 120 wide, and a right one of 50 starts at 270.
  const double dial = natural(*dialRequestButton), trash = natural(*trashButton);
  audioRouteButton->setFrame({{0, 0}, {std::min(natural(*audioRouteButton), (w - dial) / 2), kButtonHeight}});
  dialRequestButton->setFrame({{(w - dial) / 2, 0}, {dial, kButtonHeight}});
  trashButton->setFrame({{w - trash, 0}, {trash, kButtonHeight}});
}

// Both buttons start shown; the text block hides the share button until it is opened.
VMActivityButtonsView::VMActivityButtonsView() {
  actionButton = textButton(tapelore("TAPELORE_MESSAGE_TOOLBAR_BUTTON_TITLE_SHARE"), "voicemail.share");
  infoButton = std::make_shared<ui::UIButton>(ui::UIButtonType::InfoDark);
  infoButton->setAccessibilityIdentifier("voicemail.info");
  actionButton->addTarget(this, [this](ui::UIControl&) {
    if (onAction) onAction(*this, kVMActivityAction);
  }, ui::UIControlEventTouchUpInside);
  infoButton->addTarget(this, [this](ui::UIControl&) {
    if (onAction) onAction(*this, kVMActivityInfo);
  }, ui::UIControlEventTouchUpInside);
  addSubview(actionButton);
  addSubview(infoButton);
}

// May be called before the view has a parent, as the text block's constructor does; then only its
// own layout is asked for.
void VMActivityButtonsView::setButtonTypeEnabled(unsigned type, bool enabled) {
  if (type == kVMActivityAction) actionButton->setHidden(!enabled);
  if (type == kVMActivityInfo) infoButton->setHidden(!enabled);
  // Its width is what its shown buttons take: the text beside it moves over or makes room
  // at the text block's next layout, which reads that width anew.
  if (auto* block = superview()) block->setNeedsLayout();
  setNeedsLayout();
}

// The gap counts only between two shown buttons: widths of 50 and 34 make 108, and the second
// alone 34. layoutSubviews applies the same rule, and if the two differed the left button would
// start outside the view or leave a hole.
double VMActivityButtonsView::preferredWidth() const {
  const double a = widthOf(*actionButton), i = widthOf(*infoButton);
  return a + i + (a > 0 && i > 0 ? kActivityGap : 0);
}

void VMActivityButtonsView::layoutSubviews() {
  const double w = bounds().size.width, h = bounds().size.height;
  const double info = widthOf(*infoButton), action = widthOf(*actionButton);
  // Placed from the trailing edge inward, so the info button stays at the edge whether or not the
  // other is shown. In a width of 108, an info button of 34 starts at 74 and a share button of 50
  // at 0.
  infoButton->setFrame({{w - info, (h - kButtonHeight) / 2}, {info, kButtonHeight}});
  const double gap = action > 0 && info > 0 ? kActivityGap : 0;
  actionButton->setFrame({{w - info - gap - action, (h - kButtonHeight) / 2}, {action, kButtonHeight}});
}

}  // namespace dralven::vm

namespace dralven::vm {

namespace {

// Rounded up to whole points. The title's spacing grows with the Body style and the other lines'
// with Subheadline, so the two can grow at different rates.
double scaled(double v) { return std::ceil(ui::UIFontMetrics(ui::UIFontTextStyle::Subheadline).scaledValueForValue(v)); }
double scaledTitle(double v) { return std::ceil(ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(v)); }

using Constraint = std::shared_ptr<ui::NSLayoutConstraint>;

// The priority is set here, before the constraint is activated. UIKit does not allow an active
// constraint to go between required and optional, so those that setExpanded changes later have to
// start below required.
Constraint named(Constraint c, const char* name, ui::UILayoutPriority priority = ui::UILayoutPriorityRequired) {
  c->setIdentifier(name);
  c->setPriority(priority);
  return c;
}

}  // namespace

// The order matters at the end: the views have to be subviews before loadConstraints activates
// constraints between them, which needs a common ancestor.
VMMessageMetadataView::VMMessageMetadataView() {
  activityButtonsView = std::make_shared<VMActivityButtonsView>();
  // The block starts closed, and closed it shows the info button only; setExpanded brings the
  // share button in.
  activityButtonsView->setButtonTypeEnabled(kVMActivityAction, false);
  dateLabel = std::make_shared<ui::UIDateLabel>();
  dateLabel->setFormatter([](double date, double now) { return VMDateText(date, now); });
  dateLabel->setTextAlignment(ui::NSTextAlignment::Right);
  dateLabel->setTextColor(ui::UIColor::blackColor());
  durationLabel = std::make_shared<ui::UILabel>();
  durationLabel->setTextAlignment(ui::NSTextAlignment::Right);
  durationLabel->setTextColor(ui::UIColor::systemGrayColor());
  dateTimeLabel = std::make_shared<ui::UILabel>();
  dateTimeLabel->setTextColor(ui::UIColor::systemGrayColor());
  dateTimeLabel->setAccessibilityIdentifier("voicemail.datetime");
  // Closed, its line has no height: nothing of it shows.
  dateTimeLabel->setHidden(true);
  titleLabel = std::make_shared<ui::UILabel>();
  titleLabel->setFont(ui::UIFont::systemFontOfSize(17, ui::UIFontWeight::Semibold));
  subtitleLabel = std::make_shared<ui::UILabel>();
  subtitleLabel->setTextColor(ui::UIColor::systemGrayColor());
  const std::vector<std::shared_ptr<ui::UILabel>> labels{dateLabel, durationLabel, dateTimeLabel, titleLabel, subtitleLabel};
  // The title, at index 3, is left out and keeps its larger semibold font.
  for (auto& l : {labels[0], labels[1], labels[2], labels[4]}) l->setFont(ui::UIFont::systemFontOfSize(15));
  const auto vertical = ui::UILayoutConstraintAxis::Vertical, horizontal = ui::UILayoutConstraintAxis::Horizontal;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // The first three, the date, the length and the date-time, may be squashed in height; title
    // and subtitle may not. The closed date-time line depends on it: its zero height at 999 has to
    // win over the label's resistance of 750.
    labels[i]->setContentCompressionResistancePriority(i < 3 ? 750 : 1000, vertical);
    labels[i]->setContentHuggingPriority(1000, vertical);
  }
  durationLabel->setContentCompressionResistancePriority(1000, horizontal);
  // A long name or label gives way to the date and length, never they to it.
  titleLabel->setContentCompressionResistancePriority(749, horizontal);
  subtitleLabel->setContentCompressionResistancePriority(749, horizontal);
  for (auto& v : std::vector<std::shared_ptr<ui::UIView>>{activityButtonsView, dateLabel, durationLabel, dateTimeLabel, titleLabel, subtitleLabel}) {
    // Otherwise UIKit would derive constraints from the views' frames, and those would conflict
    // with the ones made here.
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(v);
  }
  updateLabels();
  loadConstraints();
}

// Read anew at each call, unlike the toolbar's stacked_, so the block follows a change of text
// size while it is on screen.
bool VMMessageMetadataView::usesAccessibilityLayout() const {
  return ui::UIApplication::sharedApplication().preferredContentSizeCategory() >= ui::UIContentSizeCategory::AccessibilityMedium;
}

// Side by side, the date and length line up at the trailing edge; stacked, they start at the
// leading edge like the other lines. A line count of 0 means no limit, so large text wraps instead
// of being cut.
void VMMessageMetadataView::updateLabels() {
  const bool accessible = usesAccessibilityLayout();
  for (auto& l : std::vector<std::shared_ptr<ui::UILabel>>{dateLabel, durationLabel})
    l->setTextAlignment(accessible ? ui::NSTextAlignment::Left : ui::NSTextAlignment::Right);
  for (auto& l : std::vector<std::shared_ptr<ui::UILabel>>{dateLabel, durationLabel, dateTimeLabel, titleLabel, subtitleLabel})
    l->setNumberOfLines(accessible ? 0 : 1);
}

// Run once, from the constructor. Nearly all constants are left at 0 here and filled in by
// updateConstraintsConstants; the constraints that place the labels differently in the two layouts
// are collected in two sets for updateConstraints to swap.
void VMMessageMetadataView::loadConstraints() {
  auto& title = *titleLabel;
  auto& subtitle = *subtitleLabel;
  auto& date = *dateLabel;
  auto& duration = *durationLabel;
  auto& dateTime = *dateTimeLabel;
  auto& activity = *activityButtonsView;
  titleLabelLeadingLayoutConstraint = named(title.leadingAnchor().constraintEqualToAnchor(leadingAnchor()), "titleLabelLeadingLayoutConstraint");
  titleLabelFirstBaselineLayoutConstraint =
      named(title.firstBaselineAnchor().constraintEqualToAnchor(topAnchor()), "titleLabelFirstBaselineLayoutConstraint");
  dateLabelLeadingLayoutConstraint =
      named(date.leadingAnchor().constraintGreaterThanOrEqualToAnchor(title.trailingAnchor()), "dateLabelLeadingLayoutConstraint");
  dateLabelFirstBaselineLayoutConstraint =
      named(date.firstBaselineAnchor().constraintEqualToAnchor(title.firstBaselineAnchor()), "dateLabelFirstBaselineLayoutConstraint");
  // Written from the later view back to the earlier one, so that a positive constant is a gap
  // between them. The constraints on the block's trailing and bottom edges are turned round in the
  // same way.
  dateLabelTrailingLayoutConstraint =
      named(activity.leadingAnchor().constraintEqualToAnchor(date.trailingAnchor()), "dateLabelTrailingLayoutConstraint");
  // At priority 1 a width of 0 loses to the text's own width; setExpanded raises it to 999 to fold
  // the label away.
  dateLabelWidthLayoutConstraint = named(date.widthAnchor().constraintEqualToConstant(0), "dateLabelWidthLayoutConstraint", 1);
  activityButtonsViewTrailingLayoutConstraint =
      named(trailingAnchor().constraintEqualToAnchor(activity.trailingAnchor()), "activityButtonsViewTrailingLayoutConstraint");
  activityButtonsViewCenterYLayoutConstraint =
      named(activity.centerYAnchor().constraintEqualToAnchor(topAnchor()), "activityButtonsViewCenterYLayoutConstraint");
  subtitleLabelLeadingLayoutConstraint =
      named(subtitle.leadingAnchor().constraintEqualToAnchor(leadingAnchor()), "subtitleLabelLeadingLayoutConstraint");
  // Hung from the title's last baseline, not its first, so a title that wraps pushes the subtitle
  // down.
  subtitleLabelFirstBaselineLayoutConstraint =
      named(subtitle.firstBaselineAnchor().constraintEqualToAnchor(title.lastBaselineAnchor()), "subtitleLabelFirstBaselineLayoutConstraint");
  // While closed, this decides the block's bottom. It gives way when the date-time line opens
  // below the subtitle.
  subtitleLabelLastBaselineLayoutConstraint =
      named(bottomAnchor().constraintEqualToAnchor(subtitle.lastBaselineAnchor()), "subtitleLabelLastBaselineLayoutConstraint", 999);
  durationLabelLeadingLayoutConstraint =
      named(duration.leadingAnchor().constraintGreaterThanOrEqualToAnchor(subtitle.trailingAnchor()), "durationLabelLeadingLayoutConstraint");
  durationLabelTrailingLayoutConstraint =
      named(duration.trailingAnchor().constraintEqualToAnchor(date.trailingAnchor()), "durationLabelTrailingLayoutConstraint");
  durationLabelFirstBaselineLayoutConstraint =
      named(duration.firstBaselineAnchor().constraintEqualToAnchor(subtitle.firstBaselineAnchor()), "durationLabelFirstBaselineLayoutConstraint");
  durationLabelWidthLayoutConstraint = named(duration.widthAnchor().constraintEqualToConstant(0), "durationLabelWidthLayoutConstraint", 1);
  dateTimeLabelLeadingLayoutConstraint =
      named(dateTime.leadingAnchor().constraintEqualToAnchor(leadingAnchor()), "dateTimeLabelLeadingLayoutConstraint");
  dateTimeLabelTrailingLayoutConstraint =
      named(dateTime.trailingAnchor().constraintLessThanOrEqualToAnchor(trailingAnchor()), "dateTimeLabelTrailingLayoutConstraint");
  // Without force while closed. Opening raises this and the bottom constraint after it to 999, and
  // the block then ends under the date-time line.
  dateTimeLabelFirstBaselineLayoutConstraint = named(dateTime.firstBaselineAnchor().constraintEqualToAnchor(subtitle.lastBaselineAnchor()),
                                                     "dateTimeLabelFirstBaselineLayoutConstraint", 1);
  dateTimeLabelLastBaselineLayoutConstraint =
      named(bottomAnchor().constraintEqualToAnchor(dateTime.lastBaselineAnchor()), "dateTimeLabelLastBaselineLayoutConstraint", 1);
  // The counterpart: at 999 while closed, it holds the line at no height, and opening drops it to
  // 1 so that the text gets its own height.
  dateTimeLabelHeightLayoutConstraint = named(dateTime.heightAnchor().constraintEqualToConstant(0), "dateTimeLabelHeightLayoutConstraint", 999);
  // The accessibility set: every line at the leading edge, the date and its long form under
  // the label, the length under them; the buttons keep their place at the title's end.
  accessibilityDateLabelFirstBaselineLayoutConstraint = named(date.firstBaselineAnchor().constraintEqualToAnchor(subtitle.lastBaselineAnchor()),
                                                              "accessibilityDateLabelFirstBaselineLayoutConstraint");
  accessibilityDateLabelLeadingLayoutConstraint =
      named(date.leadingAnchor().constraintEqualToAnchor(title.leadingAnchor()), "accessibilityDateLabelLeadingLayoutConstraint");
  accessibilityDateLabelTrailingLayoutConstraint =
      named(date.trailingAnchor().constraintLessThanOrEqualToAnchor(title.trailingAnchor()), "accessibilityDateLabelTrailingLayoutConstraint");
  // On the same baseline as the short date: the two share one line, and setExpanded decides which
  // of them is seen.
  accessibilityDateTimeLabelFirstBaselineLayoutConstraint = named(
      dateTime.firstBaselineAnchor().constraintEqualToAnchor(subtitle.lastBaselineAnchor()), "accessibilityDateTimeLabelFirstBaselineLayoutConstraint");
  accessibilityDateTimeLabelLeadingLayoutConstraint =
      named(dateTime.leadingAnchor().constraintEqualToAnchor(title.leadingAnchor()), "accessibilityDateTimeLabelLeadingLayoutConstraint");
  accessibilityDurationLabelFirstBaselineLayoutConstraint = named(duration.firstBaselineAnchor().constraintEqualToAnchor(date.lastBaselineAnchor()),
                                                                  "accessibilityDurationLabelFirstBaselineLayoutConstraint");
  accessibilityDurationLabelLeadingLayoutConstraint =
      named(duration.leadingAnchor().constraintEqualToAnchor(title.leadingAnchor()), "accessibilityDurationLabelLeadingLayoutConstraint");
  accessibilityDurationLabelTrailingLayoutConstraint = named(duration.trailingAnchor().constraintLessThanOrEqualToAnchor(title.trailingAnchor()),
                                                             "accessibilityDurationLabelTrailingLayoutConstraint");
  accessibilitySubtitleLabelFirstBaselineLayoutConstraint = named(subtitle.firstBaselineAnchor().constraintEqualToAnchor(title.lastBaselineAnchor()),
                                                                  "accessibilitySubtitleLabelFirstBaselineLayoutConstraint");
  accessibilitySubtitleLabelTrailingLayoutConstraint = named(subtitle.trailingAnchor().constraintLessThanOrEqualToAnchor(title.trailingAnchor()),
                                                             "accessibilitySubtitleLabelTrailingLayoutConstraint");
  // The 8 is a fixed gap that keeps the title clear of the buttons; updateConstraintsConstants
  // does not touch it.
  accessibilityTitleLabelTrailingLayoutConstraint = named(activity.leadingAnchor().constraintGreaterThanOrEqualToAnchor(title.trailingAnchor(), 8),
                                                          "accessibilityTitleLabelTrailingLayoutConstraint");
  // The length is the lowest line in this layout, so the closed block ends under it and not under
  // the subtitle.
  accessibilityDurationLabelLastBaselineLayoutConstraint =
      named(bottomAnchor().constraintEqualToAnchor(duration.lastBaselineAnchor()), "accessibilityDurationLabelLastBaselineLayoutConstraint", 999);
  regularConstraints_ = {dateLabelFirstBaselineLayoutConstraint,   dateLabelLeadingLayoutConstraint,        dateLabelTrailingLayoutConstraint,
                         dateTimeLabelFirstBaselineLayoutConstraint, dateTimeLabelLeadingLayoutConstraint,    durationLabelFirstBaselineLayoutConstraint,
                         durationLabelLeadingLayoutConstraint,     durationLabelTrailingLayoutConstraint,    subtitleLabelFirstBaselineLayoutConstraint,
                         durationLabelLeadingLayoutConstraint,     subtitleLabelLastBaselineLayoutConstraint, dateLabelLeadingLayoutConstraint};
  accessibilityConstraints_ = {accessibilityDateLabelFirstBaselineLayoutConstraint,     accessibilityDateLabelLeadingLayoutConstraint,
                               accessibilityDateLabelTrailingLayoutConstraint,          accessibilityDateTimeLabelFirstBaselineLayoutConstraint,
                               accessibilityDateTimeLabelLeadingLayoutConstraint,       accessibilityDurationLabelFirstBaselineLayoutConstraint,
                               accessibilityDurationLabelLeadingLayoutConstraint,       accessibilityDurationLabelTrailingLayoutConstraint,
                               accessibilitySubtitleLabelFirstBaselineLayoutConstraint, accessibilitySubtitleLabelTrailingLayoutConstraint,
                               accessibilityTitleLabelTrailingLayoutConstraint,         accessibilityDurationLabelLastBaselineLayoutConstraint};
  // The shared ones hold in both layouts; the regular set is the first chosen.
  ui::NSLayoutConstraint::activateConstraints({activityButtonsViewTrailingLayoutConstraint, activityButtonsViewCenterYLayoutConstraint,
                                               dateLabelWidthLayoutConstraint, durationLabelWidthLayoutConstraint, dateTimeLabelTrailingLayoutConstraint,
                                               dateTimeLabelLastBaselineLayoutConstraint, dateTimeLabelHeightLayoutConstraint,
                                               titleLabelLeadingLayoutConstraint, titleLabelFirstBaselineLayoutConstraint,
                                               subtitleLabelLeadingLayoutConstraint});
  // Set to the opposite of the truth on purpose. updateConstraints returns early when the set is
  // unchanged, so with the true value neither set would be activated at the start. At a regular
  // text size this is true, the call finds false, and the regular set goes in.
  accessibleSet_ = !usesAccessibilityLayout();
  updateConstraints();
}

// Changes only constants, which an active constraint allows. With the spacings unscaled, the
// title's baseline is at 27, the subtitle's at 47 and the bottom at 60, so the buttons are centred
// at 30.
void VMMessageMetadataView::updateConstraintsConstants() {
  const double titleBaseline = scaledTitle(27), subtitleFirst = scaled(20), subtitleLast = scaled(13);
  activityButtonsViewCenterYLayoutConstraint->setConstant(std::ceil((titleBaseline + subtitleFirst + subtitleLast) * 0.5));
  // Not scaled: the gap between the date and the buttons stays 8 at any text size.
  dateLabelTrailingLayoutConstraint->setConstant(8);
  dateTimeLabelFirstBaselineLayoutConstraint->setConstant(scaled(20));
  dateTimeLabelLastBaselineLayoutConstraint->setConstant(scaled(13));
  subtitleLabelFirstBaselineLayoutConstraint->setConstant(subtitleFirst);
  subtitleLabelLastBaselineLayoutConstraint->setConstant(subtitleLast);
  titleLabelFirstBaselineLayoutConstraint->setConstant(titleBaseline);
  // The stacked lines stand a line's spacing apart.
  for (auto& c : {accessibilityDateLabelFirstBaselineLayoutConstraint, accessibilityDateTimeLabelFirstBaselineLayoutConstraint,
                  accessibilityDurationLabelFirstBaselineLayoutConstraint, accessibilitySubtitleLabelFirstBaselineLayoutConstraint,
                  accessibilityDurationLabelLastBaselineLayoutConstraint})
    c->setConstant(c == accessibilityDurationLabelLastBaselineLayoutConstraint ? subtitleLast : subtitleFirst);
}

void VMMessageMetadataView::updateConstraints() {
  const bool accessible = usesAccessibilityLayout();
  // Done before the early return, because the text size can change without crossing into the other
  // layout, and the spacings still have to follow.
  updateConstraintsConstants();
  if (accessible == accessibleSet_) return;
  accessibleSet_ = accessible;
  // The old set goes out before the new one comes in. Active together they would contradict each
  // other: one puts the date on the title's baseline, the other below the subtitle.
  ui::NSLayoutConstraint::deactivateConstraints(accessible ? regularConstraints_ : accessibilityConstraints_);
  ui::NSLayoutConstraint::activateConstraints(accessible ? accessibilityConstraints_ : regularConstraints_);
  updateLabels();
}

// Opens or closes the date-time line. Asking for the present state returns at once, and completion
// is then not called, so a caller must not wait for it in that case.
void VMMessageMetadataView::setExpanded(bool expanded, std::function<void(bool)> completion) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  activityButtonsView->setButtonTypeEnabled(kVMActivityAction, expanded);
  // The date and length are made transparent and not hidden, while the date-time line is hidden or
  // shown outright.
  dateLabel->setAlpha(expanded ? 0 : 1);
  durationLabel->setAlpha(expanded ? 0 : 1);
  dateTimeLabel->setHidden(!expanded);
  // Strong and weak, but both optional: 999 instead of required lets the priorities change while
  // the constraints are active.
  const ui::UILayoutPriority on = 999, off = 1;
  dateLabelWidthLayoutConstraint->setPriority(expanded ? on : off);
  durationLabelWidthLayoutConstraint->setPriority(expanded ? on : off);
  dateTimeLabelFirstBaselineLayoutConstraint->setPriority(expanded ? on : off);
  dateTimeLabelLastBaselineLayoutConstraint->setPriority(expanded ? on : off);
  // From here the values are reversed: these hold the closed form. If a bottom constraint of each
  // form stayed at 999, they would ask for two different heights.
  dateTimeLabelHeightLayoutConstraint->setPriority(expanded ? off : on);
  subtitleLabelLastBaselineLayoutConstraint->setPriority(expanded ? off : on);
  accessibilityDurationLabelLastBaselineLayoutConstraint->setPriority(expanded ? off : on);
  setNeedsLayout();
  // The layout is done now and not in the next pass, so the new frames are in place when
  // completion runs, which happens before this method returns.
  layoutIfNeeded();
  if (completion) completion(true);
}

// This setter and the three after it leave an equal text alone, so that repeated refreshes do not
// make the label do its work again.
void VMMessageMetadataView::setLocalizedTitle(const std::string& text) {
  if (titleLabel->text() != text) titleLabel->setText(text);
}
void VMMessageMetadataView::setLocalizedSubtitle(const std::string& text) {
  if (subtitleLabel->text() != text) subtitleLabel->setText(text);
}
void VMMessageMetadataView::setLocalizedDate(const std::string& text) {
  if (dateTimeLabel->text() != text) dateTimeLabel->setText(text);
}
void VMMessageMetadataView::setLocalizedDuration(const std::string& text) {
  if (durationLabel->text() != text) durationLabel->setText(text);
}

// The same sum as in updateConstraintsConstants, for callers that need the place without reading a
// constraint; a change to one belongs in the other.
double VMMessageMetadataView::activityButtonsCenterY() const { return std::ceil((scaledTitle(27) + scaled(20) + scaled(13)) * 0.5); }

// Computed from the scaled spacings without running the layout. Unscaled, the closed block is 27 +
// 20 + 13 = 60 high and the open one 80. The accessibility layout adds two lines whether open or
// closed, because the short date and the date-time share a line.
double VMMessageMetadataView::preferredHeight() const {
  const double line = scaled(20);
  double bottom = scaledTitle(27) + line;  // the subtitle's baseline
  if (usesAccessibilityLayout()) bottom += 2 * line;  // the date line, then the length
  else if (expanded_) bottom += line;  // the date-time line
  return bottom + scaled(13);
}

// The height without the space below the last line: 47 for the closed block and 67 for the open
// one, unscaled.
double VMMessageMetadataView::lastBaselineFromTop() const { return preferredHeight() - scaled(13); }

void VMMessageMetadataView::layoutSubviews() {
  // The set for the text size now, and the spacings it scales.
  updateConstraints();
  // After the update, so that the base class solves with the current set and constants; the
  // buttons are then placed inside the frame their view has just been given.
  UIView::layoutSubviews();
  activityButtonsView->layoutSubviews();
}

}  // namespace dralven::vm
