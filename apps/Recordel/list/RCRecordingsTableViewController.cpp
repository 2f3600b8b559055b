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

constexpr const char* kCellIdentifier = "RCRecordingCell";
constexpr double kCollapsedHeight = 64, kExpandedHeight = 168;

std::shared_ptr<ui::UILabel> Label(double size, ui::UIColor color) {
  auto l = std::make_shared<ui::UILabel>();
  l->setFont(ui::UIFont::systemFontOfSize(size));
  l->setTextColor(color);
  return l;
}

std::shared_ptr<ui::UIButton> ListButton(const std::string& title, const std::string& identifier) {
  auto b = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  b->setTitle(title, ui::UIControlStateNormal);
  b->setAccessibilityIdentifier(identifier);
  return b;
}

}  // namespace

RCRecordingCell::RCRecordingCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : ui::UITableViewCell(style, std::move(reuseIdentifier)) {
  title = std::make_shared<ui::UITextField>();
  title->font = ui::UIFont::systemFontOfSize(17, ui::UIFontWeight::Semibold);
  title->setUserInteractionEnabled(false);
  date = Label(14, ui::UIColor::systemGrayColor());
  duration = Label(14, ui::UIColor::systemGrayColor());
  duration->setTextAlignment(ui::NSTextAlignment::Right);
  elapsed = Label(12, ui::UIColor::systemGrayColor());
  remaining = Label(12, ui::UIColor::systemGrayColor());
  remaining->setTextAlignment(ui::NSTextAlignment::Right);
  scrubber = std::make_shared<ui::UISlider>();
  scrubber->setAccessibilityIdentifier("scrubber");
  play = ListButton("Play", "cell-play");
  share = ListButton("Share", "share");
  edit = ListButton(vm::RCFrameworkString("EDIT"), "edit");
  trash = ListButton("Delete", "trash");
  shareSpinner = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
  shareSpinner->setAccessibilityIdentifier("share-spinner");
  shareSpinner->setHidden(true);
  exporting = Label(12, ui::UIColor::systemGrayColor());
  exporting->setText("Exporting…");
  exporting->setAccessibilityIdentifier("export-progress");
  exporting->setHidden(true);
  for (auto v : std::vector<std::shared_ptr<ui::UIView>>{title, date, duration, elapsed, remaining, scrubber, play, share, edit, trash, shareSpinner,
                                                         exporting})
    contentView().addSubview(v);
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
}

void RCRecordingCell::configure(const vm::RCSavedRecording& recording, bool isExpanded) {
  uri_ = recording.URIRepresentation;
  expanded = isExpanded;
  title->setText(recording.title.empty() ? vm::RCFrameworkString("UNNAMED_RECORDING_LABEL") : recording.title);
  title->setAccessibilityIdentifier(isExpanded ? "title-field" : "title:" + recording.title);
  title->setUserInteractionEnabled(isExpanded);
  date->setText(vm::RCLocalizedRecordingDate(recording.date));
  setDuration(recording.duration);
  for (auto v : std::vector<std::shared_ptr<ui::UIView>>{elapsed, remaining, scrubber, play, share, edit, trash}) v->setHidden(!isExpanded);
  setCurrentTime(0, recording.duration);
  setNeedsLayout();
}

void RCRecordingCell::setDuration(double seconds) {
  length_ = seconds;
  duration->setText(vm::RCLocalizedDuration(seconds));
}

void RCRecordingCell::setCurrentTime(double seconds, double total) {
  length_ = total;
  scrubber->setValue(total > 0 ? static_cast<float>(seconds / total) : 0);
  elapsed->setText(vm::RCLocalizedPlaybackTime(seconds));
  remaining->setText("-" + vm::RCLocalizedPlaybackTime(std::max(0.0, total - seconds)));
}

void RCRecordingCell::setPlaying(bool playing) { play->setTitle(playing ? "Pause" : "Play", ui::UIControlStateNormal); }

