// The recordings list: one row per memo with its title, date and length, newest first; the
// selected row expands to play and scrub its memo, share, edit, rename or delete it.
//
// Contract:
// - The list follows the store's change notices; a memo deleted elsewhere leaves the list
//   (its row, or the whole list reloaded when it is not shown), and leaves the selection.
// - The trash button asks first; Cancel ends the pending deletion, so deletions made
//   elsewhere afterwards still remove their rows.
// - Renaming to an empty text keeps the old title; a title the store refuses shows an
//   alert and the old title stays.
// - An empty store shows one row reading "No Recordings"; below the memos, blank rows
//   (one, or while a selection is being made as many as fill the visible area). Neither
//   can be highlighted, selected or edited.
// - In the open-row mode a selected memo's row opens in place, the other rows are dimmed
//   and the list stops scrolling; a tap on another row, on a dimmed row or below the rows
//   only closes it. The selected row and the one above it draw their separators from edge
//   to edge.
// - Editing mode (the split layout's list column) is taken only while both selection and
//   editing are enabled; leaving it commits a title being renamed first. Its button is
//   enabled only while the store holds a memo.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "apps/Recordel/common/RCShared.h"
#include "apps/Recordel/views/RCRecordingCell.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UITextField.h"
#include "platform/voicememos/RCPreview.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace recordel {

class RCRecordingsTableViewController;

// Where the list's share copies are made; emptied at each start.
std::filesystem::path RCExportsFolder();

class RCRecordingsTableViewDelegate {
 public:
  virtual ~RCRecordingsTableViewDelegate() = default;
  virtual void recordingsTableViewControllerDidSelectRecording(RCRecordingsTableViewController&, const std::optional<vm::RCSavedRecording>&,
                                                               std::shared_ptr<vm::RCCompositionController>) {}
  virtual void recordingsTableViewControllerWantsToEditRecording(RCRecordingsTableViewController&, const vm::RCSavedRecording&,
                                                                 std::shared_ptr<vm::RCCompositionController>) {}
  virtual void recordingsTableViewControllerWillDeleteRecording(RCRecordingsTableViewController&, const vm::RCSavedRecording&) {}
};

class RCRecordingsTableViewController : public ui::UITableViewController,
                                        public vm::RCPreviewControllerObserver,
                                        public vm::RCCaptureSessionObserver,
                                        public RCRecordingCellDelegate {
 public:
  RCRecordingsTableViewController();
  ~RCRecordingsTableViewController() override;
  std::string className() const override { return "RCRecordingsTableViewController"; }
  void loadView() override;
  void viewDidLoad() override;
  void setDelegate(RCRecordingsTableViewDelegate* d) { delegate_ = d; }
  // The open-row mode (the compact layout): the selected row opens to play its memo.
  void setShowsExpandedContentWhenSelected(bool s) { expandedMode_ = s; }
  bool showsExpandedContentWhenSelected() const { return expandedMode_; }
  // The table's own highlight of the selected row (the split layout's list column).
  void setShowsSelection(bool s);
  bool showsSelection() const { return showsSelection_; }
  void setSelectionEnabled(bool enabled);
  void setEditingEnabled(bool enabled);
  bool isEditingEnabled() const { return editingEnabled_; }
  void setEditing(bool editing, bool animated) override;
  void viewWillAppear(bool animated) override;
  bool isSelectionEnabled() const { return selectionEnabled_; }
  // Dims the whole list.
  void setShowingDisabled(bool disabled);
  void reloadModelData();
  void viewDidAppear(bool animated) override;
  // The rows after the memos that only fill the visible area.
  const std::vector<ui::NSIndexPath>& indexPathsOfAdditionalBlankRows() const { return blankRows_; }
  // Whether the row of `recording` (none for blank and no-content rows) shows dimmed.
  bool shouldShowDisabled(const std::optional<vm::RCSavedRecording>& recording) const;

  const std::optional<vm::RCSavedRecording>& selectedRecording() const { return selected_; }
  const std::shared_ptr<vm::RCCompositionController>& selectedRecordingCompositionController() const { return selectedController_; }
  void setSelectedRecording(const std::optional<vm::RCSavedRecording>& recording, std::shared_ptr<vm::RCCompositionController> controller);
  void playSelectedRecording();
  void pauseSelectedRecording();
  // The share sheet for the selected memo (its copy made first).
  void shareSelectedRecording() {
    if (selected_) share(*selected_);
  }
  RCRecordingCell* selectedCell() const;

  long tableViewNumberOfRowsInSection(ui::UITableView&, long) override;
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  bool tableViewShouldHighlightRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  std::optional<ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  bool tableViewCanEditRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  void tableViewCommitEditingStyle(ui::UITableView&, ui::UITableViewCellEditingStyle, ui::NSIndexPath) override;

  void previewControllerPlaybackDidBegin(vm::RCSavedRecordingPreviewController&) override;
  void previewControllerPlaybackDidStop(vm::RCSavedRecordingPreviewController&, const std::optional<platform::Error>&) override;
  void previewControllerDidChangePreparingState(vm::RCSavedRecordingPreviewController&) override;
  void previewControllerTimeDidUpdate(vm::RCSavedRecordingPreviewController&, double) override;
  void captureSessionDestinationDurationDidChange(vm::RCCaptureSession&, double) override;
  void captureSessionDidFinish(vm::RCCaptureSession&, bool) override;

 private:
  std::shared_ptr<vm::RCSavedRecordingsModel> model() const;
  void modelDidChange(const ui::NSNotification& n);
  void wire(RCRecordingCell& cell);
  void confirmDeletion(const vm::RCSavedRecording& recording);
  void performPendingDeletion();
  void share(const vm::RCSavedRecording& recording);
  void exportsDidChange();
  // The rename of a memo in its row: stored, or the old title back with an alert.
  bool playbackCellShouldBeginEditingTitleField(RCRecordingCell& cell, ui::UITextView& titleView) override;
  std::string playbackCellDidEndRetitingFromTitle(RCRecordingCell& cell, const std::string& oldTitle, const std::string& newTitle) override;
  bool isUnusableRow(ui::NSIndexPath path) const;
  // Changes the selection as the user's tap, the model or a host asks.
  void changeSelection(const std::optional<vm::RCSavedRecording>& recording, std::shared_ptr<vm::RCCompositionController> controller,
                       bool tellDelegate, bool switchPreview);
  void recomputeBlankRows(bool cover);
  void updateSeparators();
  void updateDisabledLook();
  void updateEditButton();
  ui::UIColor tableBackgroundColor() const;

  RCRecordingsTableViewDelegate* delegate_ = nullptr;
  bool expandedMode_ = true, showsSelection_ = false, selectionEnabled_ = true, disabled_ = false, editingEnabled_ = false;
  std::vector<ui::NSIndexPath> blankRows_;
  std::shared_ptr<ui::UITapGestureRecognizer> tapRecognizer_;
  std::optional<vm::RCSavedRecording> selected_;
  std::shared_ptr<vm::RCCompositionController> selectedController_;
  std::optional<vm::RCSavedRecording> recordingBeingDeleted_;
  std::optional<vm::RCSavedRecording> recordingBeingDeselected_;  // whose row is closing
  ui::NSNotificationCenter::Token modelObserver_ = 0, captureObserver_ = 0, exportObserver_ = 0, textSizeObserver_ = 0;
  std::optional<std::string> preparingToShare_;  // the memo whose share sheet is being prepared
};

}  // namespace recordel
