// The roots: the horizontal root always installed, which at regular width puts the
// recordings list in a split view's list column beside the detail column, and the
// vertical root of the detail column, whose compact presentation shows a recordings list
// with the record button and slides the memo editor over it.
#pragma once

#include <functional>
#include <memory>

#include "apps/Recordel/editor/RCEditMemoViewController.h"
#include "apps/Recordel/list/RCRecordingsTableViewController.h"
#include "platform/ui/UIButton.h"

namespace recordel {

class RCVerticalRootViewController : public ui::UIViewController,
                                     public RCEditMemoViewControllerDelegate,
                                     public RCEditMemoViewControllerPresentation,
                                     public RCRecordingsTableViewDelegate {
 public:
  RCVerticalRootViewController();
  ~RCVerticalRootViewController() override;
  std::string className() const override { return "RCVerticalRootViewController"; }
  ui::UIButton* recordButton() const { return record_.get(); }
  void loadView() override;
  void viewDidLayoutSubviews() override;

  void setTableViewControllerVisible(bool visible);
  bool isTableViewControllerVisible() const { return tableVisible_; }
  const std::shared_ptr<RCRecordingsTableViewController>& recordingsList() const { return list_; }
  const std::shared_ptr<RCEditMemoViewController>& presentedEditMemoViewController() const { return editor_; }
  const std::shared_ptr<RCAudioRouteBarButtonItem>& audioRouteItem() const { return audioRouteItem_; }
  // Shows the editor on the memo (a new one without a controller); false when the editor
  // shown may not go (a recording in progress).
  bool presentEditMemoControllerWithCompositionController(std::shared_ptr<vm::RCCompositionController> controller);
  bool dismissPresentedEditMemoViewController();
  bool canDismissForIdleEvent() const;
  std::function<void()> onEditorDismissed;
  // How far a drag on the list has pushed the editor down, away from its place.
  double pushMemoViewTrackingOffsetY() const { return pushOffset_; }

  bool audioMemoViewControllerDidFinish(RCEditMemoViewController& editor) override;
  void recordingsTableViewControllerWantsToEditRecording(RCRecordingsTableViewController&, const vm::RCSavedRecording&,
                                                         std::shared_ptr<vm::RCCompositionController>) override;
  // A memo chosen in the list while an editor shows takes the player and the editor goes.
  void recordingsTableViewControllerDidSelectRecording(RCRecordingsTableViewController&, const std::optional<vm::RCSavedRecording>&,
                                                       std::shared_ptr<vm::RCCompositionController>) override;
  // Passed on up: the horizontal root decides what its list column allows.
  void presentedEditMemoViewControllerDidChangeDismissOptions(RCEditMemoViewController* editor) override {
    RCTellParentsDismissOptionsChanged(*this, editor);
  }

 private:
  std::shared_ptr<RCRecordingsTableViewController> list_;
  std::shared_ptr<RCEditMemoViewController> editor_;
  std::shared_ptr<ui::UIButton> record_;
  std::shared_ptr<RCAudioRouteBarButtonItem> audioRouteItem_;
  ui::NSNotificationCenter::Token textSizeObserver_ = 0;
  bool tableVisible_ = true;
  // A drag on the list's rows in sight above the editor that carries on over its top edge
  // pushes the editor down; let go past two thirds of its height, or flicked, it goes.
  std::shared_ptr<ui::UIPanGestureRecognizer> pushPan_;
  double pushOffset_ = 0;
  double editorTop() const;
  void handlePushMemoViewPan(ui::UIPanGestureRecognizer& pan);
  void updatePushRecognizer();
};

// The list column of a screen that never offers regular width: it shows nothing.
class RCMasterPlaceholderViewController : public ui::UIViewController {
 public:
  std::string className() const override { return "RCMasterPlaceholderViewController"; }
  unsigned supportedInterfaceOrientations() const override {
    return ui::UIInterfaceOrientationMaskPortrait | ui::UIInterfaceOrientationMaskPortraitUpsideDown;
  }
};

class RCHorizontalRootViewController : public ui::UIViewController,
                                       public RCRecordingsTableViewDelegate,
                                       public RCEditMemoViewControllerPresentation {
 public:
  RCHorizontalRootViewController();
  std::string className() const override { return "RCHorizontalRootViewController"; }
  void loadView() override;
  void viewDidLayoutSubviews() override;

  bool isMasterTableViewControllerVisible() const { return masterVisible_; }
  // The list column shows only while the screen is wider than tall at regular width; with
  // it away the detail column covers the screen with its own list under the editor shown.
  // Each change brings the list column's selection in line with that editor.
  void setMasterTableViewControllerVisible(bool visible);
  void viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) override;
  unsigned supportedInterfaceOrientations() const override;
  const std::shared_ptr<RCVerticalRootViewController>& verticalRootViewController() const { return vertical_; }
  const std::shared_ptr<ui::UISplitViewController>& splitViewController() const { return split_; }
  const std::shared_ptr<RCRecordingsTableViewController>& recordingsTableViewController() const { return masterList_; }
  RCEditMemoViewController* presentedEditMemoViewController() const;
  bool presentEditMemoControllerWithCompositionController(std::shared_ptr<vm::RCCompositionController> controller);
  // Selects the memo in the list shown; false when it is not (no such memo, or the editor
  // shown may not go).
  bool selectRecordingWithURI(const std::string& uri);
  // The memo the detail column was last given beside the list column; none once cleared.
  std::shared_ptr<vm::RCCompositionController> selectedRecordingCompositionController() const { return masterList_->selectedRecordingCompositionController(); }
  void playSelectedRecording();
  bool canDismissForIdleEvent() const;
  RCRecordingsTableViewController* visibleList() const;
  // Passed on to the list column, whose editing mode it is.
  void setEditing(bool editing, bool animated) override;
  // The detail column's bar at regular width: Share and Delete act on the selected memo.
  void shareSelectedRecordingAction();
  void deleteSelectedRecordingAction();

