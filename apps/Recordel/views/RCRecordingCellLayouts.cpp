/*
 * Builds the two halves of a recording row, the labels and the player controls, as views plus the
 * constraints that place them in a guide. The label half measures the date and length at a given
 * width, then swaps one pair of constraints to set them side by side or stacked. Its title view
 * watches its own height and tells its delegate of changes, so that the row can grow while a name
 * is typed. The control half creates no controls: it arranges those the row hands over, which
 * therefore keep their state between openings.
 */
#include "apps/Recordel/views/RCRecordingCellLayouts.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ui/Application.h"
#include "platform/ui/DrawnImage.h"
#include "platform/ui/Table.h"

namespace recordel {

namespace {

// The least space between date and length on one line; with less, the length moves below the date.
constexpr double kDateDurationGap = 16;

// The monospaced face keeps the length label from changing width as its digits change. Its point
// size is taken from the text style, so both labels grow together.
std::shared_ptr<ui::UILabel> SubheadlineLabel(bool monospaced) {
  auto l = std::make_shared<ui::UILabel>();
  const auto font = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline);
  l->setFont(monospaced ? ui::UIFont::monospacedSystemFontOfSize(font.pointSize()) : font);
  l->setTextColor(ui::UIColor::systemGrayColor());
  return l;
}

// The spacings between baselines grow with the text size, as the fonts do.
double Scaled(double value) { return ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(value); }

ui::UIFont TitleFont() {
  return ui::UIFont::systemFontOfSize(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body).pointSize(), ui::UIFontWeight::Semibold);
}

// Names a constraint inside a list, so that it can be recognised in layout logs.
std::shared_ptr<ui::NSLayoutConstraint> Named(std::shared_ptr<ui::NSLayoutConstraint> c, const std::string& id) {
  c->setIdentifier(id);
  return c;
}

}  // namespace

// The observer's block holds a bare pointer to this view, which is why the destructor has to
// remove it.
RCRecordingCellTextView::RCRecordingCellTextView() : placeholder_(std::make_shared<ui::UILabel>()) {
  scrollEnabled = false;
  showsVerticalScrollIndicator = false;
  font = TitleFont();
  placeholder_->setFont(font);
  placeholder_->setTextColor(ui::UIColor::systemGrayColor());
  addSubview(placeholder_);
  // Any text view's change may be this one's: the placeholder shows only over no text.
  textObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UITextViewTextDidChangeNotification, nullptr, [this](const ui::NSNotification&) { updatePlaceholderVisibility(); });
}

RCRecordingCellTextView::~RCRecordingCellTextView() { ui::NSNotificationCenter::defaultCenter().removeObserver(textObserver_); }

// The placeholder's frame depends on its text, so a new one needs a layout pass. Whether it shows
// depends only on the title's own text.
void RCRecordingCellTextView::setPlaceholder(const std::string& text) {
  placeholder_->setText(text);
  setNeedsLayout();
}

// The delegate is kept twice: under its own type for the height calls, and in the base class for
// the usual text view calls. Neither reference owns it, so the caller must keep it alive.
void RCRecordingCellTextView::setCellTextViewDelegate(std::weak_ptr<RCRecordingCellTextViewDelegate> delegate) {
  cellDelegate_ = delegate;
  setTextViewDelegate(std::weak_ptr<ui::UITextViewDelegate>(delegate.lock()));
}

void RCRecordingCellTextView::followTextSize() {
  font = TitleFont();
  placeholder_->setFont(font);
  invalidateIntrinsicContentSize();
  setNeedsLayout();
}

void RCRecordingCellTextView::updatePlaceholderVisibility() {
  const bool hide = !text().empty();
  if (hide == placeholder_->isHidden()) return;
  placeholder_->setHidden(hide);
  // layoutSubviews leaves a hidden placeholder unplaced, so it needs a frame when it appears;
  // hiding it needs none.
  if (!hide) setNeedsLayout();
}

// Reports a height that differs from the last measurement of the same sort. A stored size with a
// negative width never counts as a change, so the first measurement written over such a value is
// silent.
void RCRecordingCellTextView::signalHeight(ui::CGSize& previous, ui::CGSize now) const {
  const bool changed = previous.width >= 0 && std::abs(now.height - previous.height) >= std::numeric_limits<float>::epsilon();
  // Stored before the delegate is called, because its answer may measure this view again. That
  // inner call then finds the same height and stops, where the old value would make it signal over
  // and over.
  previous = now;
  if (!changed) return;
  if (auto d = cellDelegate_.lock()) d->textViewDidChangeContentHeight(const_cast<RCRecordingCellTextView&>(*this));
}