void RCRecordingCell::setShowingPreparingToShareIndicator(bool showing) {
  if (showing == shareSpinner->isAnimating()) return;
  shareSpinner->setHidden(!showing);
  share->setHidden(showing || !expanded);
  if (showing) shareSpinner->startAnimating();
  else shareSpinner->stopAnimating();
}

void RCRecordingCell::setShowingSaveInProgressIndicator(bool showing) { exporting->setHidden(!showing); }

void RCRecordingCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const double w = contentView().bounds().size.width;
  title->setFrame({{16, 10}, {w - 100, 24}});
  date->setFrame({{16, 36}, {w - 120, 18}});
  duration->setFrame({{w - 90, 36}, {74, 18}});
  scrubber->setFrame({{16, 66}, {w - 32, 24}});
  elapsed->setFrame({{16, 92}, {80, 16}});
  remaining->setFrame({{w - 96, 92}, {80, 16}});
  share->setFrame({{16, 116}, {64, 40}});
  shareSpinner->setFrame({{16, 116}, {64, 40}});
  exporting->setFrame({{w - 190, 10}, {90, 24}});
  play->setFrame({{w / 2 - 40, 116}, {80, 40}});
  edit->setFrame({{w - 150, 116}, {64, 40}});
  trash->setFrame({{w - 80, 116}, {64, 40}});
}

RCRecordingsTableViewController::RCRecordingsTableViewController() {
  vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController().addObserver(this);
  modelObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      vm::kRCSavedRecordingsModelDidChangeNotification, nullptr, [this](const ui::NSNotification& n) { modelDidChange(n); });
  captureObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      vm::kRCCaptureInputDeviceCaptureSessionDidChangeNotification, nullptr, [this](const ui::NSNotification&) {
        if (auto s = vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession()) {
          s->addCaptureSessionObserver(this);
          if (isViewLoaded()) tableView().setEditing(false, true);
        }
      });
  exportObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      vm::kRCSavedRecordingServiceCompositionAVURLsBeingExportedDidChangeNotification, nullptr,
      [this](const ui::NSNotification&) { exportsDidChange(); });
}

void RCRecordingsTableViewController::exportsDidChange() {
  if (!isViewLoaded()) return;
  auto m = model();
  const auto& exporting = vm::RCSavedRecordingService::sharedService().compositionAVURLsBeingExported();
  for (auto& cell : tableView().visibleCells()) {
    auto* c = dynamic_cast<RCRecordingCell*>(cell.get());
    auto r = c && m ? m->recordingWithURIRepresentation(c->uri()) : std::nullopt;
    if (r) c->setShowingSaveInProgressIndicator(exporting.count(vm::RCSavedRecordingService::AVURLForRecording(*r)) > 0);
  }
}

RCRecordingsTableViewController::~RCRecordingsTableViewController() {
  vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController().removeObserver(this);
  ui::NSNotificationCenter::defaultCenter().removeObserver(modelObserver_);
  ui::NSNotificationCenter::defaultCenter().removeObserver(captureObserver_);
  ui::NSNotificationCenter::defaultCenter().removeObserver(exportObserver_);
  if (auto s = vm::RCCaptureInputDevice::sharedCaptureDevice().activeCaptureSession()) s->removeCaptureSessionObserver(this);
}

void RCRecordingsTableViewController::viewDidLoad() {
  tableView().registerCellClass(kCellIdentifier, [](const std::string& id) {
    return std::make_shared<RCRecordingCell>(ui::UITableViewCellStyle::Default, id);
  });
  tableView().setAccessibilityIdentifier("recordings");
}

std::shared_ptr<vm::RCSavedRecordingsModel> RCRecordingsTableViewController::model() const {
  auto m = vm::RCSavedRecordingsModel::sharedModel();
  return m.ok() ? *m : nullptr;
}

long RCRecordingsTableViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  auto m = model();
  return m ? static_cast<long>(m->count()) : 0;
}

