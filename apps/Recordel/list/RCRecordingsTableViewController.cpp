/*
 * Drives the list of saved memos, where a tap opens a memo's row in place to play, scrub, rename,
 * share, edit or delete it. Selection runs through changeSelection, which pauses the shared
 * preview, swaps the open row, dims the others and tells the delegate when asked. Model, capture,
 * preview and export notices come in through observers and are matched to rows by URI or by the
 * selected composition controller. Memo rows come first, in model order, and blank filler rows
 * follow them, so a row number below the model's count is also a model index.
 */
#include "apps/Recordel/list/RCRecordingsTableViewController.h"

#include <algorithm>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/voicememos/RCCapture.h"
#include "platform/voicememos/RCSavedRecordingService.h"
#include "platform/voicememos/RCStrings.h"

namespace recordel {

namespace {

constexpr const char* kCellIdentifier = "_RCRecordingsCellReuseIdentifier";

// A tap that only counts where no usable row takes it: below the rows, on a blank or
// no-content row, or on a dimmed row.
class RCCollapsingTapRecognizer : public ui::UITapGestureRecognizer {
 public:
  explicit RCCollapsingTapRecognizer(std::function<bool(ui::CGPoint)> accepts, Action action)
      : ui::UITapGestureRecognizer(std::move(action)), accepts_(std::move(accepts)) {}
  bool recognize(const std::vector<ui::UITouch>& touches) override {
    // A tap is judged by its first touch alone. Where it is refused the base class never sees it,
    // so a touch on the open row or on a usable row does not count as a collapsing tap.
    if (touches.empty() || !accepts_(touches.front().locationInWindow)) return false;
    return ui::UITapGestureRecognizer::recognize(touches);
  }

 private:
  std::function<bool(ui::CGPoint)> accepts_;
};

}  // namespace

// The handlers capture a bare this, so each registration made here has its counterpart in the
// destructor. A new observer needs a token and a removal there as well.
RCRecordingsTableViewController::RCRecordingsTableViewController() {
  vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController().addObserver(this);
  modelObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      vm::kRCSavedRecordingsModelDidChangeNotification, nullptr, [this](const ui::NSNotification& n) { modelDidChange(n); });
  captureObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      vm::kRCCaptureInputDeviceCaptureSessionDidChangeNotification, nullptr, [this](const ui::NSNotification&) {
        if (auto s = vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession()) {
          // The session then reports its growing length here, which keeps the duration in the
          // memo's row current. captureSessionDidFinish or the destructor ends the subscription.
          s->addCaptureSessionObserver(this);
          // This goes straight to the table, past this class's setEditing, which would refuse
          // while selection or editing is switched off.
          if (isViewLoaded()) tableView().setEditing(false, true);
        }
      });
  // A new text size: the rows are measured again, and their fonts follow.
  textSizeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIContentSizeCategoryDidChangeNotification, nullptr, [this](const ui::NSNotification&) {
        if (!isViewLoaded()) return;
        // The estimate must be renewed before reloadModelData, because recomputeBlankRows counts
        // its filler rows from the same height.
        tableView().estimatedRowHeight = RCRecordingCell::estimatedTableRowHeight();
        reloadModelData();
      });
  exportObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      vm::kRCSavedRecordingServiceCompositionAVURLsBeingExportedDidChangeNotification, nullptr,
      [this](const ui::NSNotification&) { exportsDidChange(); });
}

// Updates the visible cells in place, without a reload, so an open row stays as it is. A row that
// scrolls in later gets the same flag from tableViewCellForRowAtIndexPath.
void RCRecordingsTableViewController::exportsDidChange() {
  if (!isViewLoaded()) return;
  auto m = model();
  const auto& exporting = vm::RCSavedRecordingService::sharedService().compositionAVURLsBeingExported();
  for (auto& cell : tableView().visibleCells()) {
    auto* c = dynamic_cast<RCRecordingCell*>(cell.get());
    // Cells are matched by URI, not by row. A cell whose URI is not in the model, or any cell
    // while there is no model, is passed over and keeps its indicator as it was.
    auto r = c && m ? m->recordingWithURIRepresentation(c->uri()) : std::nullopt;
    if (r) c->setShowingSaveInProgressIndicator(exporting.count(vm::RCSavedRecordingService::AVURLForRecording(*r)) > 0);
  }
}

RCRecordingsTableViewController::~RCRecordingsTableViewController() {
  vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController().removeObserver(this);
  ui::NSNotificationCenter::defaultCenter().removeObserver(modelObserver_);
  ui::NSNotificationCenter::defaultCenter().removeObserver(captureObserver_);
  ui::NSNotificationCenter::defaultCenter().removeObserver(exportObserver_);
  ui::NSNotificationCenter::defaultCenter().removeObserver(textSizeObserver_);
  if (auto s = vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession()) s->removeCaptureSessionObserver(this);
}

void RCRecordingsTableViewController::loadView() { RCRecordingsTableView::installInController(*this); }