// This and sizeThatFits each keep their own last size. The two can rightly give different heights
// for one text, and a shared value would take every switch between them for a change.
ui::CGSize RCRecordingCellTextView::intrinsicContentSize() const {
  const auto size = ui::UITextView::intrinsicContentSize();
  signalHeight(previousIntrinsicContentSize_, size);
  return size;
}

ui::CGSize RCRecordingCellTextView::sizeThatFits(ui::CGSize size) const {
  const auto fit = ui::UITextView::sizeThatFits(size);
  signalHeight(previousSizeThatFits_, fit);
  return fit;
}

void RCRecordingCellTextView::layoutSubviews() {
  // Text the row sets posts no change notification: the placeholder follows it here.
  updatePlaceholderVisibility();
  ui::UITextView::layoutSubviews();
  // Its text never scrolls, whatever asked it to.
  if (contentOffset().x != 0 || contentOffset().y != 0) setContentOffset({0, 0});
  const double contentHeight = contentSize().height;
  // Changes of up to 5 points are passed over here: from 40 to 44 is silent, from 40 to 61
  // (another line) asks the delegate whether to signal. The first layout has nothing to compare
  // with. The base layout must have run before this, so that the content size is current.
  if (previousContentHeight_ >= 0 && std::abs(contentHeight - previousContentHeight_) > 5) {
    if (auto d = cellDelegate_.lock(); d && d->textViewShouldSignalContentSizeChange(*this)) d->textViewDidChangeContentHeight(*this);
  }
  previousContentHeight_ = contentHeight;
  if (placeholder_->isHidden()) return;
  bringSubviewToFront(placeholder_.get());
  const auto b = bounds();
  const auto inset = textContainerInset;
  const double pad = textContainer.lineFragmentPadding;
  // The placeholder covers exactly the area where text would start. In bounds of 300 by 40 with
  // insets of 8 above and below and none at the sides, it is 300 wide and at most 24 tall. The
  // clamps keep a view smaller than its insets from getting a negative size.
  const double width = std::max(0.0, b.width() - inset.left - inset.right - 2 * pad);
  const double height = std::min(b.height() - inset.top - inset.bottom, placeholder_->sizeThatFits({width, 0}).height);
  placeholder_->setFrame({b.minX() + inset.left + pad, b.minY() + inset.top, width, std::max(0.0, height)});
}

RCRecordingCellLabelsViewLayout::RCRecordingCellLabelsViewLayout() {
  nameGuideAfterClass();
  titleView = std::make_shared<RCRecordingCellTextView>();
  titleView->textAlignment = ui::NSTextAlignment::Natural;
  // The cell lets it take touches while the title may be renamed.
  titleView->setUserInteractionEnabled(false);
  titleView->returnKeyType = ui::UIReturnKeyType::Done;
  titleView->autocapitalizationType = ui::UITextAutocapitalizationType::Words;
  titleView->textContainer.lineFragmentPadding = 0;
  titleView->textContainer.maximumNumberOfLines = 2;
  titleView->textContainer.lineBreakMode = ui::NSLineBreakMode::ByTruncatingTail;
  titleView->setBackgroundColor(ui::UIColor::clearColor());
  dateLabel = SubheadlineLabel(false);
  durationLabel = SubheadlineLabel(true);
  exportingLabel = std::make_shared<ui::UILabel>();
  exportingLabel->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Caption1));
  exportingLabel->setTextColor(ui::UIColor::systemGrayColor());
  exportingLabel->setText("Exporting…");
  exportingLabel->setAccessibilityIdentifier("export-progress");
  exportingLabel->setHidden(true);
}

RCViews RCRecordingCellLabelsViewLayout::loadViews() { return {titleView, dateLabel, durationLabel, exportingLabel}; }