std::shared_ptr<ui::UITableViewCell> RCRecordingsTableViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                   ui::NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<RCRecordingCell>(table.dequeueReusableCellWithIdentifier(kCellIdentifier, path));
  const auto& r = model()->recordingAtIndex(static_cast<std::size_t>(path.row));
  const bool expanded = showsSelection_ && selected_ && *selected_ == r;
  cell->configure(r, expanded);
  cell->setShowingPreparingToShareIndicator(expanded && preparingToShare_ == r.URIRepresentation);
  cell->setShowingSaveInProgressIndicator(
      vm::RCSavedRecordingService::sharedService().compositionAVURLsBeingExported().count(vm::RCSavedRecordingService::AVURLForRecording(r)) > 0);
  wire(*cell);
  auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
  if (expanded && selectedController_ && preview.compositionController() == selectedController_) {
    cell->setCurrentTime(preview.currentTime(), r.duration);
    cell->setPlaying(preview.AVState().isPreviewActive());
  }
  return cell;
}

std::optional<double> RCRecordingsTableViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  auto m = model();
  if (!m || static_cast<std::size_t>(path.row) >= m->count()) return kCollapsedHeight;
  const bool expanded = showsSelection_ && selected_ && *selected_ == m->recordingAtIndex(static_cast<std::size_t>(path.row));
  return expanded ? kExpandedHeight : kCollapsedHeight;
}