void RCRecordingsTableViewController::viewDidLoad() {
  tableView().registerCellClass(kCellIdentifier, [](const std::string& id) {
    return std::make_shared<RCRecordingCell>(ui::UITableViewCellStyle::Default, id);
  });
  tableView().setAccessibilityIdentifier("recordings");
  // A tap beside the open row (below the rows, on a dimmed or an empty row) closes it.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  tapRecognizer_ = std::make_shared<RCCollapsingTapRecognizer>(
      [this, weak](ui::CGPoint inWindow) {
        // The check asks for a selected memo, not for expanded mode, so a tap beside the rows also
        // clears a plain selection.
        if (!weak.lock() || !selectionEnabled_ || !selected_) return false;
        auto& table = tableView();
        const auto at = table.convertPointFromView(inWindow, nullptr);
        auto path = table.indexPathForRowAtPoint(at);
        if (!path) return true;
        auto* cell = dynamic_cast<RCRecordingCell*>(table.cellForRowAtIndexPath(*path).get());
        // A tap on the open row itself ends here with false: its cell exists, is not dimmed and
        // belongs to a memo, so its own controls keep the touch.
        return !cell || cell->isShowingDisabled() || isUnusableRow(*path);
      },
      [this, weak](ui::UIGestureRecognizer&) {
        if (weak.lock()) changeSelection(std::nullopt, nullptr, true, true);
      });
  tableView().addGestureRecognizer(tapRecognizer_);
  tableView().estimatedRowHeight = RCRecordingCell::estimatedTableRowHeight();
  tableView().separatorStyle = ui::UITableViewCellSeparatorStyle::SingleLine;
}

// A model that failed to open becomes null, which the methods here mostly treat like an empty
// list: no rows, no selected cell, the edit button off.
std::shared_ptr<vm::RCSavedRecordingsModel> RCRecordingsTableViewController::model() const {
  auto m = vm::RCSavedRecordingsModel::sharedModel();
  return m.ok() ? *m : nullptr;
}

long RCRecordingsTableViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  auto m = model();
  if (!m) return 0;
  // An empty model still has one row to carry the no-content message. With 3 memos and 1 blank row
  // the answer is 4, and row 3 is the blank one.
  if (m->count() == 0) return 1;  // the no-content row
  return static_cast<long>(m->count() + blankRows_.size());
}

// True for the no-content row too: with a count of 0, row 0 already lies past the end. False also
// proves that the model exists and the row is a valid index, which callers rely on before they
// read the memo.
bool RCRecordingsTableViewController::isUnusableRow(ui::NSIndexPath path) const {
  auto m = model();
  return !m || path.row < 0 || static_cast<std::size_t>(path.row) >= m->count();
}

std::shared_ptr<ui::UITableViewCell> RCRecordingsTableViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                   ui::NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<RCRecordingCell>(table.dequeueReusableCellWithIdentifier(kCellIdentifier, path));
  auto m = model();
  // Stays empty for blank and no-content rows. shouldShowDisabled then takes them for rows other
  // than the open one, so blank rows dim with the rest.
  std::optional<vm::RCSavedRecording> recording;
  // A reused cell never animates into its new content.
  ui::UIView::performWithoutAnimation([&] {
    if (!m || m->count() == 0) {
      cell->prepareForDisplayAsNoContentCell();
    } else if (isUnusableRow(path)) {
      cell->prepareForDisplayAsBlankCell();
    } else {
      const auto& r = m->recordingAtIndex(static_cast<std::size_t>(path.row));
      recording = r;
      // The open state is derived from the selection, so a reload in the middle of playback draws
      // the same row open again.
      const bool expanded = expandedMode_ && selected_ && *selected_ == r;
      cell->configure(r, expanded);
      cell->setShowingPreparingToShareIndicator(expanded && preparingToShare_ == r.URIRepresentation);
      cell->setShowingSaveInProgressIndicator(vm::RCSavedRecordingService::sharedService().compositionAVURLsBeingExported().count(
                                                  vm::RCSavedRecordingService::AVURLForRecording(r)) > 0);
      auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
      // The preview is shared and may hold another memo's controller. Time and play state are
      // taken from it only when it holds the controller of this open row.
      if (expanded && selectedController_ && preview.compositionController() == selectedController_) {
        cell->setCurrentTime(preview.currentTime(), r.duration);
        cell->setPlaying(preview.AVState().isPreviewActive());
        cell->setShowingPreparingToPlayIndicator(preview.AVState().AVPreviewState == 1);
      }
    }
    cell->selectionStyle = showsSelection_ ? ui::UITableViewCellSelectionStyle::Default : ui::UITableViewCellSelectionStyle::None;
    cell->setEditingEnabled(editingEnabled_);
    cell->setShowingDisabled(shouldShowDisabled(recording));
    // The line above a row belongs to the row before it, so two rows draw theirs from edge to
    // edge: with the selected memo at index 3, rows 2 and 3. updateSeparators applies the same
    // rule to visible cells and must change together with this one.
    cell->setSeparatorInsetsDrawEndToEnd(selected_ && m && [&] {
      auto index = m->indexOfRecording(selected_->URIRepresentation);
      return index && (path.row == static_cast<long>(*index) || path.row + 1 == static_cast<long>(*index));
    }());
  });
  wire(*cell);
  return cell;
}