// Creates both placements of the length but returns only the current one; usePlacement swaps them
// later. At a text size that leaves the gaps unscaled, on a 2x screen, a one-line title has its
// baseline at 27.5, the date 20 lower at 47.5, and 13 below that gives 60.5, just over the minimum
// height.
RCConstraints RCRecordingCellLabelsViewLayout::loadGuideConstraints() {
  auto& g = guide();
  const double m = horizontalContentMargin();
  titleTopCn_ = titleView->firstBaselineAnchor().constraintEqualToAnchor(g.topAnchor(), Scaled(titleSpacing_));
  marginCns_ = {titleView->leadingAnchor().constraintEqualToAnchor(g.leadingAnchor(), m),
                titleView->trailingAnchor().constraintEqualToAnchor(g.trailingAnchor(), -m)};
  // Title, date and duration stack from the top by fixed gaps, so their block is as tall as
  // the text size makes it; below the default size that is under the area's 60 points.
  // The gap under the duration is then the one that grows: held at 13 just short of
  // required, and never less. Kept required, it would contradict the minimum height and
  // push the duration off the date's baseline.
  durationBottomCn_ = durationLabel->lastBaselineAnchor().constraintEqualToAnchor(g.bottomAnchor(), -Scaled(13));
  durationBottomCn_->setPriority(ui::UILayoutPriorityRequired - 1);
  durationBottomLimitCn_ = durationLabel->lastBaselineAnchor().constraintLessThanOrEqualToAnchor(g.bottomAnchor(), -Scaled(13));
  dateToTitleCn_ = dateLabel->firstBaselineAnchor().constraintEqualToAnchor(titleView->lastBaselineAnchor(), Scaled(20));
  // Side by side: the length ends at the title's right edge, on the date's baseline.
  stdCns_ = {durationLabel->trailingAnchor().constraintEqualToAnchor(titleView->trailingAnchor()),
             durationLabel->firstBaselineAnchor().constraintEqualToAnchor(dateLabel->firstBaselineAnchor())};
  // Stacked: the length starts at the date's left edge, one line of the date's font lower.
  // usePlacement updates that distance by its index, so the order of this pair matters.
  altCns_ = {durationLabel->leadingAnchor().constraintEqualToAnchor(dateLabel->leadingAnchor()),
             durationLabel->firstBaselineAnchor().constraintEqualToAnchor(dateLabel->firstBaselineAnchor(), dateLabel->font().lineHeight())};
  RCConstraints all = {titleTopCn_, marginCns_[0], marginCns_[1],
                       Named(g.heightAnchor().constraintGreaterThanOrEqualToConstant(60), "LabelArea Minimum Height"),
                       dateLabel->leadingAnchor().constraintEqualToAnchor(titleView->leadingAnchor()), durationBottomCn_,
                       durationBottomLimitCn_, dateToTitleCn_,
                       exportingLabel->trailingAnchor().constraintEqualToAnchor(titleView->trailingAnchor()),
                       exportingLabel->firstBaselineAnchor().constraintEqualToAnchor(titleView->lastBaselineAnchor(), -4)};
  // One placement at a time: the other's constraints are held back, not installed.
  for (auto& c : alternate_ ? altCns_ : stdCns_) all.push_back(c);
  return all;
}

// One device pixel is taken off: 28 becomes 27.5 on a 2x screen, and the open row's 32 becomes
// 31.5. Before the constraints exist the value is just kept, and loadGuideConstraints uses it.
void RCRecordingCellLabelsViewLayout::setTitleFieldBodyTopSpacing(double spacing) {
  titleSpacing_ = spacing - 1.0 / ui::UIScreen::mainScreen().scale();
  if (titleTopCn_) titleTopCn_->setConstant(Scaled(titleSpacing_));
}

void RCRecordingCellLabelsViewLayout::setHorizontalContentMargin(double margin) {
  if (margin == horizontalContentMargin()) return;
  RCViewLayout::setHorizontalContentMargin(margin);
  // The trailing constraint measures inwards from the right edge, so its constant is negative.
  // Before loading, the list is empty and loadGuideConstraints reads the new margin itself.
  for (auto& c : marginCns_) c->setConstant(c->firstAttribute() == ui::NSLayoutAttribute::Leading ? margin : -margin);
}

// Needs the constraints loaded, as prepareViewsForDisplayAtWidth sees to. The stacked distance is
// renewed even when the placement stays, because the date's font may have changed.
void RCRecordingCellLabelsViewLayout::usePlacement(bool alternate) {
  if (alternate) altCns_[1]->setConstant(dateLabel->font().lineHeight());
  if (alternate == alternate_) return;
  alternate_ = alternate;
  auto* host = guide().superview();
  if (!host) return;  // loaded with the placement chosen
  // Removed before the others are added: with both pairs installed the length would have two
  // different baselines to meet at once.
  host->removeConstraints(alternate ? stdCns_ : altCns_);
  host->addConstraints(alternate ? altCns_ : stdCns_);
  host->setNeedsLayout();
}