void RCRecordingsTableViewController::wire(RCRecordingCell& cell) {
  // Once per cell: a reused cell keeps its actions, which act on the selected memo.
  if (cell.wired) return;
  cell.wired = true;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto* c = &cell;
  cell.play->addTarget(this, [this, weak](ui::UIControl&) {
    if (!weak.lock()) return;
    auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
    if (preview.compositionController() == selectedController_ && preview.AVState().isPreviewActive()) pauseSelectedRecording();
    else playSelectedRecording();
  }, ui::UIControlEventTouchUpInside);
  cell.scrubber->addTarget(this, [this, weak, c](ui::UIControl&) {
    if (!weak.lock() || !selected_) return;
    auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
    preview.setCompositionController(selectedController_);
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
  cell.title->addTarget(this, [this, weak, c](ui::UIControl&) {
    if (weak.lock()) rename(*c);
  }, ui::UIControlEventEditingDidEndOnExit);
}

RCRecordingCell* RCRecordingsTableViewController::selectedCell() const {
  if (!selected_ || !isViewLoaded()) return nullptr;
  auto m = model();
  auto index = m ? m->indexOfRecording(selected_->URIRepresentation) : std::nullopt;
  if (!index) return nullptr;
  auto cell = const_cast<RCRecordingsTableViewController*>(this)->tableView().cellForRowAtIndexPath({0, static_cast<long>(*index)});
  return dynamic_cast<RCRecordingCell*>(cell.get());
}

void RCRecordingsTableViewController::setSelectedRecording(const std::optional<vm::RCSavedRecording>& recording,
                                                           std::shared_ptr<vm::RCCompositionController> controller) {
  auto& preview = vm::RCSavedRecordingPreviewController::sharedRecordingPreviewController();
  if (selectedController_ && preview.compositionController() == selectedController_) preview.pause();
  // The memo being prepared for sharing is no longer the one shown: its export stops.
  if (selected_ && preparingToShare_ == selected_->URIRepresentation && !(recording && *recording == *selected_)) {
    preparingToShare_.reset();
    vm::RCSavedRecordingService::sharedService().cancelExport(vm::RCSavedRecordingService::AVURLForRecording(*selected_));
  }
  selected_ = recording;
  selectedController_ = recording ? (controller ? controller : vm::RCCompositionController::forExistingSavedRecordingURI(*model(), recording->URIRepresentation))
                                  : nullptr;
  if (isViewLoaded()) tableView().reloadData();
}

void RCRecordingsTableViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  auto m = model();
  if (!m || static_cast<std::size_t>(path.row) >= m->count()) return;
  const auto r = m->recordingAtIndex(static_cast<std::size_t>(path.row));
  if (selected_ && *selected_ == r) return;
  setSelectedRecording(r, nullptr);
  RCPrint("expanded: " + r.title + " " + vm::RCLocalizedDuration(r.duration));
  if (delegate_) delegate_->recordingsTableViewControllerDidSelectRecording(*this, selected_, selectedController_);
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
  if (p.compositionController() != selectedController_ || !selectedController_) return;
  if (auto* cell = selectedCell()) {
    cell->setPlaying(false);
    cell->setCurrentTime(p.currentTime(), selected_->duration);
  }
  if (error) RCShowOKAlert(vm::RCFrameworkString("PLAYBACK_FAILED_ALERT_TITLE"), error->localizedDescription());
}

void RCRecordingsTableViewController::previewControllerTimeDidUpdate(vm::RCSavedRecordingPreviewController& p, double t) {
  if (auto* cell = selectedCell(); cell && p.compositionController() == selectedController_) cell->setCurrentTime(t, selected_->duration);
}

void RCRecordingsTableViewController::captureSessionDestinationDurationDidChange(vm::RCCaptureSession& s, double d) {
  if (!isViewLoaded()) return;
  for (auto& cell : tableView().visibleCells())
    if (auto* c = dynamic_cast<RCRecordingCell*>(cell.get()); c && c->uri() == s.options().recordingURI) c->setDuration(d);
}

void RCRecordingsTableViewController::captureSessionDidFinish(vm::RCCaptureSession& s, bool) { s.removeCaptureSessionObserver(this); }

void RCRecordingsTableViewController::modelDidChange(const ui::NSNotification& n) {
  const auto type = n.userInfo[vm::kRCSavedRecordingsModelChangeTypeUserInfoKey].int64Value();
  const std::string uri = n.userInfo[vm::kRCSavedRecordingsModelChangedRecordingUserInfoKey].stringValue();
  if (type == static_cast<std::int64_t>(vm::RCChangeType::Deleted)) {
    if (recordingBeingDeleted_ && recordingBeingDeleted_->URIRepresentation == uri) return;  // our own, already handled
    if (selected_ && selected_->URIRepresentation == uri) {
      setSelectedRecording(std::nullopt, nullptr);
      if (delegate_) delegate_->recordingsTableViewControllerDidSelectRecording(*this, std::nullopt, nullptr);
    }
  } else if (selected_ && selected_->URIRepresentation == uri) {
    if (auto r = model()->recordingWithURIRepresentation(uri)) selected_ = r;
  }
  // Rows whose memo is not shown are brought in line by reloading the list.
  if (isViewLoaded()) tableView().reloadData();
  if (type == static_cast<std::int64_t>(vm::RCChangeType::Inserted)) {
    if (auto r = model()->recordingWithURIRepresentation(uri)) RCPrint("listed: " + r->title);
  }
}

void RCRecordingsTableViewController::tableViewCommitEditingStyle(ui::UITableView& table, ui::UITableViewCellEditingStyle style,
                                                                  ui::NSIndexPath path) {
  if (style != ui::UITableViewCellEditingStyle::Delete) return;
  auto m = model();
  if (!m || static_cast<std::size_t>(path.row) >= m->count()) return;
  const auto r = m->recordingAtIndex(static_cast<std::size_t>(path.row));
  if (delegate_) delegate_->recordingsTableViewControllerWillDeleteRecording(*this, r);
  recordingBeingDeleted_ = r;
  if (selected_ && *selected_ == r) setSelectedRecording(std::nullopt, nullptr);
  (void)m->deleteRecording(r.URIRepresentation);
  table.reloadData();
  recordingBeingDeleted_.reset();
}

void RCRecordingsTableViewController::confirmDeletion(const vm::RCSavedRecording& recording) {
  recordingBeingDeleted_ = recording;
  std::string text = vm::RCFrameworkString("DELETE_MEMO_NO_LABEL");
  if (!recording.title.empty()) {
    text = vm::RCFrameworkString("DELETE_MEMO_FORMAT");
    text.replace(text.find("%@"), 2, recording.title);
  }
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto sheet = ui::UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt, ui::UIAlertControllerStyle::ActionSheet);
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
  if (recordingBeingDeleted_ && m && m->indexOfRecording(recordingBeingDeleted_->URIRepresentation)) {
    const auto r = *recordingBeingDeleted_;
    if (selected_ && *selected_ == r) {
      setSelectedRecording(std::nullopt, nullptr);
      if (delegate_) delegate_->recordingsTableViewControllerDidSelectRecording(*this, std::nullopt, nullptr);
    }
    if (auto ok = m->deleteRecording(r.URIRepresentation); ok) RCPrint("deleted: " + r.title);
    tableView().reloadData();
  }
  recordingBeingDeleted_.reset();
}

