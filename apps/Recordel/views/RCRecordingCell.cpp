/*
 * Turns one recording, or none, into a table row that can open and be renamed in place. A
 * preparing call runs reset, sets kind_, fills the labels and ends in finishPreparing, which
 * settles editing, colours and label placement; kind_ must be set before the labels, because
 * filling them reads it. Opening pushes a second layout with the player controls under the labels,
 * and closing pops it. Title events travel from the text view through TitleDelegate back to the
 * row, which asks its list about a new name and has the table measure its rows again.
 */
#include "apps/Recordel/views/RCRecordingCell.h"

#include <cmath>

#include "apps/Recordel/common/RCShared.h"
#include "platform/dispatch/Queue.h"
#include "platform/voicememos/RCStrings.h"

namespace recordel {

namespace {

std::shared_ptr<ui::UILabel> TimeLabel() {
  auto l = std::make_shared<ui::UILabel>();
  l->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Caption1));
  l->setTextColor(ui::UIColor::colorWithWhite(0.6));
  return l;
}

std::shared_ptr<ui::UIButton> CellButton(const std::string& title, const std::string& identifier) {
  auto b = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  b->setTitle(title, ui::UIControlStateNormal);
  b->setAccessibilityIdentifier(identifier);
  return b;
}

const ui::UIColor kDimmedText = ui::UIColor::colorWithWhite(0.651);

}  // namespace

// The text view refers to its delegate weakly, so the row keeps this object alive in
// titleDelegate_. Owned that way, it can hold the row by plain reference.
class RCRecordingCell::TitleDelegate : public RCRecordingCellTextViewDelegate {
 public:
  explicit TitleDelegate(RCRecordingCell& cell) : cell_(cell) {}
  bool textViewShouldBeginEditing(ui::UITextView&) override { return cell_.titleShouldBeginEditing(); }
  bool textViewShouldChangeTextInRange(ui::UITextView&, ui::NSRange, const std::string& replacement) override {
    return cell_.titleShouldChangeText(replacement);
  }
  void textViewDidBeginEditing(ui::UITextView&) override { cell_.titleDidBeginEditing(); }
  void textViewDidEndEditing(ui::UITextView&) override { cell_.titleDidEndEditing(); }
  void textViewDidChangeContentHeight(ui::UITextView& view) override {
    // Measuring the title can report a new height while the table is sizing its rows and nobody is
    // typing. Answering that with another table layout would start one layout from inside the
    // other, so heights count here only during a rename.
    if (view.isFirstResponder()) cell_.refreshRowHeight();
  }

 private:
  RCRecordingCell& cell_;
};

RCRecordingCell::RCRecordingCell(ui::UITableViewCellStyle, std::string reuseIdentifier)
    : RCViewLayoutTableViewCell(std::make_shared<RCRecordingCellLabelsViewLayout>(), std::move(reuseIdentifier)) {
  // The same object the base class was given above, under its own type. The public title, date and
  // durationLabel are therefore its views, and writing to them changes what is on screen.
  labels_ = std::static_pointer_cast<RCRecordingCellLabelsViewLayout>(mainContentViewLayoutPointer());
  labels_->setTitleFieldBodyTopSpacing(28);
  title = labels_->titleView;
  titleDelegate_ = std::make_shared<TitleDelegate>(*this);
  title->setCellTextViewDelegate(titleDelegate_);
  // In the table's editing mode a tap on the title renames it; outside it the tap is off.
  editTitleTap_ = std::make_shared<ui::UITapGestureRecognizer>([this](ui::UIGestureRecognizer&) { beginEditingTitleTextField(); });
  editTitleTap_->enabled = false;
  editTitleTap_->cancelsTouchesInView = false;
  title->addGestureRecognizer(editTitleTap_);
  date = labels_->dateLabel;
  durationLabel = labels_->durationLabel;
  exporting = labels_->exportingLabel;
  // A new cell starts at the estimate when there is one, so the table need not measure it.
  if (double h = cachedEstimatedTableRowHeight<RCRecordingCell>(); h > 0) setFrame({0, 0, frame().width(), h});

  elapsed = TimeLabel();
  remaining = TimeLabel();
  scrubber = std::make_shared<ui::UISlider>();
  scrubber->setAccessibilityIdentifier("scrubber");
  // The slider and the two times become subviews of scrubberView, but the row keeps its pointers
  // so that setCurrentTime can write to them directly, even while the row is closed.
  scrubberView = std::make_shared<RCAudioScrubber>(scrubber, elapsed, remaining);
  // The 16-point face of the open row's player: a tinted triangle, two bars while it plays.
  play = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
  play->setImage(RCMiniPlayerImage(false), ui::UIControlStateNormal);
  play->setTintColor(ui::UIColor::blackColor());
  play->setAccessibilityIdentifier("cell-play");
  play->setAccessibilityLabel(vm::RCFrameworkString("trim.play.button"));
  playSpinner = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
  playSpinner->hidesWhenStopped = true;
  share = CellButton("Share", "share");
  edit = CellButton(vm::RCFrameworkString("EDIT"), "edit");
  // Off while its memo is saved, Edit reads "Saving" in green.
  edit->setTitleColor(ui::UIColor::systemGreenColor(), ui::UIControlStateDisabled);
  trash = CellButton("Delete", "trash");
  shareSpinner = RCBarButtonSpinnerView::installOnButton(*share);
  shareSpinner->setAccessibilityIdentifier("share-spinner");
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
}