void RCRecordingCellLabelsViewLayout::prepareViewsForDisplay() { prepareViewsForDisplayAtWidth(guide().bounds().width()); }

// Nothing here listens for a new text size; it is noticed the next time the labels are prepared.
// Fonts and scaled gaps must change together, or large text would overlap at the old distances.
// The constraints have to be loaded first, since their constants are written here.
void RCRecordingCellLabelsViewLayout::followTextSize() {
  const auto category = ui::currentContentSizeCategory();
  if (category == category_) return;
  category_ = category;
  titleView->followTextSize();
  const auto subheadline = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline);
  dateLabel->setFont(subheadline);
  durationLabel->setFont(ui::UIFont::monospacedSystemFontOfSize(subheadline.pointSize()));
  titleTopCn_->setConstant(Scaled(titleSpacing_));
  dateToTitleCn_->setConstant(Scaled(20));
  durationBottomCn_->setConstant(-Scaled(13));
  durationBottomLimitCn_->setConstant(-Scaled(13));
}

// Fonts are brought up to date before the labels are measured, and measured before the choice is
// made. With width 320 and margins of 16 the room is 288: a date of 150 and a length of 60 need
// 226 and share a line, while a date of 220 needs 296 and sends the length below.
void RCRecordingCellLabelsViewLayout::prepareViewsForDisplayAtWidth(double width) {
  loadGuideConstraintsIfNecessary();
  followTextSize();
  dateLabel->sizeToFit();
  durationLabel->sizeToFit();
  const double dateWidth = dateLabel->bounds().width();
  // Without a date there is nothing to weigh, so the last placement stays.
  if (dateWidth <= 0 || dateLabel->text().empty()) return;
  const double room = width - 2 * horizontalContentMargin();
  usePlacement(dateWidth + durationLabel->bounds().width() + kDateDurationGap > room);
}

// Rows without a memo hide the date and length, so all three are shown again for the next use. The
// exporting label is left to the row, which hides it in its own reset.
void RCRecordingCellLabelsViewLayout::prepareViewsForReuse() {
  titleView->setText("");
  dateLabel->setText("");
  durationLabel->setText("");
  for (auto* v : std::initializer_list<ui::UIView*>{titleView.get(), dateLabel.get(), durationLabel.get()}) v->setHidden(false);
}

// The row owns the toolbar, so the toolbar holds the row weakly; two owning pointers would keep
// both alive forever.
RCPlaybackToolbar::RCPlaybackToolbar(std::weak_ptr<ui::UITableViewCell> containingCell) : cell_(std::move(containingCell)) {
  setBackgroundColor(ui::UIColor::whiteColor());
}

// A white cover hides the button's title while the activity turns above it. The mask makes the
// whole view follow the button's size, while layoutSubviews places the two children itself.
RCBarButtonSpinnerView::RCBarButtonSpinnerView()
    : cover_(std::make_shared<ui::UIView>()), activity_(std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray)) {
  setTag(kRCBarButtonSpinnerViewTag);
  setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  setAutoresizesSubviews(false);
  cover_->setBackgroundColor(ui::UIColor::whiteColor());
  activity_->hidesWhenStopped = true;
  activity_->setHidden(true);
  addSubview(cover_);
  addSubview(activity_);
  ui::UIView::setHidden(true);
}

// Showing and animating go together, so the activity's animation tells whether the spinner is up;
// the row reads it that way.
void RCBarButtonSpinnerView::setHidden(bool hidden) {
  ui::UIView::setHidden(hidden);
  activity_->setHidden(hidden);
  if (hidden) activity_->stopAnimating();
  else activity_->startAnimating();
}

void RCBarButtonSpinnerView::layoutSubviews() {
  const auto b = bounds();
  // Leaves 5 points free above and below: in a button 40 tall the cover is 30 tall.
  const ui::CGRect inset{{b.minX(), b.minY() + 5}, {b.width(), std::max(0.0, b.height() - 10)}};
  for (auto& v : subviews()) v->setFrame(inset);
}

// The button's view tree holds the spinner, and the returned pointer lets the caller ask for its
// state.
std::shared_ptr<RCBarButtonSpinnerView> RCBarButtonSpinnerView::installOnButton(ui::UIView& button) {
  auto spinner = std::make_shared<RCBarButtonSpinnerView>();
  spinner->setFrame(button.bounds());
  button.addSubview(spinner);
  return spinner;
}