// Rows are measured from their contents, which lets a row grow when its action controls appear and
// shrink when they go.
std::optional<double> RCRecordingsTableViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) {
  return ui::UITableViewAutomaticDimension;
}

bool RCRecordingsTableViewController::tableViewShouldHighlightRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  return selectionEnabled_ && !isUnusableRow(path);
}

std::optional<ui::NSIndexPath> RCRecordingsTableViewController::tableViewWillSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  // Returning no path refuses the selection. Blank rows are let through here and are turned away
  // in tableViewDidSelectRowAtIndexPath.
  if (!selectionEnabled_) return std::nullopt;
  return path;
}

// A row cannot be edited while its memo is being modified, while it is dimmed or while its action
// controls show, since an open row has its own delete button. A row without a cell at hand is
// judged by the other conditions.
bool RCRecordingsTableViewController::tableViewCanEditRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  if (isUnusableRow(path)) return false;
  const auto r = model()->recordingAtIndex(static_cast<std::size_t>(path.row));
  auto* cell = dynamic_cast<RCRecordingCell*>(tableView().cellForRowAtIndexPath(path).get());
  return editingEnabled_ && !r.isContentBeingModified() && !(cell && cell->actionControlsVisible()) && !shouldShowDisabled(r);
}

void RCRecordingsTableViewController::setEditingEnabled(bool enabled) {
  editingEnabled_ = enabled;
  if (!isViewLoaded()) return;
  for (auto& cell : tableView().visibleCells())
    if (auto* c = dynamic_cast<RCRecordingCell*>(cell.get())) c->setEditingEnabled(enabled);
}

void RCRecordingsTableViewController::setEditing(bool editing, bool animated) {
  // Both directions are ignored while selection or editing is off, so an edit mode already begun
  // is not ended through this method then.
  if (!selectionEnabled_ || !editingEnabled_) return;
  if (!editing && isViewLoaded()) {
    // Titles still being typed are committed before the base class leaves edit mode.
    for (auto& cell : tableView().visibleCells())
      if (auto* c = dynamic_cast<RCRecordingCell*>(cell.get())) c->commitEditedChanges();
  }
  ui::UITableViewController::setEditing(editing, animated);
}

void RCRecordingsTableViewController::viewWillAppear(bool animated) {
  ui::UITableViewController::viewWillAppear(animated);
  updateEditButton();
}

void RCRecordingsTableViewController::updateEditButton() {
  auto m = model();
  editButtonItem()->setEnabled(m && m->count() > 0);
}

// Decides the dimming of one row. An empty list never dims; disabled_ dims the whole list;
// otherwise dimming exists only in expanded mode, for rows other than the open one or the one now
// closing. An empty argument stands for a blank row, which matches no memo and so dims along with
// the others.
bool RCRecordingsTableViewController::shouldShowDisabled(const std::optional<vm::RCSavedRecording>& recording) const {
  auto m = model();
  if (!m || m->count() == 0) return false;
  if (disabled_) return true;
  if (!expandedMode_) return false;
  if (selected_ && !(recording && *recording == *selected_)) return true;
  // While a row closes, selected_ is already empty. This second memo keeps the other rows dimmed
  // until changeSelection's settle step clears it.
  if (recordingBeingDeselected_ && !(recording && *recording == *recordingBeingDeselected_)) return true;
  return false;
}

ui::UIColor RCRecordingsTableViewController::tableBackgroundColor() const {
  auto m = model();
  // White while the list is empty or while nothing is open in an enabled list. Otherwise the
  // ground takes the dimmed rows' colour, so the area below the rows matches them.
  if (!m || m->count() == 0 || (selectionEnabled_ && (!selected_ || !expandedMode_))) return ui::UIColor::whiteColor();
  return RCRecordingCell::disabledBackgroundColor();
}

void RCRecordingsTableViewController::updateDisabledLook() {
  if (!isViewLoaded()) return;
  tableView().setBackgroundColor(tableBackgroundColor());
  auto m = model();
  for (auto& path : tableView().indexPathsForVisibleRows()) {
    auto* c = dynamic_cast<RCRecordingCell*>(tableView().cellForRowAtIndexPath(path).get());
    if (!c) continue;
    std::optional<vm::RCSavedRecording> r;
    // A usable row implies a model, so m needs no check of its own here.
    if (!isUnusableRow(path)) r = m->recordingAtIndex(static_cast<std::size_t>(path.row));
    c->setShowingDisabled(shouldShowDisabled(r));
  }
}

void RCRecordingsTableViewController::updateSeparators() {
  if (!isViewLoaded()) return;
  auto m = model();
  // Without a selection, or when the selected memo has left the model, index is empty and the
  // visible rows go back to their normal insets.
  std::optional<std::size_t> index = selected_ && m ? m->indexOfRecording(selected_->URIRepresentation) : std::nullopt;
  for (auto& path : tableView().indexPathsForVisibleRows()) {
    auto* c = dynamic_cast<RCRecordingCell*>(tableView().cellForRowAtIndexPath(path).get());
    if (c) c->setSeparatorInsetsDrawEndToEnd(index && (path.row == static_cast<long>(*index) || path.row + 1 == static_cast<long>(*index)));
  }
}

