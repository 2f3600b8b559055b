/*
 * Builds two nested roots and keeps their idea of the current memo in step. The horizontal root
 * owns a split view whose detail column is a navigation controller holding a vertical root; the
 * vertical root holds a list, a record button and at most one editor. A selection in the list
 * column runs through presentEditedRecording, which drops the editor shown, puts a fresh vertical
 * root in the detail column and then realigns the list, selected_ and the bar buttons. An editor
 * with an active capture session refuses to go, and that refusal travels back as false so that the
 * caller can undo its selection. Changes of an editor's dismiss options travel the other way, up
 * the parent controllers, to enable or block the list column.
 */
#include "apps/Recordel/app/RCRootViewControllers.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/voicememos/RCStrings.h"

namespace recordel {

// Takes the shorter side so that the answer stays the same when the screen turns. A 768 by 1024
// screen gives 768 and passes in both orientations; a 414 by 896 one gives 414 and fails, although
// its long side is over 700.
bool RCMainScreenSupportsRegularWidth() {
  const auto size = ui::UIScreen::mainScreen().bounds().size;
  return std::min(size.width, size.height) >= 700;
}

// ---- Vertical root ----------------------------------------------------------------------------

RCVerticalRootViewController::RCVerticalRootViewController()
    : list_(std::make_shared<RCRecordingsTableViewController>()), audioRouteItem_(RCAudioRouteBarButtonItem::newAudioRouteItem()) {
  setTitle(vm::RCFrameworkString("EDIT_MEMO_SCREEN_DEFAULT_NAVIGATION_TITLE"));
  navigationItem().setRightBarButtonItem(audioRouteItem_);
}

void RCVerticalRootViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::whiteColor());
  list_->setDelegate(this);
  addChildViewController(list_);
  root->addSubview(list_->view());
  record_ = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  record_->setTitle("● Record", ui::UIControlStateNormal);
  record_->setTitleColor(ui::UIColor::systemRedColor(), ui::UIControlStateNormal);
  record_->setAccessibilityIdentifier("new-recording");
  record_->addTarget(this, [this](ui::UIControl&) {
    // A press while an editor shows is ignored, so a second tap cannot replace the memo just
    // begun.
    if (editor_) return;
    auto model = vm::RCSavedRecordingsModel::sharedModel();
    if (!model.ok()) return;
    // A true result means editor_ has just been set, which is what allows the capture to start on
    // it here.
    if (presentEditMemoControllerWithCompositionController(vm::RCCompositionController::forNewRecording(**model))) editor_->beginOrResumeCapturing();
  }, ui::UIControlEventTouchUpInside);
  root->addSubview(record_);
  setView(root);
  auto applyTextSize = [this] {
    record_->titleLabel().setFont(RCEditMemoViewController::buttonFontForContentSizeCategory(ui::currentContentSizeCategory()));
  };
  // The notification reports later changes only, so the font is also set once directly below. The
  // block holds a plain this, which is why the destructor has to remove the observer.
  textSizeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(ui::UIContentSizeCategoryDidChangeNotification, nullptr,
                                                                                    [applyTextSize](const ui::NSNotification&) { applyTextSize(); });
  applyTextSize();
}

RCVerticalRootViewController::~RCVerticalRootViewController() { ui::NSNotificationCenter::defaultCenter().removeObserver(textSizeObserver_); }

double RCVerticalRootViewController::editorTop() const {
  // Over the list, the editor leaves the list's first rows in sight.
  auto v = viewIfLoaded();
  // Gives 15 percent of the height, capped at 120: a view 600 high yields 90, one 1000 high yields
  // 120 rather than 150. Zero, for a hidden list or a view not yet loaded, means that the editor
  // covers everything and cannot be dragged.
  return tableVisible_ && v ? std::min(120.0, v->bounds().height() * 0.15) : 0;
}