// Finds the spinner by its tag, so a caller needs just the button. False means that none was
// installed and nothing changed.
bool RCBarButtonSpinnerView::updateSpinnerInButton(ui::UIView& button, bool showing) {
  auto* spinner = button.viewWithTag(kRCBarButtonSpinnerViewTag);
  if (!spinner) return false;
  spinner->setHidden(!showing);
  return true;
}

// Adding the views here moves them out of any earlier parent. An item may be null and its place
// then stays empty.
void RCPlaybackToolbar::setItems(std::shared_ptr<ui::UIView> share, std::shared_ptr<ui::UIView> center, std::shared_ptr<ui::UIView> trash) {
  share_ = std::move(share), center_ = std::move(center), trash_ = std::move(trash);
  for (auto* v : {share_.get(), center_.get(), trash_.get()})
    if (v) addSubview(v->shared_from_this());
  setNeedsLayout();
}

void RCPlaybackToolbar::layoutSubviews() {
  const double w = bounds().width(), h = bounds().height();
  // Items sit 2 points below the middle, clear of the line drawn at the top, and never higher than
  // 4. In a toolbar of 320 by 50, y is 7, the centre item spans 120 to 200, and trash spans 248 to
  // 312, which leaves the same 8 points at the right as share has at the left.
  const double itemH = 40, y = std::max(4.0, (h - itemH) / 2 + 2);
  if (share_) {
    share_->setFrame({{8, y}, {64, itemH}});
    if (auto* spinner = share_->viewWithTag(kRCBarButtonSpinnerViewTag)) spinner->setFrame(share_->bounds());
  }
  if (center_) center_->setFrame({{w / 2 - 40, y}, {80, itemH}});
  if (trash_) trash_->setFrame({{w - 72, y}, {64, itemH}});
}

void RCPlaybackToolbar::drawRect(ui::CGContext& ctx, const ui::CGRect& rect) {
  ctx.setFillColor(ui::UIColor::whiteColor());
  ctx.fillRect(rect);
  // One device pixel in points, 0.5 at 2x; the lower bound on the scale rules out a division by
  // zero.
  const double pixel = 1.0 / std::max(1.0, ctx.scale());
  auto cell = cell_.lock();
  // The line starts where the row's separator does, read at drawing time so that a changed inset
  // is followed. Once the row is gone it starts at the left edge.
  const double left = cell ? cell->separatorInset.left : 0;
  ctx.setFillColor(ui::UIColor::colorWithWhite(0.784));
  ctx.fillRect({{left, 3}, {rect.width() - left, pixel}});
}

RCRecordingCellActionsViewLayout::RCRecordingCellActionsViewLayout(Controls controls) : controls_(std::move(controls)) {
  nameGuideAfterClass();
}

RCAudioScrubber::RCAudioScrubber(std::shared_ptr<ui::UISlider> slider, std::shared_ptr<ui::UILabel> elapsed,
                                 std::shared_ptr<ui::UILabel> remaining)
    : slider_(std::move(slider)), elapsed_(std::move(elapsed)), remaining_(std::move(remaining)) {
  for (auto* v : std::initializer_list<ui::UIView*>{elapsed_.get(), slider_.get(), remaining_.get()}) addSubview(v->shared_from_this());
}

// Asks for no width, as its constraints give that, and is as tall as the taller of the slider and
// a line of text.
ui::CGSize RCAudioScrubber::intrinsicContentSize() const {
  const double line = std::ceil(std::max(elapsed_->font().lineHeight(), remaining_->font().lineHeight()));
  return {ui::UIViewNoIntrinsicMetric, std::max(slider_->intrinsicContentSize().height, line)};
}

