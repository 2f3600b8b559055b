// The memo editor: records a new memo or more audio into an old one, plays it, selects a
// range to keep or delete (in place or into a copy) with undo and redo, renames the memo
// and finishes it.
//
// Contract:
// - Dismiss options are 255 or 0: 0 from selection mode on, and once audio was captured
//   while the editor showed; the presenters read them (1: may be dragged away, 2: the list
//   stays selectable).
// - Done finishes a capture; a new memo is then offered for saving under a name
//   (RCNameMemoViewController), and declining it asks to delete it. The delegate takes the
//   editor away when it answers true; on false a later Done tries again.
// - A trim's undo item is registered only once the trim succeeded.
// - States: editing (controls configuration 2; the selection button shows for a memo over
//   a second), recording (the selection button dimmed to 0.85 and off), selecting
//   (configuration 4; Trim, Delete and Cancel in place of the title and date), trimming
//   (touches ignored; a trim still running after 1.25 s shows its progress in place of the
//   three buttons).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/Recordel/common/RCShared.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIProgressView.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UndoManager.h"
#include "platform/voicememos/RCCapture.h"
#include "platform/voicememos/RCLayoutMetrics.h"
#include "platform/voicememos/RCPreview.h"

namespace recordel {

class RCEditMemoViewController;

class RCEditMemoViewControllerDelegate {
 public:
  virtual ~RCEditMemoViewControllerDelegate() = default;
  virtual bool audioMemoViewControllerDidFinish(RCEditMemoViewController& editor) = 0;
};

// A controller that shows editors: it hears, from the editor up the chain of parents, that
// the editor shown changed its dismiss options (nullptr once no editor shows), acts on
// them and passes the news on to its own parents.
class RCEditMemoViewControllerPresentation {
 public:
  virtual ~RCEditMemoViewControllerPresentation() = default;
  virtual void presentedEditMemoViewControllerDidChangeDismissOptions(RCEditMemoViewController* editor) = 0;
};
// Tells the first presenter among the parents of `from`.
void RCTellParentsDismissOptionsChanged(ui::UIViewController& from, RCEditMemoViewController* editor);

class RCEditMemoViewController : public ui::UIViewController,
                                 public vm::RCCaptureSessionObserver,
                                 public vm::RCPreviewControllerObserver,
                                 public ui::UIUndoProviding {
 public:
  RCEditMemoViewController(std::shared_ptr<vm::RCCompositionController> controller, RCEditMemoViewControllerDelegate* delegate);
  ~RCEditMemoViewController() override;
  void viewWillAppear(bool animated) override;
  // The buttons' font at a text size: the body style, at most at the accessibility-large
  // size, so the buttons keep their room at the largest sizes.
  static ui::UIFont buttonFontForContentSizeCategory(ui::UIContentSizeCategory category);
  ui::UIButton* trimButton() const { return trim_.get(); }
  ui::UIButton* doneButton() const { return done_.get(); }
  ui::UILabel* timeLabel() const { return time_.get(); }
  std::string className() const override { return "RCEditMemoViewController"; }
  void loadView() override;
  void viewWillLayoutSubviews() override;
  void viewDidLayoutSubviews() override;
  const vm::RCLayoutMetrics& layoutMetrics() const { return metrics_; }
  // Equal metrics change nothing; new ones make the constraint set anew.
  void setLayoutMetrics(const vm::RCLayoutMetrics& metrics);
  const std::vector<std::shared_ptr<ui::NSLayoutConstraint>>& constraintSet() const { return constraintSet_; }
  std::size_t constraintSetBuilds() const { return constraintSetBuilds_; }
  ui::UIView* controlsView() const { return controls_.get(); }
  // 2 while editing, 4 while a range is selected.
  long controlsConfiguration() const { return selectionMode_ ? 4 : 2; }
  ui::UIButton* trimModeButton() const { return trimMode_.get(); }
  ui::UIButton* deleteRangeButton() const { return deleteRange_.get(); }
  ui::UIButton* cancelTrimButton() const { return cancelTrim_.get(); }
  ui::UITextField* titleField() const { return title_.get(); }
  ui::UILabel* dateLabel() const { return date_.get(); }
  ui::UIProgressView* trimProgressView() const { return progress_.get(); }
  bool canBecomeFirstResponder() const override { return true; }

  const std::shared_ptr<vm::RCCompositionController>& compositionController() const { return controller_; }
  unsigned dismissOptions() const { return dismissOptions_; }
  bool canDismissForIdleEvent() const;
  std::shared_ptr<vm::RCCaptureSession> activeCaptureSession() const { return controller_->activeCaptureSession(); }
  vm::RCAVState AVState() const;

  void beginOrResumeCapturing();
  void pauseCapturing();
  void togglePlayback();
  void commitEditing();
  void enterSelectionMode();
  void leaveSelectionMode();
  void trimSelection(vm::RCTrimMode mode);
  ui::NSUndoManager* undoManager() override { return &undo_; }
  RCWaveformView* waveform() const { return waveform_.get(); }
  // What the waveform shows: the memo's own once it is made, a placeholder of the memo's
  // length until then (none while a capture draws it).
  const std::shared_ptr<vm::RCWaveformDataSource>& activeWaveformDataSource() const { return activeWaveform_; }
  std::string timeText() const;
  std::string titleText() const;

  void captureSessionDestinationDurationDidChange(vm::RCCaptureSession&, double) override;
  void captureSessionStateDidChange(vm::RCCaptureSession&) override;
  void captureSessionDidFinish(vm::RCCaptureSession&, bool success) override;
  void previewControllerPlaybackDidBegin(vm::RCSavedRecordingPreviewController&) override;
  void previewControllerPlaybackDidStop(vm::RCSavedRecordingPreviewController&, const std::optional<platform::Error>&) override;
  void previewControllerTimeDidUpdate(vm::RCSavedRecordingPreviewController&, double) override;

 private:
  void setDismissOptions(unsigned options);
  void reloadWaveform();
  void showWaveformDataSource(std::shared_ptr<vm::RCWaveformDataSource> source);
  // The fonts that follow the user's text size.
  void applyTextSize();
  // The new memo's lead-in range gives way to the whole memo once the memo outgrows it.
  void fitVisibleRange(double duration);
  void updateControls();
  void updateTime(double seconds);
  // The constraint set for the metrics, when it was made for others (or not yet).
  void updateConstraintSetIfStale();
  // The time under the playhead, its width the text's own.
  void placeTimeLabel();
  // The baseline steps for the text size now chosen.
  void updateContentSizeConstants();
  void runTrim(vm::RCTrimMode mode, bool intoCopy);
  void finishAfterCapture();
  void askToSave();
  void confirmDeletion();
  void finish();

  std::shared_ptr<vm::RCCompositionController> controller_;
  RCEditMemoViewControllerDelegate* delegate_;
  ui::NSUndoManager undo_;
  std::shared_ptr<RCWaveformView> waveform_;
  std::shared_ptr<vm::RCWaveformDataSource> activeWaveform_, loadingWaveform_;
  std::shared_ptr<ui::UILabel> time_, date_;
  std::shared_ptr<RCBaselineTextField> title_;
  std::shared_ptr<ui::UIButton> record_, play_, done_, trimMode_, trim_, deleteRange_, cancelTrim_;
  std::shared_ptr<ui::UIProgressView> progress_;
  std::shared_ptr<ui::UIView> controls_;
  // A constraint whose constant follows the text size from its default: it grows with the
  // text, and with `shrinks` it also goes below the default for smaller text.
  struct ContentSizeConstant {
    std::shared_ptr<ui::NSLayoutConstraint> constraint;
    double defaultConstant;
    bool shrinks;
  };
  std::vector<ContentSizeConstant> contentSizeConstants_;
  std::vector<std::shared_ptr<ui::NSLayoutConstraint>> constraintSet_, progressConstraints_;
  std::shared_ptr<ui::NSLayoutConstraint> timeInsetCn_, timeWidthCn_;
  vm::RCLayoutMetrics metrics_ = vm::RCLayoutMetrics::defaultMetrics();
  std::optional<vm::RCLayoutMetrics> constraintSetMetrics_;
  std::size_t constraintSetBuilds_ = 0;
  double preferredTimeWidth_ = -1;
  // Set while a trim runs (its progress shows once it has run 1.25 s).
  std::shared_ptr<bool> trimRunning_;
  ui::NSNotificationCenter::Token textSizeObserver_ = 0;
  unsigned dismissOptions_ = 255;
  bool selectionMode_ = false;
  bool capturedWhileVisible_ = false;
  bool commitHandled_ = false;
  bool editingFinished_ = false;
  bool newlyCreated_ = false;
  std::string defaultTitle_;
  std::shared_ptr<vm::RCCaptureSession> observed_;
};

// The sheet a new memo is saved from: its name, Save and Delete.
class RCNameMemoViewController : public ui::UIViewController {
 public:
  RCNameMemoViewController(std::string name, std::function<void(std::string)> save, std::function<void()> discard);
  std::string className() const override { return "RCNameMemoViewController"; }
  void loadView() override;
  ui::UITextField* field() const { return field_.get(); }

 private:
  std::string name_;
  std::function<void(std::string)> save_;
  std::function<void()> discard_;
  std::shared_ptr<ui::UITextField> field_;
};

}  // namespace recordel