void RCVerticalRootViewController::viewDidLayoutSubviews() {
  const auto b = view()->bounds();
  list_->view()->setHidden(!tableVisible_);
  record_->setHidden(!tableVisible_ || editor_ != nullptr);
  // The bottom 84 points are kept for the button, which starts 74 above the bottom edge and is 56
  // high, leaving 10 points above it and 18 below.
  list_->view()->setFrame({{0, 0}, {b.size.width, b.size.height - 84}});
  record_->setFrame({{b.size.width / 2 - 60, b.size.height - 74}, {120, 56}});
  if (editor_) {
    const double top = editorTop();
    // The push moves the origin but leaves the height alone, so the editor slides past the bottom
    // edge instead of shrinking. In a view 1000 high with top 120 and a push of 200, it starts at
    // 320 and keeps its height of 880.
    editor_->view()->setFrame({{0, top + pushOffset_}, {b.size.width, b.size.height - top}});
  }
}

// Brings the recognizer in line with editor_ and tableVisible_, so it has to run after either of
// them changes. One recognizer is made on first use and then reused.
void RCVerticalRootViewController::updatePushRecognizer() {
  if (!pushPan_) {
    pushPan_ = std::make_shared<ui::UIPanGestureRecognizer>(
        [this](ui::UIGestureRecognizer& g) { handlePushMemoViewPan(static_cast<ui::UIPanGestureRecognizer&>(g)); });
  }
  // Attached only while an editor shows over the list; taking it off ends a drag under way.
  auto& table = list_->tableView();
  // Removing before adding keeps repeated calls from attaching the same recognizer twice. The
  // offset is cleared with it, so the next layout puts an editor back in its place.
  table.removeGestureRecognizer(pushPan_.get());
  pushOffset_ = 0;
  if (editor_ && tableVisible_) table.addGestureRecognizer(pushPan_);
}

// Turns the finger's position into pushOffset_, which the layout adds to the editor's top. While
// the drag lasts the layout runs at once and the editor follows the finger; at the end the editor
// is either dismissed or animated back to offset zero.
void RCVerticalRootViewController::handlePushMemoViewPan(ui::UIPanGestureRecognizer& pan) {
  // An editor that has recorded clears the bit and cannot be pushed away.
  if (!editor_ || (editor_->dismissOptions() & 1u) == 0) return;
  const double anchor = editorTop();
  if (anchor <= 0) return;
  const double travel = editor_->view()->bounds().height();
  const double y = pan.locationInView(view().get()).y;
  // Measured from the editor's resting top and held between 0 and its height. With the top at 120,
  // a finger at 150 gives 30, and one still over the rows at 80 gives 0, so the editor stays put
  // until the finger crosses its edge.
  double offset = std::min(travel, std::max(y - anchor, 0.0));
  const auto state = pan.state();
  const bool ended = state == ui::UIGestureRecognizerState::Ended || state == ui::UIGestureRecognizerState::Cancelled;
  if (ended) {
    // A cancelled gesture does not dismiss, however far it went. A fast flick counts only if the
    // finger had passed the editor's top edge, so a quick scroll within the visible rows leaves
    // the editor alone. Without a flick, an editor 880 high has to be pushed down more than about
    // 587.
    const bool flicked = state == ui::UIGestureRecognizerState::Ended && offset != 0 && pan.velocityInView(view().get()).y > 1000;
    if (flicked || (state == ui::UIGestureRecognizerState::Ended && offset > 0.667 * travel)) {
      // The dismissal is refused while a capture is active; control then falls through and the
      // editor springs back.
      if (dismissPresentedEditMemoViewController()) return;
    }
    offset = 0;
  }
  if (offset == pushOffset_) return;
  pushOffset_ = offset;
  if (ended) {
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    // pushOffset_ already holds the final value, so forcing the layout inside the block is what
    // animates the frame. The weak pointer guards against the root being gone when the block runs.
    ui::UIView::animateWithDuration(0.33, [this, weak] {
      if (!weak.lock()) return;
      view()->setNeedsLayout();
      view()->layoutIfNeeded();
    });
  } else {
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
  }
}