// The toolbar is made at the first opening and then kept. It needs shared_from_this, which works
// only once a shared_ptr owns the row, so it cannot be made in the constructor.
RCRecordingCellActionsViewLayout::Controls RCRecordingCell::controls() {
  if (!toolbar_) {
    toolbar_ = std::make_shared<RCPlaybackToolbar>(std::static_pointer_cast<ui::UITableViewCell>(shared_from_this()));
    toolbar_->setItems(share, edit, trash);
  }
  return {play, playSpinner, scrubber, elapsed, remaining, scrubberView, toolbar_};
}

// recording_ is cleared before the row is closed. Closing an open row ends a running rename, and
// titleDidEndEditing, finding no recording, then drops the typed text instead of handing it to the
// delegate under the wrong memo.
void RCRecordingCell::reset() {
  uri_.clear();
  recording_.reset();
  kind_ = Kind::None;
  disabled_ = false;
  // No length floors to -1, so the next updateDurationLabel writes its text even when the new memo
  // is as long as the last one.
  durationLabelTimeValue_ = -1;
  setShowingPreparingToPlayIndicator(false);
  setShowingPreparingToShareIndicator(false);
  setShowingSaveInProgressIndicator(false);
  labels_->prepareForReuse();
  setAlpha(1);
  setUserInteractionEnabled(true);
  setActionControlsVisible(false);
}

void RCRecordingCell::prepareForReuse() {
  RCViewLayoutTableViewCell::prepareForReuse();
  ui::UIView::performWithoutAnimation([this] { reset(); });
}

// The last step of the preparing calls, since it depends on kind_ and on the texts:
// prepareViewsForDisplay measures the date and the length to decide whether they share a line.
void RCRecordingCell::finishPreparing() {
  // A row reused for a kind that may not edit leaves the editing mode it was in.
  if (isEditing() && !editingAllowed()) applyEditing(false, false);
  updateTitleEditability();
  updateColors();
  labels_->prepareViewsForDisplay();
  setNeedsLayout();
}

void RCRecordingCell::prepareForDisplayAsSavedRecording(const vm::RCSavedRecording& recording) {
  ui::UIView::performWithoutAnimation([&] {
    reset();
    kind_ = Kind::Saved;
    recording_ = recording;
    uri_ = recording.URIRepresentation;
    length_ = recording.duration;
    updateLabels(&recording);
    finishPreparing();
  });
}

void RCRecordingCell::prepareForDisplayAsNoContentCell() {
  ui::UIView::performWithoutAnimation([&] {
    reset();
    kind_ = Kind::NoContent;
    setUserInteractionEnabled(false);
    updateLabels(nullptr);
    finishPreparing();
  });
}

void RCRecordingCell::prepareForDisplayAsBlankCell() {
  ui::UIView::performWithoutAnimation([&] {
    reset();
    kind_ = Kind::Blank;
    setUserInteractionEnabled(false);
    updateLabels(nullptr);
    finishPreparing();
  });
}

// Preparing closes the row, so an open one is opened again here, after the reset and without
// animation. The player then stands at zero with the whole length remaining.
void RCRecordingCell::configure(const vm::RCSavedRecording& recording, bool isExpanded) {
  prepareForDisplayAsSavedRecording(recording);
  title->setAccessibilityIdentifier(isExpanded ? "title-field" : "title:" + recording.title);
  ui::UIView::performWithoutAnimation([&] { setActionControlsVisible(isExpanded); });
  updateTitleEditability();
  setCurrentTime(0, recording.duration);
}