void RCRecordingsTableViewController::setShowsSelection(bool s) {
  if (s == showsSelection_) return;
  showsSelection_ = s;
  if (!isViewLoaded()) return;
  for (auto& c : tableView().visibleCells())
    c->selectionStyle = s ? ui::UITableViewCellSelectionStyle::Default : ui::UITableViewCellSelectionStyle::None;
}

void RCRecordingsTableViewController::setSelectionEnabled(bool enabled) {
  if (enabled == selectionEnabled_) return;
  selectionEnabled_ = enabled;
  // Switching selection off also dims the whole list, and switching it on lifts that, even if
  // setShowingDisabled had been called on its own before.
  setShowingDisabled(!enabled);
}

void RCRecordingsTableViewController::setShowingDisabled(bool disabled) {
  if (disabled == disabled_) return;
  disabled_ = disabled;
  updateDisabledLook();
}

// Rebuilds the filler rows below the memos and reloads the table. With cover set they fill the
// visible area, as needed while a row opens; without it at most one is kept. Cells may be replaced
// by the reload, so cell pointers fetched earlier must not be used after this call.
void RCRecordingsTableViewController::recomputeBlankRows(bool cover) {
  if (!isViewLoaded()) return;
  auto m = model();
  const std::size_t n = m ? m->count() : 0;
  auto& table = tableView();
  if (n == 0) {
    if (blankRows_.empty()) return;
    blankRows_.clear();
    table.reloadData();
    table.layoutIfNeeded();
    return;
  }
  // Counted from the estimate, so that no cell is measured for it.
  blankRows_.clear();
  // The blank rows must be gone from the table before the last memo is measured, because their
  // number depends on the space left under that memo.
  table.reloadData();
  const ui::CGRect last = table.rectForRowAtIndexPath({0, static_cast<long>(n) - 1});
  const double gap = table.bounds().maxY() - last.maxY();
  const double h = RCRecordingCell::estimatedTableRowHeight();
  // A gap of 200.7 with a row height of 64 gives 200 / 64 = 3.125, so 3 rows with cover and 1
  // without. When the memos reach past the bottom the gap is negative and the count is 0.
  long count = h > 0 ? static_cast<long>(std::max(std::floor(gap) / h, 0.0)) : 0;
  if (!cover && count >= 1) count = 1;
  for (long i = 0; i < count; ++i) blankRows_.push_back({0, static_cast<long>(n) + i});
  table.reloadData();
  // The rows are shown again at once, so the open row's cell is at hand for what follows.
  table.layoutIfNeeded();
  // Reloading drops the table's own selection, so the selected memo's row is selected again,
  // without scrolling to it.
  if (showsSelection_ && selected_) {
    if (auto index = m->indexOfRecording(selected_->URIRepresentation))
      table.selectRowAtIndexPath(ui::NSIndexPath{0, static_cast<long>(*index)}, true, ui::UITableViewScrollPosition::None);
  }
}

void RCRecordingsTableViewController::viewDidAppear(bool animated) {
  ui::UITableViewController::viewDidAppear(animated);
  recomputeBlankRows(false);
}

void RCRecordingsTableViewController::reloadModelData() {
  if (!isViewLoaded()) return;
  // The stored memo is a copy, and later comparisons use the whole value. It is exchanged for the
  // model's current one, or the selection is cleared and the delegate told if the memo is gone.
  if (selected_) {
    auto m = model();
    auto current = m ? m->recordingWithURIRepresentation(selected_->URIRepresentation) : std::nullopt;
    if (!current) changeSelection(std::nullopt, nullptr, true, true);
    else selected_ = current;
  }
  recomputeBlankRows(false);
  updateDisabledLook();
}

void RCRecordingsTableViewController::wire(RCRecordingCell& cell) {
  // Once per cell: a reused cell keeps its actions, which act on the selected memo.
  if (cell.wired) return;
  cell.wired = true;
  // The actions hold a bare this. Each one first checks through weak that the controller still
  // exists, since a cell's controls may outlive it.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto* c = &cell;
  cell.play->addTarget(this, [this, weak](ui::UIControl&) {
    if (!weak.lock()) return;
    auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
    // One button serves both ways: it pauses when the preview is active with this memo's
    // controller. If another memo's controller is loaded, it starts the selected memo instead.
    if (preview.compositionController() == selectedController_ && preview.AVState().isPreviewActive()) pauseSelectedRecording();
    else playSelectedRecording();
  }, ui::UIControlEventTouchUpInside);
  cell.scrubber->addTarget(this, [this, weak, c](ui::UIControl&) {
    if (!weak.lock() || !selected_) return;
    auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
    // Scrubbing may come before the first play, so the shared preview is given this memo's
    // controller before its time is set.
    preview.setCompositionController(selectedController_);
    // The slider's value is a fraction of the memo: 0.25 of a 40 s memo puts the playhead at 10 s.
    const double t = static_cast<double>(c->scrubber->value()) * selected_->duration;
    preview.setCurrentTime(t);
    c->setCurrentTime(t, selected_->duration);
  }, ui::UIControlEventValueChanged);
  cell.share->addTarget(this, [this, weak](ui::UIControl&) {
    if (weak.lock() && selected_) share(*selected_);
  }, ui::UIControlEventTouchUpInside);
  cell.edit->addTarget(this, [this, weak](ui::UIControl&) {
    if (weak.lock() && selected_ && delegate_) delegate_->recordingsTableViewControllerWantsToEditRecording(*this, *selected_, selectedController_);
  }, ui::UIControlEventTouchUpInside);
  cell.trash->addTarget(this, [this, weak](ui::UIControl&) {
    if (weak.lock() && selected_) confirmDeletion(*selected_);
  }, ui::UIControlEventTouchUpInside);
  cell.setDelegate(this);
}