// May be called before the view exists: then only the flag and the bar item are stored, and
// loading and layout pick the flag up later. It overwrites the right bar item, so a caller that
// wants another button there has to set it afterwards.
void RCVerticalRootViewController::setTableViewControllerVisible(bool visible) {
  tableVisible_ = visible;
  if (isViewLoaded()) updatePushRecognizer();
  // The route button belongs to the list; with the list hidden the editor has the bar.
  navigationItem().setRightBarButtonItem(visible ? audioRouteItem_ : nullptr);
  if (isViewLoaded()) view()->setNeedsLayout();
}

bool RCVerticalRootViewController::presentEditMemoControllerWithCompositionController(std::shared_ptr<vm::RCCompositionController> controller) {
  // The editor shown goes before the new controller is checked, so a null controller returns false
  // with the previous editor already dismissed.
  if (editor_ && !dismissPresentedEditMemoViewController()) return false;
  if (!controller) return false;
  loadViewIfNeeded();
  editor_ = std::make_shared<RCEditMemoViewController>(std::move(controller), this);
  addChildViewController(editor_);
  view()->addSubview(editor_->view());
  view()->setNeedsLayout();
  // Laying out at once gives the editor its frame before it becomes first responder, instead of
  // waiting for the next layout pass.
  view()->layoutIfNeeded();
  editor_->becomeFirstResponder();
  updatePushRecognizer();
  RCTellParentsDismissOptionsChanged(*this, editor_.get());
  return true;
}

// Returns true when no editor is left, including when there was none to begin with, and false with
// nothing changed while the editor has an active capture session.
bool RCVerticalRootViewController::dismissPresentedEditMemoViewController() {
  if (!editor_) return true;
  if (editor_->activeCaptureSession()) return false;
  editor_->view()->removeFromSuperview();
  editor_->removeFromParentViewController();
  // editor_ is cleared before the steps below because they read it: the recognizer comes off, the
  // record button shows again if the list does, and a selection callback arriving from the list
  // finds no editor to dismiss.
  editor_.reset();
  updatePushRecognizer();
  view()->setNeedsLayout();
  // A memo still playing as the editor goes plays on in its row of the list.
  auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
  if (tableVisible_ && preview.AVState().isPreviewActive() && preview.compositionController()) {
    auto model = vm::RCSavedRecordingsModel::sharedModel();
    const auto& uri = preview.compositionController()->savedRecordingURI();
    // A composition without a URI, or one the model does not find, leaves the list's selection as
    // it was.
    if (auto r = model.ok() && !uri.empty() ? (*model)->recordingWithURIRepresentation(uri) : std::nullopt)
      list_->setSelectedRecording(r, preview.compositionController());
  }
  RCTellParentsDismissOptionsChanged(*this, nullptr);
  // Runs last, so the callback sees the root with its editor already gone and its parents told.
  if (onEditorDismissed) onEditorDismissed();
  return true;
}

bool RCVerticalRootViewController::canDismissForIdleEvent() const { return !editor_ || editor_->canDismissForIdleEvent(); }

bool RCVerticalRootViewController::audioMemoViewControllerDidFinish(RCEditMemoViewController& editor) {
  // An editor that has since been replaced gets false and cannot close its successor.
  if (editor_.get() != &editor) return false;
  return dismissPresentedEditMemoViewController();
}

void RCVerticalRootViewController::recordingsTableViewControllerDidSelectRecording(RCRecordingsTableViewController&,
                                                                                  const std::optional<vm::RCSavedRecording>& r,
                                                                                  std::shared_ptr<vm::RCCompositionController> c) {
  if (!r || !editor_) return;
  // The player receives the chosen composition before the editor goes, because the dismissal looks
  // at the player's composition to decide which row to select.
  vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController().setCompositionController(std::move(c));
  dismissPresentedEditMemoViewController();
}