std::filesystem::path RCExportsFolder() { return platform::files::devicePath("/var/mobile/tmp/com.orvek.Recordel/Exports"); }

void RCRecordingsTableViewController::share(const vm::RCSavedRecording& recording) {
  if (auto* cell = selectedCell()) cell->endEditing(true);
  const std::string uri = recording.URIRepresentation;
  // The spinner shows only when the sheet takes longer than half a second to prepare.
  auto waiting = std::make_shared<bool>(true);
  preparingToShare_ = uri;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(0.5, [this, weak, waiting, uri] {
    if (!weak.lock() || !*waiting || preparingToShare_ != uri) return;
    if (auto* cell = selectedCell(); cell && cell->uri() == uri) cell->setShowingPreparingToShareIndicator(true);
  });
  auto stillShown = [this, weak, uri] { return weak.lock() && selected_ && selected_->URIRepresentation == uri; };
  // What is shared is a copy under the memo's title, so the store's own file never leaves.
  vm::RCSavedRecordingService::sharedService().exportRecording(
      recording, RCExportsFolder(),
      [stillShown, waiting] {
        if (stillShown()) return true;
        *waiting = false;
        return false;
      },
      [this, weak, waiting, uri, stillShown](platform::Result<std::filesystem::path> exported) {
        *waiting = false;
        if (!weak.lock()) return;
        if (preparingToShare_ == uri) preparingToShare_.reset();
        if (auto* cell = selectedCell(); cell && cell->uri() == uri) cell->setShowingPreparingToShareIndicator(false);
        if (!exported.ok()) {
          if (exported.error().code() == vm::kRCErrorExportCancelled) return RCPrint("shared: the export was cancelled and its copy removed");
          RCLogDefault().error("[RCRecordingsTableViewController] The export failed: %{public}@", exported.error());
          return RCShowOKAlert(vm::RCFrameworkString("EXPORT_FAILED_ALERT_TITLE"), "The memo could not be prepared for sharing.");
        }
        const auto file = *exported;
        if (!stillShown()) return vm::RCSavedRecordingService::removeExport(file);
        auto sheet = std::make_shared<ui::UIActivityViewController>(std::vector<ui::UIActivityItem>{{"file://" + file.string(), nullptr}});
        sheet->setCompletionWithItemsHandler([file](std::optional<std::string> type, bool completed) {
          vm::RCSavedRecordingService::removeExport(file);
          RCPrint(std::string("shared: ") + (completed && type ? *type : "cancelled"));
        });
        presentViewController(sheet, true);
      });
}

void RCRecordingsTableViewController::rename(RCRecordingCell& cell) {
  auto m = model();
  auto r = m ? m->recordingWithURIRepresentation(cell.uri()) : std::nullopt;
  if (!r) return;
  const std::string text = cell.title->text();
  if (text.empty()) {
    cell.title->setText(r->title);
    return;
  }
  if (auto ok = m->setTitle(r->URIRepresentation, text); !ok) {
    RCShowOKAlert(vm::RCFrameworkString("RENAME_FAILED_ALERT_TITLE"), ok.error().localizedDescription());
    cell.title->setText(r->title);
    return;
  }
  RCPrint("renamed: " + text);
}

}  // namespace recordel