void RCRecordingCell::updateLabels(const vm::RCSavedRecording* recording) {
  if (recording) {
    title->setText(recording->title.empty() ? vm::RCFrameworkString("UNNAMED_RECORDING_LABEL") : recording->title);
    title->setPlaceholder(title->text());
    date->setText(vm::RCLocalizedRecordingDate(recording->date));
  } else {
    title->setText(kind_ == Kind::NoContent ? vm::RCFrameworkString("NO_NEW_RECORDINGS_LABEL") : " ");
    title->setAccessibilityIdentifier(kind_ == Kind::NoContent ? "no-recordings" : "");
    title->setPlaceholder("");
    // The date is hidden but keeps its constraints, so a real text gives it a line's height and
    // the row stays as tall as one with a memo.
    date->setText(vm::RCLocalizedRecordingDate(static_cast<double>(std::time(nullptr))));
    date->setHidden(true);
  }
  updateDurationLabel();
}

void RCRecordingCell::updateDurationLabel() {
  if (kind_ != Kind::Saved) {
    durationLabel->setText(vm::RCLocalizedDuration(0));
    durationLabel->setHidden(true);
    durationLabelTimeValue_ = -1;
    return;
  }
  // Rounding to float first lifts a length a hair under a whole second: 59.99999999 becomes 60 and
  // reads as 60, not 59. Lengths of 12.4 and 12.9 both floor to 12, so going from one to the other
  // leaves the label alone.
  const double whole = std::floor(static_cast<float>(length_));
  if (whole == durationLabelTimeValue_) return;
  durationLabelTimeValue_ = whole;
  ++durationRewrites_;
  durationLabel->setText(vm::RCLocalizedDuration(whole));
}

void RCRecordingCell::setDuration(double seconds) {
  // The second test lets an equal length through after a reset, when the label holds no valid
  // value yet.
  if (seconds == length_ && durationLabelTimeValue_ >= 0) return;
  length_ = seconds;
  updateDurationLabel();
}

// Being open beats being dimmed, and the dark ground beats both for the background and the title.
// The date and length follow the dimming alone. Run this after any change to disabled_, dark_ or
// the open state, as nothing here watches them.
void RCRecordingCell::updateColors() {
  const bool dim = disabled_ && !actionControlsVisible();
  setBackgroundColor(dark_ ? ui::UIColor::clearColor() : dim ? disabledBackgroundColor() : ui::UIColor::whiteColor());
  title->textColor = dark_ ? ui::UIColor::whiteColor() : dim ? kDimmedText : ui::UIColor::blackColor();
  play->setTintColor(dark_ ? ui::UIColor::whiteColor() : ui::UIColor::blackColor());
  const auto secondary = dim ? kDimmedText : ui::UIColor::systemGrayColor();
  date->setTextColor(secondary);
  durationLabel->setTextColor(secondary);
  title->setNeedsDisplay();
}

void RCRecordingCell::setEditingEnabled(bool enabled) {
  if (enabled == editingEnabled_) return;
  editingEnabled_ = enabled;
  // Ending the edit leads to titleDidEndEditing, so a name typed so far still reaches the
  // delegate.
  if (!enabled) commitEditedChanges();
}

void RCRecordingCell::setEditing(bool editing, bool animated) {
  if (editingAllowed()) {
    if (editing != isEditing()) applyEditing(editing, animated);
    return;
  }
  if (editing) RCLogDefault().debug("[%@] WARNING: attempt to enable editing for inappropriate cell %@", "RCRecordingCell.cpp", cellDescription());
  // A refused row that is already in editing mode is taken out of it, even when the call asked to
  // turn editing on.
  if (isEditing()) applyEditing(false, animated);
}

// Callers check editingAllowed before passing true. The base call comes before
// updateTitleEditability because that reads isEditing(), which would still give the old state.
void RCRecordingCell::applyEditing(bool editing, bool animated) {
  editTitleTap_->enabled = editing;
  RCViewLayoutTableViewCell::setEditing(editing, animated);
  labels_->prepareViewsForDisplay();
  updateTitleEditability();
}

void RCRecordingCell::updateTitleEditability() {
  // The title is renamed in editing mode or in the open row, never in a row of no memo.
  const bool allowed = kind_ == Kind::Saved && (isEditing() || expanded);
  // With the memo still set, as when the user closes the row, this commits the typed name through
  // titleDidEndEditing.
  if (!allowed && title->isFirstResponder()) endEditing(true);
  title->setUserInteractionEnabled(allowed);
}

bool RCRecordingCell::beginEditingTitleTextField() { return title->becomeFirstResponder(); }