void RCVerticalRootViewController::recordingsTableViewControllerWantsToEditRecording(RCRecordingsTableViewController&,
                                                                                    const vm::RCSavedRecording&,
                                                                                    std::shared_ptr<vm::RCCompositionController> c) {
  presentEditMemoControllerWithCompositionController(std::move(c));
}

// ---- Horizontal root --------------------------------------------------------------------------

RCHorizontalRootViewController::RCHorizontalRootViewController() {
  // On the dark bars the receiver and headsets show in grey.
  RCAudioRouteBarButtonItem::setRouteToHandsetOrHeadphoneColor(ui::UIColor::colorWithWhite(0.5, 1));
}

// Builds one of two arrangements. Below regular width masterList_, shareItem_ and deleteItem_ stay
// null and masterVisible_ stays false, so the methods that serve the list column test for these
// before doing anything.
void RCHorizontalRootViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::blackColor());
  vertical_ = std::make_shared<RCVerticalRootViewController>();
  detail_ = std::make_shared<ui::UINavigationController>(vertical_);
  if (RCMainScreenSupportsRegularWidth()) {
    masterList_ = std::make_shared<RCRecordingsTableViewController>();
    masterList_->setTitle(vm::RCFrameworkString("EDIT_MEMO_SCREEN_DEFAULT_NAVIGATION_TITLE"));
    masterList_->setDelegate(this);
    masterList_->navigationItem().setRightBarButtonItem(RCAudioRouteBarButtonItem::newAudioRouteItem());
    masterList_->editButtonItem()->accessibilityIdentifier = "edit-list";
    masterList_->navigationItem().setLeftBarButtonItem(masterList_->editButtonItem());
    masterList_->setEditingEnabled(true);
    // The list column only selects; the detail column shows the selected memo.
    masterList_->setShowsExpandedContentWhenSelected(false);
    masterList_->setShowsSelection(true);
    split_ = std::make_shared<ui::UISplitViewController>();
    split_->setViewControllers({std::make_shared<ui::UINavigationController>(masterList_), detail_});
    split_->setCollapsedOverride(false);
    addChildViewController(split_);
    root->addSubview(split_->view());
    const auto screen = ui::UIScreen::mainScreen().bounds().size;
    // The column starts visible on a screen wider than tall: 1024 by 768 shows it, 768 by 1024
    // starts with it hidden and the vertical root's own list in use.
    masterVisible_ = screen.width > screen.height;
    split_->preferredDisplayMode = masterVisible_ ? ui::UISplitViewControllerDisplayMode::Automatic : ui::UISplitViewControllerDisplayMode::PrimaryHidden;
    // Has to come before updateDetailNavigationItem below: hiding the vertical root's list clears
    // the right bar item, which would wipe out the Delete button.
    vertical_->setTableViewControllerVisible(!masterVisible_);
    // The toolkit's share item has no face of its own: it reads "Share".
    shareItem_ = std::make_shared<ui::UIBarButtonItem>(vm::RCFrameworkString("SHARE"), ui::UIBarButtonItemStyle::Plain,
                                                       [this](ui::UIBarButtonItem&) { shareSelectedRecordingAction(); });
    shareItem_->accessibilityIdentifier = "detail-share";
    deleteItem_ = std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Trash, [this](ui::UIBarButtonItem&) { deleteSelectedRecordingAction(); });
    deleteItem_->accessibilityIdentifier = "detail-delete";
    updateDetailNavigationItem();
  } else {
    // A screen that never offers regular width keeps an empty list column out of sight;
    // the detail column covers the screen with its own list.
    split_ = std::make_shared<ui::UISplitViewController>();
    split_->setViewControllers({std::make_shared<RCMasterPlaceholderViewController>(), detail_});
    split_->setCollapsedOverride(false);
    split_->preferredDisplayMode = ui::UISplitViewControllerDisplayMode::PrimaryHidden;
    addChildViewController(split_);
    root->addSubview(split_->view());
  }
  setView(root);
}

