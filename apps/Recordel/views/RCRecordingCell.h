// The row of a recording in the recordings lists: collapsed, its title, date and length;
// open, also the play/pause button, the scrubber and the toolbar of Share, Edit and Delete,
// pushed below the labels. The same cell is the list's no-content row and its blank rows.
//
// Contract:
// - Each of the three preparing calls resets the cell first (kind, indicators, texts,
//   dimming, open state), so a reused row never shows another's content.
// - The no-content row reads "No Recordings" with its date and length hidden, the blank
//   row a single space; neither takes touches.
// - The length is rewritten only when its whole-second value changes, so the per-frame
//   updates of a recording do not lay the label out again.
// - Dimmed: the grey ground of the list's inactive rows with grey texts; otherwise white
//   with a black title. An open cell keeps a white ground.
// - Opening an open cell (or closing a closed one) only runs the completion.
// - Only a memo's row whose editing is enabled enters the table's editing mode; a blank or
//   no-content row, or one whose editing is off, refuses it (a debug-level warning) and
//   stays out of it. The title can be renamed in editing mode or while the row is open,
//   when the row's delegate allows it: return ends the rename without a line break, and an
//   empty or unchanged title brings the old one back without asking the delegate.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/Recordel/views/RCRecordingCellLayouts.h"
#include "apps/Recordel/views/RCViewLayoutTableViewCell.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace recordel {

namespace vm = platform::voicememos;

class RCRecordingCell;

// What the row asks of its list about the title: whether it may be renamed now, and the
// title to show once the user renamed it from `oldTitle` to `newTitle` (never empty, never
// the old title: those restore the old title without asking).
class RCRecordingCellDelegate {
 public:
  virtual ~RCRecordingCellDelegate() = default;
  virtual bool playbackCellShouldBeginEditingTitleField(RCRecordingCell& cell, ui::UITextView& titleView) = 0;
  virtual std::string playbackCellDidEndRetitingFromTitle(RCRecordingCell& cell, const std::string& oldTitle, const std::string& newTitle) = 0;
};

class RCRecordingCell : public RCViewLayoutTableViewCell {
 public:
  RCRecordingCell(ui::UITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "RCRecordingCell"; }
  static ui::UIColor disabledBackgroundColor() { return ui::UIColor::colorWithWhite(0.898); }
  static double estimatedTableRowHeight() { return RCViewLayoutTableViewCell::estimatedTableRowHeight<RCRecordingCell>(); }

  void prepareForDisplayAsSavedRecording(const vm::RCSavedRecording& recording);
  void prepareForDisplayAsNoContentCell();
  void prepareForDisplayAsBlankCell();
  // A saved recording's row, open or not.
  void configure(const vm::RCSavedRecording& recording, bool expanded);
  bool isSavedRecordingCell() const { return kind_ == Kind::Saved; }
  bool isNoContentCell() const { return kind_ == Kind::NoContent; }
  bool isBlankContentCell() const { return kind_ == Kind::Blank; }

  bool actionControlsVisible() const { return actionsLayout_ != nullptr && expanded; }
  void setActionControlsVisible(bool visible, std::function<void()> completion = {});
  RCRecordingCellLabelsViewLayout& labelsLayout() const { return *labels_; }
  RCRecordingCellActionsViewLayout* actionsLayout() const { return actionsLayout_.get(); }

  RCRecordingCellDelegate* delegate() const { return delegate_; }
  void setDelegate(RCRecordingCellDelegate* delegate) { delegate_ = delegate; }
  // The title becomes first responder (when the row and its list allow the rename).
  bool beginEditingTitleTextField();
  ui::UITapGestureRecognizer& editTitleTapGesture() const { return *editTitleTap_; }
  // The recording the row shows (none for a blank or no-content row).
  const std::optional<vm::RCSavedRecording>& recording() const { return recording_; }

  bool isEditingEnabled() const { return editingEnabled_; }
  // Switched off, a title being renamed is committed first.
  void setEditingEnabled(bool enabled);
  void commitEditedChanges() { endEditing(true); }
  void setEditing(bool editing, bool animated = false) override;
  // The class and the title the row shows, for the log.
  std::string cellDescription() const;