bool RCRecordingCell::titleShouldBeginEditing() {
  const bool allowed = kind_ == Kind::Saved && (isEditing() || expanded);
  // Without a list to store it, a new title would go nowhere: no rename begins.
  return allowed && delegate_ && delegate_->playbackCellShouldBeginEditingTitleField(*this, *title);
}

bool RCRecordingCell::titleShouldChangeText(const std::string& replacement) {
  // The return key ends the rename; the title never holds a line break.
  if (replacement != "\n") return true;
  title->resignFirstResponder();
  return false;
}

// Null while the row is in no table; the callers then skip scrolling and measuring.
RCRecordingsTableView* RCRecordingCell::containingTable() const {
  for (auto* v = superview(); v; v = v->superview())
    if (auto* table = dynamic_cast<RCRecordingsTableView*>(v)) return table;
  return nullptr;
}

void RCRecordingCell::titleDidBeginEditing() {
  // Renamed, the title takes as many lines as it needs.
  title->textContainer.maximumNumberOfLines = 0;
  title->textContainer.lineBreakMode = ui::NSLineBreakMode::ByWordWrapping;
  title->setPlaceholder(recording_ ? recording_->title : std::string());
  refreshRowHeight();
  if (auto* table = containingTable()) {
    if (auto path = table->indexPathForCell(*this)) table->scrollToRowAtIndexPath(*path, ui::UITableViewScrollPosition::None, true);
  }
  std::weak_ptr<ui::UIView> weak = weak_from_this();
  // The caret goes to the end a moment after editing begins, and by then the row may be gone or
  // the rename over, so both are checked before title is touched. The position counts UTF-16
  // units: two letters and an emoji that takes a surrogate pair give 4.
  platform::dispatch::Queue::main()->after(0.01, [this, weak] {
    if (!weak.lock() || !title->isFirstResponder()) return;
    const auto end = ui::utf16Length(title->text());
    title->setSelectedRange({end, 0});
  });
}

// An empty or unchanged text, or a row without a memo, restores the old title. Otherwise the
// delegate's answer is shown, which may differ from what was typed. The field then goes back to
// two truncated lines, which can change its height, so the row is measured last.
void RCRecordingCell::titleDidEndEditing() {
  const std::string oldTitle = recording_ ? recording_->title : std::string();
  const std::string newTitle = title->text();
  if (newTitle.empty() || newTitle == oldTitle || !recording_) {
    title->setText(oldTitle.empty() && recording_ ? vm::RCFrameworkString("UNNAMED_RECORDING_LABEL") : oldTitle);
  } else if (delegate_) {
    title->setText(delegate_->playbackCellDidEndRetitingFromTitle(*this, oldTitle, newTitle));
  }
  if (recording_) title->setPlaceholder(title->text());
  title->textContainer.maximumNumberOfLines = 2;
  title->textContainer.lineBreakMode = ui::NSLineBreakMode::ByTruncatingTail;
  refreshRowHeight();
}

// The title's cached size and the row's layout are marked stale before the table is asked to lay
// out, or it would measure the old height again. Outside a table the marks alone are enough.
void RCRecordingCell::refreshRowHeight() {
  title->invalidateIntrinsicContentSize();
  contentView().setNeedsLayout();
  setNeedsLayout();
  auto* table = containingTable();
  if (!table) return;
  ui::UIView::performWithoutAnimation([table] {
    table->invalidateRowHeights();
    table->layoutIfNeeded();
  });
}

std::string RCRecordingCell::cellDescription() const { return className() + " '" + title->text() + "'"; }

void RCRecordingCell::setShowingDisabled(bool disabled) {
  if (disabled == disabled_) return;
  disabled_ = disabled;
  updateColors();
}

void RCRecordingCell::setShowsOnDarkBackground(bool dark) {
  dark_ = dark;
  updateColors();
}

void RCRecordingCell::setBackgroundColor(std::optional<ui::UIColor> color) {
  // An open row stays white whatever dims the rows around it.
  if (expanded && actionsLayout_ && !dark_) color = ui::UIColor::whiteColor();
  RCViewLayoutTableViewCell::setBackgroundColor(color);
}