void RCHorizontalRootViewController::setEditing(bool editing, bool animated) {
  ui::UIViewController::setEditing(editing, animated);
  if (masterList_) masterList_->setEditing(editing, animated);
}

// Recomputes the detail bar from masterVisible_, the list's selection and the editor shown. Run it
// after a change to any of them, and after vertical_ is replaced, because the items sit on that
// particular controller. A null shareItem_ marks the arrangement without a list column.
void RCHorizontalRootViewController::updateDetailNavigationItem() {
  if (!shareItem_) return;
  // With the list column away the detail column's bar is the compact one: its own list's
  // route button, no Share or Delete.
  if (!masterVisible_) {
    vertical_->navigationItem().setLeftBarButtonItem(nullptr);
    vertical_->setTableViewControllerVisible(true);
    return;
  }
  vertical_->navigationItem().setLeftBarButtonItem(shareItem_);
  vertical_->navigationItem().setRightBarButtonItem(deleteItem_);
  auto* editor = presentedEditMemoViewController();
  // Both are required: a selected row without an editor, or an editor on a memo the list has not
  // selected, leaves Share and Delete disabled and the default title in place.
  const bool selected = masterList_->selectedRecording().has_value() && editor != nullptr;
  vertical_->navigationItem().setTitle(selected ? editor->title() : vm::RCFrameworkString("EDIT_MEMO_SCREEN_DEFAULT_NAVIGATION_TITLE"));
  shareItem_->setEnabled(selected);
  deleteItem_->setEnabled(selected);
}

void RCHorizontalRootViewController::setMasterTableViewControllerVisible(bool visible) {
  if (!masterList_ || visible == masterVisible_) return;
  // Stored first because the steps below read it, including createNewVerticalRoot when the
  // realignment makes a new vertical root.
  masterVisible_ = visible;
  split_->preferredDisplayMode = visible ? ui::UISplitViewControllerDisplayMode::Automatic : ui::UISplitViewControllerDisplayMode::PrimaryHidden;
  vertical_->setTableViewControllerVisible(!visible);
  // This may replace vertical_, so the bar is refreshed after it and not before.
  updateSelectionToMatchVerticalViewController();
  updateDetailNavigationItem();
  split_->view()->setNeedsLayout();
  view()->setNeedsLayout();
}

namespace {

// Gives no recording for a missing controller, a memo with an empty URI or one the model does not
// find. Callers then clear the list's selection instead of pointing it at a row that does not
// exist.
std::optional<vm::RCSavedRecording> recordingFor(const vm::RCCompositionController* controller) {
  auto model = vm::RCSavedRecordingsModel::sharedModel();
  if (!model.ok() || !controller || controller->savedRecordingURI().empty()) return std::nullopt;
  return (*model)->recordingWithURIRepresentation(controller->savedRecordingURI());
}

}  // namespace

std::shared_ptr<vm::RCCompositionController> RCHorizontalRootViewController::verticalSelectedController() const {
  auto* editor = presentedEditMemoViewController();
  return editor ? editor->compositionController() : nullptr;
}

void RCHorizontalRootViewController::updateSelectionToMatchVerticalViewController(const std::function<void(bool)>& done) {
  // The list column shows as selected the memo whose editor the detail column holds.
  auto shown = verticalSelectedController();
  // Compares the controller objects, not their URIs. Two nulls do not count as agreement, so with
  // no editor shown the code goes on to clear the list's selection and make an empty vertical
  // root.
  if (shown == masterList_->selectedRecordingCompositionController() && shown) {
    if (done) done(true);
    return;
  }
  const auto recording = recordingFor(shown.get());
  masterList_->setSelectedRecording(recording, recording ? shown : nullptr);
  presentEditedRecording(shown, true, done);
}