  bool isShowingDisabled() const { return disabled_; }
  void setShowingDisabled(bool disabled);
  // The lock screen's dark ground: white texts on no ground of its own.
  void setShowsOnDarkBackground(bool dark);

  void setDuration(double seconds);
  double duration() const { return length_; }
  void setCurrentTime(double seconds, double duration);
  void setPlaying(bool playing);
  // While the memo's audio is prepared for playing, the spinner stands in for the button.
  void setShowingPreparingToPlayIndicator(bool showing);
  bool isShowingPreparingToPlayIndicator() const { return playSpinner->isAnimating(); }
  // The share button's spinner while the memo is prepared for the share sheet.
  void setShowingPreparingToShareIndicator(bool showing);
  // "Exporting" by the title while an export of the memo runs.
  void setShowingSaveInProgressIndicator(bool showing);
  bool isShowingPreparingToShareIndicator() const { return shareSpinner->activityView().isAnimating(); }
  bool isShowingSaveInProgressIndicator() const { return !exporting->isHidden(); }
  const std::string& uri() const { return uri_; }
  // How many times the length label was given a new text (a whole-second change).
  std::size_t durationRewrites() const { return durationRewrites_; }

  // The top while the title is being renamed, so the row stands clear of the keyboard.
  ui::UITableViewScrollPosition tableViewScrollPositionForScrollPosition(ui::UITableViewScrollPosition position) const override;
  void prepareForEstimatingRowHeight() override;
  void prepareForReuse() override;
  void layoutSubviews() override;
  ui::CGSize sizeThatFits(ui::CGSize size) const override;
  void setBackgroundColor(std::optional<ui::UIColor> color) override;

  std::shared_ptr<RCRecordingCellTextView> title;
  std::shared_ptr<ui::UILabel> date, durationLabel, elapsed, remaining;
  std::shared_ptr<ui::UISlider> scrubber;
  std::shared_ptr<RCAudioScrubber> scrubberView;
  // The open row's toolbar (made with the row's first opening).
  RCPlaybackToolbar* toolbar() const { return toolbar_.get(); }
  std::shared_ptr<ui::UIButton> play, share, edit, trash;
  std::shared_ptr<RCBarButtonSpinnerView> shareSpinner;
  std::shared_ptr<ui::UIActivityIndicatorView> playSpinner;
  std::shared_ptr<ui::UILabel> exporting;
  bool expanded = false;
  bool wired = false;

 private:
  enum class Kind { None, Saved, NoContent, Blank };
  void reset();
  void updateLabels(const vm::RCSavedRecording* recording);
  void updateDurationLabel();
  void updateColors();
  void finishPreparing();
  bool editingAllowed() const { return editingEnabled_ && kind_ == Kind::Saved; }
  void applyEditing(bool editing, bool animated);
  void updateTitleEditability();
  RCRecordingCellActionsViewLayout::Controls controls();
  // The title view's delegate, kept by the row: it hands each call to the row.
  class TitleDelegate;
  friend class TitleDelegate;
  bool titleShouldBeginEditing();
  bool titleShouldChangeText(const std::string& replacement);
  void titleDidBeginEditing();
  void titleDidEndEditing();
  // The row's height follows the title's: the table updates its rows without animation.
  void refreshRowHeight();
  RCRecordingsTableView* containingTable() const;

  std::shared_ptr<TitleDelegate> titleDelegate_;
  std::shared_ptr<ui::UITapGestureRecognizer> editTitleTap_;
  RCRecordingCellDelegate* delegate_ = nullptr;
  std::optional<vm::RCSavedRecording> recording_;

  std::shared_ptr<RCRecordingCellLabelsViewLayout> labels_;
  std::shared_ptr<RCRecordingCellActionsViewLayout> actionsLayout_;
  std::shared_ptr<RCPlaybackToolbar> toolbar_;
  Kind kind_ = Kind::None;
  std::string uri_;
  double length_ = 0;
  double durationLabelTimeValue_ = -1;
  std::size_t durationRewrites_ = 0;
  bool disabled_ = false, dark_ = false, editingEnabled_ = false;
  double laidOutWidth_ = -1;
};

}  // namespace recordel
