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
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "apps/Recordel/app/RCShared.h"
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

class RCRecordingCell : public ui::UITableViewCell {
 public:
  RCRecordingCell(ui::UITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "RCRecordingCell"; }
  void configure(const vm::RCSavedRecording& recording, bool expanded);
  void setDuration(double seconds);
  void setCurrentTime(double seconds, double duration);
  void setPlaying(bool playing);
  // The share button's spinner while the memo is prepared for the share sheet.
  void setShowingPreparingToShareIndicator(bool showing);
  // "Exporting" under the title while an export of the memo runs.
  void setShowingSaveInProgressIndicator(bool showing);
  bool isShowingPreparingToShareIndicator() const { return shareSpinner->isAnimating(); }
  bool isShowingSaveInProgressIndicator() const { return !exporting->isHidden(); }
  void layoutSubviews() override;
  const std::string& uri() const { return uri_; }

  std::shared_ptr<ui::UITextField> title;
  std::shared_ptr<ui::UILabel> date, duration, elapsed, remaining;
  std::shared_ptr<ui::UISlider> scrubber;
  std::shared_ptr<ui::UIButton> play, share, edit, trash;
  std::shared_ptr<ui::UIActivityIndicatorView> shareSpinner;
  std::shared_ptr<ui::UILabel> exporting;
  bool expanded = false;
  bool wired = false;

 private:
  std::string uri_;
  double length_ = 0;
};

class RCRecordingsTableViewController : public ui::UITableViewController,
                                        public vm::RCPreviewControllerObserver,
                                        public vm::RCCaptureSessionObserver {
 public:
  RCRecordingsTableViewController();
  ~RCRecordingsTableViewController() override;
  std::string className() const override { return "RCRecordingsTableViewController"; }
  void viewDidLoad() override;
  void setDelegate(RCRecordingsTableViewDelegate* d) { delegate_ = d; }
  void setShowsExpandedContentWhenSelected(bool s) { showsSelection_ = s; }

  const std::optional<vm::RCSavedRecording>& selectedRecording() const { return selected_; }
  const std::shared_ptr<vm::RCCompositionController>& selectedRecordingCompositionController() const { return selectedController_; }
  void setSelectedRecording(const std::optional<vm::RCSavedRecording>& recording, std::shared_ptr<vm::RCCompositionController> controller);
  void playSelectedRecording();
  void pauseSelectedRecording();
  RCRecordingCell* selectedCell() const;

  long tableViewNumberOfRowsInSection(ui::UITableView&, long) override;
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  void tableViewCommitEditingStyle(ui::UITableView&, ui::UITableViewCellEditingStyle, ui::NSIndexPath) override;

  void previewControllerPlaybackDidBegin(vm::RCSavedRecordingPreviewController&) override;
  void previewControllerPlaybackDidStop(vm::RCSavedRecordingPreviewController&, const std::optional<platform::Error>&) override;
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
  void rename(RCRecordingCell& cell);

  RCRecordingsTableViewDelegate* delegate_ = nullptr;
  bool showsSelection_ = true;
  std::optional<vm::RCSavedRecording> selected_;
  std::shared_ptr<vm::RCCompositionController> selectedController_;
  std::optional<vm::RCSavedRecording> recordingBeingDeleted_;
  ui::NSNotificationCenter::Token modelObserver_ = 0, captureObserver_ = 0, exportObserver_ = 0;
  std::optional<std::string> preparingToShare_;  // the memo whose share sheet is being prepared
};

}  // namespace recordel