// Replaces the whole vertical root instead of reusing it. It does not dismiss the editor in the
// old one; presentEditedRecording does that first, and stops if the editor refuses.
void RCHorizontalRootViewController::createNewVerticalRoot(std::shared_ptr<vm::RCCompositionController> controller) {
  auto vertical = std::make_shared<RCVerticalRootViewController>();
  vertical->setTableViewControllerVisible(!masterVisible_);
  vertical->loadViewIfNeeded();
  vertical_ = vertical;
  // The new root joins the navigation stack before it presents, so that the dismiss options its
  // editor reports have a chain of parents to travel up.
  detail_->setViewControllers({vertical}, false);
  if (controller) vertical->presentEditMemoControllerWithCompositionController(std::move(controller));
  updateDetailNavigationItem();
  view()->setNeedsLayout();
}

void RCHorizontalRootViewController::presentEditedRecording(std::shared_ptr<vm::RCCompositionController> controller, bool force,
                                                            const std::function<void(bool)>& done) {
  // Holds done by reference, which works because finish is called before this method returns, once
  // on each path.
  auto finish = [&done](bool ok) {
    if (done) done(ok);
  };
  loadViewIfNeeded();
  // The memo already shown beside the list column stays as it is, editor and all.
  if (!force && controller == selected_ && !vertical_->isTableViewControllerVisible()) return finish(true);
  // Clears the row ahead of the dismissal; if the dismissal is refused, the selection is put back
  // below.
  if (!controller) masterList_->setSelectedRecording(std::nullopt, nullptr);
  const auto shown = verticalSelectedController();
  const std::string shownURI = shown ? shown->savedRecordingURI() : std::string();
  const std::string wantedURI = controller ? controller->savedRecordingURI() : std::string();
  // Matches by URI, so two controllers for one saved memo count as the same. Empty URIs do not
  // match: two unsaved memos are different, while no memo wanted and none shown are the same.
  const bool same = (!shownURI.empty() && shownURI == wantedURI) || (!controller && !shown);
  if (same) {
    const auto recording = recordingFor(controller.get());
    masterList_->setSelectedRecording(recording, recording ? controller : nullptr);
    if (!force) return finish(true);
  }
  // Whatever comes next drops the editor shown; one that is recording may not go, and then
  // the list column goes back to what the detail column still shows.
  if (!vertical_->dismissPresentedEditMemoViewController()) {
    // selected_ is left alone here, as the detail column has not changed.
    const auto recording = recordingFor(shown.get());
    masterList_->setSelectedRecording(recording, recording ? shown : nullptr);
    updateDetailNavigationItem();
    return finish(false);
  }
  if (!controller) {
    createNewVerticalRoot(nullptr);
    masterList_->setSelectedRecording(std::nullopt, nullptr);
    selected_.reset();
    // createNewVerticalRoot has already refreshed the bar, but before the list's selection
    // changed; this second pass settles the title and the buttons.
    updateDetailNavigationItem();
    return finish(true);
  }
  createNewVerticalRoot(controller);
  const auto recording = recordingFor(controller.get());
  masterList_->setSelectedRecording(recording, recording ? controller : nullptr);
  // Recorded after the editor is up, so that a later request for this same controller can return
  // early and keep the editor.
  selected_ = controller;
  updateDetailNavigationItem();
  finish(true);
}

void RCHorizontalRootViewController::presentedEditMemoViewControllerDidChangeDismissOptions(RCEditMemoViewController* editor) {
  // Tests the bit of value 2: options of 3 leave the list selectable, options of 1 block it, and
  // no editor at all frees it.
  if (masterList_) masterList_->setSelectionEnabled(!editor || (editor->dismissOptions() & 2u) != 0);
  RCTellParentsDismissOptionsChanged(*this, editor);
}