// expanded changes before anything else, because setBackgroundColor, updateTitleEditability and
// the spinner code read it. Opening builds a new actions layout around the same controls; closing
// keeps the old layout until the pop has finished.
void RCRecordingCell::setActionControlsVisible(bool visible, std::function<void()> completion) {
  if (visible == expanded) {
    if (completion) completion();
    return;
  }
  expanded = visible;
  if (visible) {
    actionsLayout_ = std::make_shared<RCRecordingCellActionsViewLayout>(controls());
    actionsLayout_->setEnabled(true);
    for (auto& v : std::vector<std::shared_ptr<ui::UIView>>{elapsed, remaining, scrubber, scrubberView, play, share, edit, trash}) v->setHidden(false);
    // The loop above has just shown the button, so it is hidden again if the spinner is standing
    // in for it.
    play->setHidden(playSpinner->isAnimating());
    pushExpandedContentViewLayout(actionsLayout_, std::move(completion));
  } else {
    std::weak_ptr<ui::UIView> weak = weak_from_this();
    auto layout = actionsLayout_;
    popExpandedContentViewLayoutWithCompletionBlock([this, weak, layout, completion = std::move(completion)] {
      // If the row was opened again before the pop finished, actionsLayout_ is already another
      // layout and must stay. The weak check comes first so that no member of a destroyed row is
      // read; the caller's completion runs either way.
      if (weak.lock() && actionsLayout_ == layout && !expanded) actionsLayout_.reset();
      if (completion) completion();
    });
  }
  labels_->setTitleFieldBodyTopSpacing(visible ? 32 : 28);
  updateTitleEditability();
  updateColors();
}

// The slider takes a fraction: 15 s of 60 s gives 0.25, with 45 s remaining. A total of zero puts
// it at the start instead of dividing, and a time past the end leaves zero remaining, not a
// negative time.
void RCRecordingCell::setCurrentTime(double seconds, double total) {
  scrubber->setValue(total > 0 ? static_cast<float>(seconds / total) : 0);
  elapsed->setText(vm::RCLocalizedPlaybackTime(seconds));
  remaining->setText("-" + vm::RCLocalizedPlaybackTime(std::max(0.0, total - seconds)));
}

void RCRecordingCell::setPlaying(bool playing) {
  play->setImage(RCMiniPlayerImage(playing), ui::UIControlStateNormal);
  play->setAccessibilityLabel(vm::RCFrameworkString(playing ? "trim.pause.button" : "trim.play.button"));
}

void RCRecordingCell::setShowingPreparingToPlayIndicator(bool showing) {
  if (showing == playSpinner->isAnimating()) return;
  if (showing) playSpinner->startAnimating();
  else playSpinner->stopAnimating();
  // When the spinner stops in a closed row the button stays hidden, since it belongs to the open
  // row.
  play->setHidden(showing || !expanded);
}

// The state is read from the spinner's own animation, which updateSpinnerInButton starts and
// stops, so there is no separate flag to keep in step. Share is disabled meanwhile, so a second
// tap cannot ask for the same memo.
void RCRecordingCell::setShowingPreparingToShareIndicator(bool showing) {
  if (showing == isShowingPreparingToShareIndicator()) return;
  RCBarButtonSpinnerView::updateSpinnerInButton(*share, showing);
  share->setEnabled(!showing);
}

void RCRecordingCell::setShowingSaveInProgressIndicator(bool showing) {
  exporting->setHidden(!showing);
  edit->setTitle(vm::RCFrameworkString(showing ? "SAVING_IN_PROGRESS_TITLE" : "EDIT"), ui::UIControlStateNormal);
  edit->setEnabled(!showing);
}

ui::UITableViewScrollPosition RCRecordingCell::tableViewScrollPositionForScrollPosition(ui::UITableViewScrollPosition position) const {
  return title->isFirstResponder() ? ui::UITableViewScrollPosition::Top : position;
}

// Single spaces stand in for real texts: each label is then one line tall, where an empty one
// could measure as nothing.
void RCRecordingCell::prepareForEstimatingRowHeight() {
  title->setText(" ");
  date->setText(" ");
  durationLabel->setText(" ");
}

ui::CGSize RCRecordingCell::sizeThatFits(ui::CGSize size) const {
  // The table asks at its width before the row is laid out: the placement of the date
  // and length is chosen for that width first.
  const double w = size.width > 0 ? size.width : bounds().width();
  labels_->prepareViewsForDisplayAtWidth(w);
  return RCViewLayoutTableViewCell::sizeThatFits(size);
}

void RCRecordingCell::layoutSubviews() {
  const double w = contentView().bounds().width();
  // Placement is chosen again only when the width changes, and before the base lays out, so the
  // new constraints count in this same pass. A width of zero is skipped: no date would fit it, and
  // the length would drop to a second line for nothing.
  if (w != laidOutWidth_ && w > 0) {
    laidOutWidth_ = w;
    labels_->prepareViewsForDisplayAtWidth(w);
  }
  RCViewLayoutTableViewCell::layoutSubviews();
}

}  // namespace recordel