// Null when nothing is selected, the view is not loaded, the memo is not in the model or the table
// has no cell for its row. A non-null result therefore also means that selected_ holds a memo,
// which the preview callbacks rely on.
RCRecordingCell* RCRecordingsTableViewController::selectedCell() const {
  if (!selected_ || !isViewLoaded()) return nullptr;
  auto m = model();
  auto index = m ? m->indexOfRecording(selected_->URIRepresentation) : std::nullopt;
  if (!index) return nullptr;
  auto cell = const_cast<RCRecordingsTableViewController*>(this)->tableView().cellForRowAtIndexPath({0, static_cast<long>(*index)});
  return dynamic_cast<RCRecordingCell*>(cell.get());
}

// For changes made by code: the delegate is not told, so callers that want it to know tell it
// themselves.
void RCRecordingsTableViewController::setSelectedRecording(const std::optional<vm::RCSavedRecording>& recording,
                                                           std::shared_ptr<vm::RCCompositionController> controller) {
  changeSelection(recording, std::move(controller), false, true);
}

// The one place where the selection changes. The order matters: the old cell is looked up before
// selected_ is replaced and the new one after it, both after the blank rows have been rebuilt.
// With no controller given, one is made for the memo.
void RCRecordingsTableViewController::changeSelection(const std::optional<vm::RCSavedRecording>& recording,
                                                      std::shared_ptr<vm::RCCompositionController> controller, bool tellDelegate,
                                                      bool switchPreview) {
  // The same memo with a different controller still goes through. Repeating a selection with its
  // own controller, or clearing an empty one, does nothing and tells nobody.
  if (selected_ == recording && selectedController_ == controller) return;
  auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
  // Playback is paused only if the preview holds the old selection's controller; sound started
  // elsewhere goes on.
  if (selectedController_ && preview.compositionController() == selectedController_) preview.pause();
  // The memo being prepared for sharing is no longer the one shown: its export stops.
  if (selected_ && preparingToShare_ == selected_->URIRepresentation && !(recording && *recording == *selected_)) {
    preparingToShare_.reset();
    vm::RCSavedRecordingService::sharedService().cancelExport(vm::RCSavedRecordingService::AVURLForRecording(*selected_));
  }
  // While the selection is being made, blank rows fill the visible area, so that the rows
  // below an opening one never show the table's bare ground.
  if (recording) recomputeBlankRows(true);
  // selectedCell reads selected_, so the closing cell must be fetched before the assignment below.
  // It must also come after recomputeBlankRows, whose reload may hand the row another cell.
  RCRecordingCell* oldCell = selectedCell();
  const auto previous = selected_;
  selected_ = recording;
  selectedController_ = recording ? (controller ? controller : vm::RCCompositionController::forExistingSavedRecordingURI(*model(), recording->URIRepresentation))
                                  : nullptr;
  // Clearing takes the controller off the shared preview. Choosing another memo leaves the preview
  // as it is until a play or a scrub sets the new controller.
  if (switchPreview && !recording) preview.setCompositionController(nullptr);
  // Without a view there are no rows to open or close, yet the selection is already stored and the
  // delegate still has to hear of it.
  if (!isViewLoaded()) {
    if (tellDelegate && delegate_) delegate_->recordingsTableViewControllerDidSelectRecording(*this, selected_, selectedController_);
    return;
  }
  if (expandedMode_) {
    // Set before the look is updated, so the rows beside the closing one do not brighten at once.
    if (!recording) recordingBeingDeselected_ = previous;
    updateDisabledLook();
  }
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // The open row closes and the new one opens in place; the list is reloaded once the new
  // row has opened, so the rows take their heights with their contents.
  auto settle = [this, weak] {
    if (!weak.lock()) return;
    recordingBeingDeselected_.reset();
    // Filler rows made to cover the opening are cut back to at most one, now that the row heights
    // are final.
    recomputeBlankRows(false);
    updateDisabledLook();
    updateSeparators();
  };
  RCRecordingCell* newCell = selectedCell();
  const bool opening = newCell && expandedMode_;
  // The row that closes and the one that opens change their heights in one table update.
  RCPerformAnimatedTableUpdates(tableView(), [&] {
    if (oldCell && oldCell != newCell) oldCell->setActionControlsVisible(false);
    if (!opening) return;
    // A memo already loaded in the preview opens at its current time; any other starts at 0.
    newCell->setCurrentTime(preview.compositionController() == selectedController_ ? preview.currentTime() : 0, recording->duration);
    newCell->title->setAccessibilityIdentifier("title-field");
    newCell->title->setUserInteractionEnabled(true);
    newCell->setActionControlsVisible(true, settle);
  });
  // The settle step runs by one of three routes: when the opened row reports that it is open, on a
  // later turn of the main queue after a row closed, or at once when no row opens or closes in
  // place.
  if (opening) {
    // The opened row settles the list when it has opened.
  } else if (oldCell && !recording && expandedMode_) {
    // Closing: the dimming stays until the open row has closed.
    platform::dispatch::Queue::main()->async(settle);
  } else {
    settle();
  }
  updateSeparators();
  // The delegate is called once the selection and its controller are both in place, and receives
  // the controller that was made here if none was passed in.
  if (tellDelegate && delegate_) delegate_->recordingsTableViewControllerDidSelectRecording(*this, selected_, selectedController_);
  if (showsSelection_) {
    auto m = model();
    auto index = recording && m ? m->indexOfRecording(recording->URIRepresentation) : std::nullopt;
    // An empty path clears the table's highlighted row, which keeps it in step when the selection
    // is removed.
    tableView().selectRowAtIndexPath(index ? std::optional<ui::NSIndexPath>(ui::NSIndexPath{0, static_cast<long>(*index)}) : std::nullopt, true,
                                     ui::UITableViewScrollPosition::None);
  }
  // An open row holds the list still until it closes.
  tableView().scrollEnabled = !newCell || !expandedMode_ || showsSelection_;
}

void RCRecordingsTableViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  if (isUnusableRow(path)) return;
  const auto r = model()->recordingAtIndex(static_cast<std::size_t>(path.row));
  // With nothing selected the tapped memo is chosen. With one selected, a tap on the same memo
  // does nothing, while a tap on another closes the open row in expanded mode and moves the
  // selection otherwise.
  if (!selected_) {
    changeSelection(r, nullptr, true, true);
  } else if (*selected_ == r) {
    return;
  } else if (expandedMode_) {
    // In the open-row mode a tap on another row only closes the open one.
    changeSelection(std::nullopt, nullptr, true, true);
    return;
  } else {
    changeSelection(r, nullptr, true, true);
  }
  RCPrint("expanded: " + r.title + " " + vm::RCLocalizedDuration(r.duration));
}

void RCRecordingsTableViewController::playSelectedRecording() {
  if (!selectedController_) return;
  auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
  preview.setCompositionController(selectedController_);
  auto* cell = selectedCell();
  // Let go within 0.1 s of the end: the playhead goes to the end and nothing plays.
  if (cell && preview.currentTime() + 0.1 > selected_->duration && preview.currentTime() > 0) {
    preview.setCurrentTime(selected_->duration);
    return;
  }
  preview.playWithTimeRange(vm::RCTimeRange::everything(), preview.currentTime(), "previewRecording-miniPlayer");
}

void RCRecordingsTableViewController::pauseSelectedRecording() {
  vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController().pause();
}

void RCRecordingsTableViewController::previewControllerPlaybackDidBegin(vm::RCSavedRecordingPreviewController& p) {
  if (auto* cell = selectedCell(); cell && p.compositionController() == selectedController_) {
    cell->setPlaying(true);
    cell->setCurrentTime(p.currentTime(), selected_->duration);
  }
}

void RCRecordingsTableViewController::previewControllerPlaybackDidStop(vm::RCSavedRecordingPreviewController& p,
                                                                       const std::optional<platform::Error>& error) {
  // The preview serves other screens as well, so stops of other memos are ignored. The second test
  // covers the case where both controllers are null, which would otherwise count as a match.
  if (p.compositionController() != selectedController_ || !selectedController_) return;
  if (auto* cell = selectedCell()) {
    cell->setShowingPreparingToPlayIndicator(false);
    cell->setPlaying(false);
    // The final time is shown after the playing state ends, so the scrubber rests where playback
    // stopped.
    cell->setCurrentTime(p.currentTime(), selected_->duration);
  }
  if (error) RCShowOKAlert(vm::RCFrameworkString("PLAYBACK_FAILED_ALERT_TITLE"), error->localizedDescription());
}

void RCRecordingsTableViewController::previewControllerDidChangePreparingState(vm::RCSavedRecordingPreviewController& p) {
  if (auto* cell = selectedCell(); cell && selectedController_ && p.compositionController() == selectedController_)
    cell->setShowingPreparingToPlayIndicator(p.AVState().AVPreviewState == 1);
}

void RCRecordingsTableViewController::previewControllerTimeDidUpdate(vm::RCSavedRecordingPreviewController& p, double t) {
  if (auto* cell = selectedCell(); cell && p.compositionController() == selectedController_) cell->setCurrentTime(t, selected_->duration);
}

void RCRecordingsTableViewController::captureSessionDestinationDurationDidChange(vm::RCCaptureSession& s, double d) {
  if (!isViewLoaded()) return;
  // A capture into an old memo changes its length while the row is visible. The row is found by
  // the session's URI and only its duration is touched, without a reload.
  for (auto& cell : tableView().visibleCells())
    if (auto* c = dynamic_cast<RCRecordingCell*>(cell.get()); c && c->uri() == s.options().recordingURI) c->setDuration(d);
}

void RCRecordingsTableViewController::captureSessionDidFinish(vm::RCCaptureSession& s, bool) { s.removeCaptureSessionObserver(this); }