void RCHorizontalRootViewController::viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) {
  presentedEditMemoViewControllerDidChangeDismissOptions(presentedEditMemoViewController());
  if (masterList_) {
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    // The size class is read here, before the transition runs, while the size tested in the block
    // is the new one. At regular width a change to 1024 by 768 shows the list column and one to
    // 768 by 1024 hides it.
    const bool regular = traitCollection().horizontalSizeClass == ui::UIUserInterfaceSizeClass::Regular;
    coordinator.animateAlongsideTransition(
        [this, weak, size, regular](ui::UIViewControllerTransitionCoordinator&) {
          if (!weak.lock()) return;
          // Passes the controller already shown, without force, so for a saved memo this just
          // realigns the list's selection before the column appears or goes.
          presentEditedRecording(verticalSelectedController(), false);
          setMasterTableViewControllerVisible(size.width > size.height && regular);
        },
        [this, weak](ui::UIViewControllerTransitionCoordinator&) {
          if (weak.lock()) updateDetailNavigationItem();
        });
  }
  ui::UIViewController::viewWillTransitionToSize(size, coordinator);
}

unsigned RCHorizontalRootViewController::supportedInterfaceOrientations() const {
  return RCMainScreenSupportsRegularWidth() ? ui::UIInterfaceOrientationMaskAll
                                            : ui::UIInterfaceOrientationMaskPortrait | ui::UIInterfaceOrientationMaskPortraitUpsideDown;
}

void RCHorizontalRootViewController::shareSelectedRecordingAction() {
  if (masterList_ && masterList_->selectedRecording()) masterList_->shareSelectedRecording();
}

void RCHorizontalRootViewController::deleteSelectedRecordingAction() {
  auto model = vm::RCSavedRecordingsModel::sharedModel();
  // The conditional yields a temporary that the reference keeps alive, so the wording of the
  // question comes from a snapshot, whatever is selected later.
  const auto& selected = masterList_ ? masterList_->selectedRecording() : std::nullopt;
  if (!model.ok() || !selected || !(*model)->recordingWithURIRepresentation(selected->URIRepresentation)) return;
  std::string question = vm::RCFrameworkString("DELETE_MEMO_CONFIRMATION_ALERT_QUESTION_NO_LABEL");
  if (!selected->title.empty()) {
    question = vm::RCFrameworkString("DELETE_MEMO_CONFIRMATION_ALERT_QUESTION_FORMAT");
    // The localized format must contain %@: without it find returns npos and replace throws
    // std::out_of_range. The 2 is the length of that placeholder.
    question.replace(question.find("%@"), 2, selected->title);
  }
  auto alert = ui::UIAlertController::alertControllerWithTitle(vm::RCFrameworkString("DELETE_MEMO_CONFIRMATION_ALERT_TITLE"), question,
                                                               ui::UIAlertControllerStyle::Alert);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // What goes is the memo selected when Delete is chosen, which may have changed meanwhile.
  alert->addAction(std::make_shared<ui::UIAlertAction>(vm::RCFrameworkString("DELETE"), ui::UIAlertActionStyle::Default, [this, weak](ui::UIAlertAction&) {
    if (!weak.lock() || !masterList_->selectedRecording()) return;
    auto m = vm::RCSavedRecordingsModel::sharedModel();
    // Copied by value, so the title is still there to print if the deletion clears or changes the
    // selection.
    const auto r = *masterList_->selectedRecording();
    if (m.ok()) {
      if (auto ok = (*m)->deleteRecording(r.URIRepresentation); ok) RCPrint("deleted: " + r.title);
    }
  }));
  alert->addAction(std::make_shared<ui::UIAlertAction>(vm::RCFrameworkString("CANCEL"), ui::UIAlertActionStyle::Cancel));
  presentViewController(alert, true);
}

void RCHorizontalRootViewController::viewDidLayoutSubviews() {
  split_->view()->setFrame(view()->bounds());
}

// Needs the view loaded, since vertical_ is made in loadView and is followed here whenever the
// list column is not visible.
RCRecordingsTableViewController* RCHorizontalRootViewController::visibleList() const {
  return masterVisible_ ? masterList_.get() : vertical_->recordingsList().get();
}