void RCAudioScrubber::layoutSubviews() {
  constexpr double kGap = 6;
  const double w = bounds().width(), h = bounds().height();
  // The times are measured at their widest ("-00:00"), so the track holds still as they tick.
  auto timeWidth = [](const ui::UILabel& l) {
    auto widest = std::make_shared<ui::UILabel>();
    widest->setFont(l.font());
    widest->setText("-00:00");
    return std::max(l.sizeThatFits({0, 0}).width, widest->sizeThatFits({0, 0}).width);
  };
  const double ew = timeWidth(*elapsed_), rw = timeWidth(*remaining_);
  const double line = std::ceil(elapsed_->font().lineHeight());
  elapsed_->setFrame({0, std::round((h - line) / 2), ew, line});
  remaining_->setTextAlignment(ui::NSTextAlignment::Right);
  remaining_->setFrame({std::max(0.0, w - rw), std::round((h - line) / 2), rw, line});
  const double sh = slider_->intrinsicContentSize().height;
  // The track takes what the times and two gaps leave: 250 wide with times of 40 each, it starts
  // at 46 and is 158 long. In a very narrow row it shrinks to nothing rather than going negative.
  slider_->setFrame({ew + kGap, std::round((h - sh) / 2), std::max(0.0, w - ew - rw - 2 * kGap), sh});
}

// Both images are drawn once, at first use, and shared by all rows. They are 32 pixels at 2x, so
// 16 points, and the scaling by 2 lets the paths be written in points. As templates they lend just
// their shape; the colour comes from the button's tint, not from the black here.
std::shared_ptr<ui::UIImage> RCMiniPlayerImage(bool pause) {
  static const auto play = ui::drawnImage(
      32, 32, 2,
      [](cairo_t* cr) {
        cairo_scale(cr, 2, 2);
        cairo_move_to(cr, 2, 1);
        cairo_line_to(cr, 15, 8);
        cairo_line_to(cr, 2, 15);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_fill(cr);
      },
      CAIRO_FORMAT_ARGB32, ui::UIImageRenderingMode::AlwaysTemplate);
  static const auto pauseImage = ui::drawnImage(
      32, 32, 2,
      [](cairo_t* cr) {
        cairo_scale(cr, 2, 2);
        // The bars span 2 to 6.5 and 9.5 to 14, so the pair is centred in the 16 points, and they
        // are as tall as the triangle.
        cairo_rectangle(cr, 2, 1, 4.5, 14);
        cairo_rectangle(cr, 9.5, 1, 4.5, 14);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_fill(cr);
      },
      CAIRO_FORMAT_ARGB32, ui::UIImageRenderingMode::AlwaysTemplate);
  return pause ? pauseImage : play;
}

// The slider and times are missing from this list because they live inside scrubberView, as the
// three buttons live inside the toolbar.
RCViews RCRecordingCellActionsViewLayout::loadViews() {
  return {controls_.playPause, controls_.spinner, controls_.scrubberView, controls_.toolbar};
}

// The vertical chain gives the open part its height: 5 above the button, 16 for it, 15 below, at
// least 50 of toolbar and 1 at the bottom, so 87 or more. At a width of 320 the scrubber runs from
// 40 to 303. The spinner shares the button's centre, so exchanging one for the other moves
// nothing.
RCConstraints RCRecordingCellActionsViewLayout::loadGuideConstraints() {
  auto& g = guide();
  auto& c = controls_;
  return {c.playPause->topAnchor().constraintEqualToAnchor(g.topAnchor(), 5),
          c.playPause->leftAnchor().constraintEqualToAnchor(c.toolbar->leftAnchor(), 16),
          c.playPause->bottomAnchor().constraintEqualToAnchor(c.toolbar->topAnchor(), -15),
          c.toolbar->leftAnchor().constraintEqualToAnchor(g.leftAnchor()),
          c.toolbar->rightAnchor().constraintEqualToAnchor(g.rightAnchor()),
          c.toolbar->bottomAnchor().constraintEqualToAnchor(g.bottomAnchor(), -1),
          c.toolbar->heightAnchor().constraintGreaterThanOrEqualToConstant(50),
          c.playPause->widthAnchor().constraintEqualToConstant(16),
          c.playPause->heightAnchor().constraintEqualToConstant(16),
          c.scrubberView->centerYAnchor().constraintEqualToAnchor(c.playPause->centerYAnchor(), -1),
          c.scrubberView->leftAnchor().constraintEqualToAnchor(c.playPause->rightAnchor(), 8),
          c.scrubberView->rightAnchor().constraintEqualToAnchor(c.toolbar->rightAnchor(), -17),
          c.spinner->centerXAnchor().constraintEqualToAnchor(c.playPause->centerXAnchor()),
          c.spinner->centerYAnchor().constraintEqualToAnchor(c.playPause->centerYAnchor())};
}

// The controls outlast this layout, so a spinner left turning would show up again in the row's
// next use.
void RCRecordingCellActionsViewLayout::prepareViewsForReuse() { controls_.spinner->stopAnimating(); }

}  // namespace recordel