// Brings the list in line with a change in the model. The selection is put right first, because
// reloadModelData draws the open row and the dimming from it.
void RCRecordingsTableViewController::modelDidChange(const ui::NSNotification& n) {
  const auto type = n.userInfo[vm::kRCSavedRecordingsModelChangeTypeUserInfoKey].int64Value();
  const std::string uri = n.userInfo[vm::kRCSavedRecordingsModelChangedRecordingUserInfoKey].stringValue();
  if (n.userInfo.contains(vm::kRCSavedRecordingsModelChangeTypeUserInfoKey)) updateEditButton();
  if (type == static_cast<std::int64_t>(vm::RCChangeType::Deleted)) {
    // The deletion paths below reload the table themselves. Handling their notice here as well
    // would rebuild the rows while the deletion is still in progress.
    if (recordingBeingDeleted_ && recordingBeingDeleted_->URIRepresentation == uri) return;  // our own, already handled
    if (selected_ && selected_->URIRepresentation == uri) {
      // setSelectedRecording stays silent, so the delegate is told separately that nothing is
      // selected any more.
      setSelectedRecording(std::nullopt, nullptr);
      if (delegate_) delegate_->recordingsTableViewControllerDidSelectRecording(*this, std::nullopt, nullptr);
    }
  } else if (selected_ && selected_->URIRepresentation == uri) {
    // The stored copy must follow a rename or a new length, or it would no longer equal the
    // model's memo and its row would be drawn closed.
    if (auto r = model()->recordingWithURIRepresentation(uri)) selected_ = r;
  }
  // Rows whose memo is not shown are brought in line by reloading the list.
  reloadModelData();
  if (type == static_cast<std::int64_t>(vm::RCChangeType::Inserted)) {
    if (auto r = model()->recordingWithURIRepresentation(uri)) RCPrint("listed: " + r->title);
  }
}

void RCRecordingsTableViewController::tableViewCommitEditingStyle(ui::UITableView& table, ui::UITableViewCellEditingStyle style,
                                                                  ui::NSIndexPath path) {
  if (style != ui::UITableViewCellEditingStyle::Delete) return;
  auto m = model();
  if (!m || static_cast<std::size_t>(path.row) >= m->count()) return;
  // A copy, since the memo's entry in the model goes away further down while r is still needed.
  const auto r = m->recordingAtIndex(static_cast<std::size_t>(path.row));
  // The delegate hears of the deletion while the memo still exists, before the selection is
  // cleared.
  if (delegate_) delegate_->recordingsTableViewControllerWillDeleteRecording(*this, r);
  // Must be set before deleteRecording, so that modelDidChange recognises the notice as this
  // deletion and leaves the table to the reload below.
  recordingBeingDeleted_ = r;
  if (selected_ && *selected_ == r) setSelectedRecording(std::nullopt, nullptr);
  (void)m->deleteRecording(r.URIRepresentation);
  table.reloadData();
  recordingBeingDeleted_.reset();
}

// Asks before deleting. The memo is remembered in recordingBeingDeleted_ until the sheet is
// answered: the delete action passes it to performPendingDeletion, and Cancel forgets it.
void RCRecordingsTableViewController::confirmDeletion(const vm::RCSavedRecording& recording) {
  recordingBeingDeleted_ = recording;
  std::string text = vm::RCFrameworkString("DELETE_MEMO_NO_LABEL");
  if (!recording.title.empty()) {
    text = vm::RCFrameworkString("DELETE_MEMO_FORMAT");
    // The format must contain the %@ placeholder, which is two characters long; replace throws if
    // find does not locate it.
    text.replace(text.find("%@"), 2, recording.title);
  }
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto sheet = ui::UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt, ui::UIAlertControllerStyle::ActionSheet);
  // The URI is copied into the action, which can then still delete the memo through the shared
  // model after this controller is gone.
  const std::string uri = recording.URIRepresentation;
  sheet->addAction(std::make_shared<ui::UIAlertAction>(text, ui::UIAlertActionStyle::Destructive, [weak, this, uri](ui::UIAlertAction&) {
    if (weak.lock()) performPendingDeletion();
    else if (auto m = vm::RCSavedRecordingsModel::sharedModel(); m.ok()) (void)(*m)->deleteRecording(uri);
  }));
  // Cancel ends the pending deletion, so that deletions made elsewhere still remove rows.
  sheet->addAction(std::make_shared<ui::UIAlertAction>(vm::RCFrameworkString("CANCEL"), ui::UIAlertActionStyle::Cancel, [weak, this](ui::UIAlertAction&) {
    if (weak.lock()) recordingBeingDeleted_.reset();
  }));
  presentViewController(sheet, true);
}