// Null both before the view is loaded and when no editor shows, so callers treat the two alike.
RCEditMemoViewController* RCHorizontalRootViewController::presentedEditMemoViewController() const {
  return vertical_ ? vertical_->presentedEditMemoViewController().get() : nullptr;
}

// Goes straight to the vertical root, without touching selected_ or the list column's selection;
// false means that the editor shown stayed or no controller was given.
bool RCHorizontalRootViewController::presentEditMemoControllerWithCompositionController(std::shared_ptr<vm::RCCompositionController> c) {
  loadViewIfNeeded();
  return vertical_->presentEditMemoControllerWithCompositionController(std::move(c));
}

// Where the list lands depends on the column: with it hidden the memo is selected in the vertical
// root's own list and no editor opens; with it visible the memo's editor is presented beside it.
// An unknown URI changes nothing.
bool RCHorizontalRootViewController::selectRecordingWithURI(const std::string& uri) {
  loadViewIfNeeded();
  auto model = vm::RCSavedRecordingsModel::sharedModel();
  if (!model.ok()) return false;
  auto r = (*model)->recordingWithURIRepresentation(uri);
  if (!r) return false;
  if (!masterVisible_) {
    vertical_->recordingsList()->setSelectedRecording(r, nullptr);
    updateDetailNavigationItem();
    return true;
  }
  // The memo already selected keeps its composition, so its editor is not made anew.
  auto controller = selected_ && selected_->savedRecordingURI() == uri ? selected_ : nullptr;
  if (!controller) controller = vm::RCCompositionController::forExistingSavedRecordingURI(**model, uri);
  bool shown = false;
  // The block writes to a local by reference and the result is read on the next line, so this
  // relies on done being called before presentEditedRecording returns.
  presentEditedRecording(controller, false, [&shown](bool ok) { shown = ok; });
  return shown;
}

void RCHorizontalRootViewController::playSelectedRecording() {
  if (auto* list = visibleList()) list->playSelectedRecording();
}

bool RCHorizontalRootViewController::canDismissForIdleEvent() const { return !vertical_ || vertical_->canDismissForIdleEvent(); }

void RCHorizontalRootViewController::recordingsTableViewControllerDidSelectRecording(RCRecordingsTableViewController& list,
                                                                                    const std::optional<vm::RCSavedRecording>& r,
                                                                                    std::shared_ptr<vm::RCCompositionController>) {
  // With the list column away (its memo deleted), the detail column shows what its own
  // list opened and keeps it.
  if (!r && !masterVisible_) {
    // Just forgets the memo; going on to presentEditedRecording with no controller would dismiss
    // the editor that the detail column holds.
    selected_.reset();
    return;
  }
  // The list column's selection shows its memo's editor in the detail column.
  presentEditedRecording(list.selectedRecordingCompositionController(), false);
}

void RCHorizontalRootViewController::recordingsTableViewControllerWantsToEditRecording(RCRecordingsTableViewController& list,
                                                                                      const vm::RCSavedRecording&,
                                                                                      std::shared_ptr<vm::RCCompositionController>) {
  // Takes the same path as a selection, so asking to edit the memo already shown beside the list
  // keeps its editor.
  presentEditedRecording(list.selectedRecordingCompositionController(), false);
}

void RCHorizontalRootViewController::recordingsTableViewControllerWillDeleteRecording(RCRecordingsTableViewController&,
                                                                                     const vm::RCSavedRecording& r) {
  // Forced, and done ahead of the deletion, so that the detail column does not keep an editor on a
  // memo about to go. Deleting some other memo leaves the editor alone and just refreshes the bar.
  if (selected_ && selected_->savedRecordingURI() == r.URIRepresentation) presentEditedRecording(nullptr, true);
  updateDetailNavigationItem();
}

}  // namespace recordel