  void recordingsTableViewControllerDidSelectRecording(RCRecordingsTableViewController&, const std::optional<vm::RCSavedRecording>&,
                                                       std::shared_ptr<vm::RCCompositionController>) override;
  void recordingsTableViewControllerWantsToEditRecording(RCRecordingsTableViewController&, const vm::RCSavedRecording&,
                                                         std::shared_ptr<vm::RCCompositionController>) override;
  void recordingsTableViewControllerWillDeleteRecording(RCRecordingsTableViewController&, const vm::RCSavedRecording&) override;
  // The list column takes selections while the editor shown lets it (its dismiss options'
  // bit 2), or when no editor shows: an editor that recorded holds it until it closes.
  void presentedEditMemoViewControllerDidChangeDismissOptions(RCEditMemoViewController* editor) override;

 private:
  std::shared_ptr<ui::UISplitViewController> split_;
  std::shared_ptr<RCRecordingsTableViewController> masterList_;
  std::shared_ptr<RCVerticalRootViewController> vertical_;
  std::shared_ptr<ui::UINavigationController> detail_;
  bool masterVisible_ = false;
  std::shared_ptr<ui::UIBarButtonItem> shareItem_, deleteItem_;
  std::shared_ptr<vm::RCCompositionController> selected_;
  void updateDetailNavigationItem();
  // Brings the list column's selection in line with the editor the detail column shows;
  // `done` says whether the two agree afterwards.
  void updateSelectionToMatchVerticalViewController(const std::function<void(bool)>& done = {});
  // Beside the list column, the detail column shows the memo `controller` (none clears
  // it): a memo already shown is kept, another one gets a fresh vertical root, and
  // clearing gets an empty one. With `force` the detail column is made anew even for the
  // memo it shows. `done` is called once, false when the editor shown may not go.
  void presentEditedRecording(std::shared_ptr<vm::RCCompositionController> controller, bool force, const std::function<void(bool)>& done = {});
  void createNewVerticalRoot(std::shared_ptr<vm::RCCompositionController> controller);
  std::shared_ptr<vm::RCCompositionController> verticalSelectedController() const;
};

// Whether the main screen ever offers regular width (a tablet).
bool RCMainScreenSupportsRegularWidth();

}  // namespace recordel