void RCRecordingsTableViewController::performPendingDeletion() {
  auto m = model();
  // The memo may have left the model while the sheet was open; then nothing is deleted and only
  // the pending state is cleared.
  if (recordingBeingDeleted_ && m && m->indexOfRecording(recordingBeingDeleted_->URIRepresentation)) {
    const auto r = *recordingBeingDeleted_;
    // The open row is closed and the delegate told before the memo is removed, so neither keeps a
    // controller for a deleted memo selected.
    if (selected_ && *selected_ == r) {
      setSelectedRecording(std::nullopt, nullptr);
      if (delegate_) delegate_->recordingsTableViewControllerDidSelectRecording(*this, std::nullopt, nullptr);
    }
    if (auto ok = m->deleteRecording(r.URIRepresentation); ok) RCPrint("deleted: " + r.title);
    tableView().reloadData();
  }
  // Cleared last, because modelDidChange compares against it while deleteRecording runs.
  recordingBeingDeleted_.reset();
}

std::filesystem::path RCExportsFolder() { return platform::files::devicePath("/var/mobile/tmp/com.orvek.Recordel/Exports"); }

// Exports a copy of the memo, then offers it in the activity sheet. The work outlasts this call,
// so its callbacks check that the same memo is still selected before they show anything.
void RCRecordingsTableViewController::share(const vm::RCSavedRecording& recording) {
  // Any title edit in the open row is ended before the export begins.
  if (auto* cell = selectedCell()) cell->endEditing(true);
  // The callbacks keep the URI by value: the argument refers to selected_, which may hold another
  // memo by the time they run.
  const std::string uri = recording.URIRepresentation;
  // The spinner shows only when the sheet takes longer than half a second to prepare.
  auto waiting = std::make_shared<bool>(true);
  preparingToShare_ = uri;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(0.5, [this, weak, waiting, uri] {
    // An export that finishes in 0.3 s has cleared waiting by now, so no spinner flashes up. A
    // share of another memo begun meanwhile is told apart by the URI.
    if (!weak.lock() || !*waiting || preparingToShare_ != uri) return;
    if (auto* cell = selectedCell(); cell && cell->uri() == uri) cell->setShowingPreparingToShareIndicator(true);
  });
  auto stillShown = [this, weak, uri] { return weak.lock() && selected_ && selected_->URIRepresentation == uri; };
  // What is shared is a copy under the memo's title, so the store's own file never leaves.
  vm::RCSavedRecordingService::sharedService().exportRecording(
      recording, RCExportsFolder(),
      [stillShown, waiting] {
        // The export asks here whether it is still wanted. Once another memo is selected the
        // answer is false, and clearing waiting also keeps the spinner from appearing afterwards.
        if (stillShown()) return true;
        *waiting = false;
        return false;
      },
      [this, weak, waiting, uri, stillShown](platform::Result<std::filesystem::path> exported) {
        *waiting = false;
        if (!weak.lock()) return;
        // Reset only if it still names this memo, so a late answer does not end the waiting state
        // of a newer share.
        if (preparingToShare_ == uri) preparingToShare_.reset();
        if (auto* cell = selectedCell(); cell && cell->uri() == uri) cell->setShowingPreparingToShareIndicator(false);
        if (!exported.ok()) {
          // A cancelled export follows from the user's own change of selection, so it raises no
          // alert; other errors do.
          if (exported.error().code() == vm::kRCErrorExportCancelled) return RCPrint("shared: the export was cancelled and its copy removed");
          RCLogDefault().error("[RCRecordingsTableViewController] The export failed: %{public}@", exported.error());
          return RCShowOKAlert(vm::RCFrameworkString("EXPORT_FAILED_ALERT_TITLE"), "The memo could not be prepared for sharing.");
        }
        const auto file = *exported;
        // The copy can be finished just as the selection moves on. It is then removed and no sheet
        // appears.
        if (!stillShown()) return vm::RCSavedRecordingService::removeExport(file);
        auto sheet = std::make_shared<ui::UIActivityViewController>(std::vector<ui::UIActivityItem>{{"file://" + file.string(), nullptr}});
        // The handler removes the copy whether the sheet was completed or cancelled, so the file
        // has to last exactly as long as the sheet.
        sheet->setCompletionWithItemsHandler([file](std::optional<std::string> type, bool completed) {
          vm::RCSavedRecordingService::removeExport(file);
          RCPrint(std::string("shared: ") + (completed && type ? *type : "cancelled"));
        });
        presentViewController(sheet, true);
      });
}

// Blank and no-content cells come from the same class and have a title view too, so editing is
// allowed only in cells that show a memo.
bool RCRecordingsTableViewController::playbackCellShouldBeginEditingTitleField(RCRecordingCell& cell, ui::UITextView&) {
  return cell.isSavedRecordingCell();
}

// Returns the title the cell is to show: the old one if the memo is gone, the model's one after an
// alert if the rename failed, otherwise the new one.
std::string RCRecordingsTableViewController::playbackCellDidEndRetitingFromTitle(RCRecordingCell& cell, const std::string& oldTitle,
                                                                                 const std::string& newTitle) {
  auto m = model();
  auto r = m ? m->recordingWithURIRepresentation(cell.uri()) : std::nullopt;
  if (!r) return oldTitle;
  if (auto ok = m->setTitle(r->URIRepresentation, newTitle); !ok) {
    RCShowOKAlert(vm::RCFrameworkString("RENAME_FAILED_ALERT_TITLE"), ok.error().localizedDescription());
    return r->title;
  }
  RCPrint("renamed: " + newTitle);
  return newTitle;
}

}  // namespace recordel
