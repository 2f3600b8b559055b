#include "apps/Recordel/app/RCLockScreen.h"

#include "platform/voicememos/RCStrings.h"

namespace recordel {

// ---- The row under the lock screen's controls ------------------------------------------------

RCLockScreenTableViewController::RCLockScreenTableViewController() {
  // The first recording can change under the lock screen (the memo being recorded is
  // inserted, another is deleted), so the row follows the model.
  modelObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      vm::kRCSavedRecordingsModelDidChangeNotification, nullptr, [this](const ui::NSNotification&) {
        if (isViewLoaded()) tableView().reloadData();
      });
}

RCLockScreenTableViewController::~RCLockScreenTableViewController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(modelObserver_);
}

void RCLockScreenTableViewController::viewDidLoad() {
  tableView().registerCellClass(kRCLockScreenCellIdentifier, [](const std::string& id) {
    return std::make_shared<RCRecordingCell>(ui::UITableViewCellStyle::Default, id);
  });
  tableView().estimatedRowHeight = 64;
  tableView().setUserInteractionEnabled(false);
  tableView().setBackgroundColor(ui::UIColor::colorWithWhite(0.1));
  tableView().setAccessibilityIdentifier("lock-recordings");
}

void RCLockScreenTableViewController::viewDidAppear(bool animated) {
  ui::UITableViewController::viewDidAppear(animated);
  tableView().setBackgroundColor(ui::UIColor::colorWithWhite(0.1));
  for (auto& c : tableView().visibleCells()) c->setAlpha(0.5);
}

std::shared_ptr<ui::UITableViewCell> RCLockScreenTableViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                    ui::NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<RCRecordingCell>(table.dequeueReusableCellWithIdentifier(kRCLockScreenCellIdentifier, path));
  auto m = vm::RCSavedRecordingsModel::sharedModel();
  if (m.ok() && (*m)->count() > 0) cell->configure((*m)->recordingAtIndex(0), false);
  cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  cell->setShowsOnDarkBackground(true);  // on the lock screen's dark ground
  cell->setUserInteractionEnabled(false);
  if (isViewLoaded() && view()->window()) cell->setAlpha(0.5);
  return cell;
}

RCRecordingCell* RCLockScreenTableViewController::recordingCell() const {
  if (!isViewLoaded()) return nullptr;
  auto cells = const_cast<RCLockScreenTableViewController*>(this)->tableView().visibleCells();
  return cells.empty() ? nullptr : dynamic_cast<RCRecordingCell*>(cells.front().get());
}

void RCLockScreenTableViewController::updateRecordingCellDurationForCaptureSession(vm::RCCaptureSession& session) {
  auto m = vm::RCSavedRecordingsModel::sharedModel();
  if (!m.ok()) return;
  auto recording = (*m)->recordingWithURIRepresentation(session.options().recordingURI);
  auto* cell = recordingCell();
  if (!recording || !cell || cell->uri() != recording->URIRepresentation || !recording->isContentBeingModified()) return;
  cell->setDuration(session.captureDestinationComposedDuration());
}

// ---- The view served to the lock screen's host ------------------------------------------------

RCCurrentRecordingServiceViewController::RCCurrentRecordingServiceViewController(RCAppServices services)
    : ui::UIRemoteViewController(std::make_shared<ui::UIRemoteServiceProxy>()), services_(std::move(services)) {
  RCLogLockScreen().debug("[RCCurrentRecordingServiceViewController] Creating service view controller %@", className());
}

RCCurrentRecordingServiceViewController::~RCCurrentRecordingServiceViewController() { clearLockscreenViewController(); }

std::shared_ptr<vm::RCUIClientCurrentRecordingViewController> RCCurrentRecordingServiceViewController::host() const {
  return hostAccepted_ ? host_.lock() : nullptr;
}

void RCCurrentRecordingServiceViewController::willAppearInRemoteViewController(
    std::weak_ptr<vm::RCUIClientCurrentRecordingViewController> host) {
  auto h = host.lock();
  if (!h) return;
  // The view carries the memo's title and its state: only the lock screen may embed it.
  if (h->hostIdentifier() != vm::kRCLockScreenHostIdentifier) {
    RCLogLockScreen().error("[RCCurrentRecordingServiceViewController] refusing to serve the host %{public}@", h->hostIdentifier());
    clearLockscreenViewController();
    hostAccepted_ = false;
    host_.reset();
    h->currentRecordingDidEnd();
    return;
  }
  host_ = std::move(host);
  hostAccepted_ = true;
}

void RCCurrentRecordingServiceViewController::setScreenUpdatesDisabled(bool disabled) {
  RCLogLockScreen().debug("[RCCurrentRecordingServiceViewController] [SERVICE] setScreenUpdatesDisabled:%@", disabled ? 1 : 0);
  screenUpdatesDisabled_ = disabled;
  if (lockScreen_) lockScreen_->setScreenUpdatesDisabled(disabled);
}

void RCCurrentRecordingServiceViewController::presentLockscreenInterfaceWithBackgroundColor(const ui::UIColor& background,
                                                                                          const ui::UIColor& waveformForeground,
                                                                                          const ui::UIColor& waveformBackground) {
  RCLogLockScreen().debug("[RCCurrentRecordingServiceViewController] [SERVICE] presentLockscreenInterfaceWithBackgroundColor");
  if (lockScreen_) return;
  auto h = host();
  if (!h) return;  // nobody the view may be shown to
  auto lock = RCLockScreenViewController::create(services_);
  if (!lock) {
    h->currentRecordingDidEnd();
    return;
  }
  lockScreen_ = lock;
  lock->setUIConfiguration(background, waveformForeground, waveformBackground);
  lock->setScreenUpdatesDisabled(screenUpdatesDisabled_);
  lock->view()->setFrame(view()->bounds());
  view()->addSubview(lock->view());
  addChildViewController(lock);
  std::weak_ptr<ui::UIViewController> weak = shared_from_this();
  lock->observeAVState([weak](const vm::RCAVState& state) {
    if (auto self = std::static_pointer_cast<RCCurrentRecordingServiceViewController>(weak.lock())) self->setAVState(state);
  });
}

void RCCurrentRecordingServiceViewController::viewDidLayoutSubviews() {
  if (lockScreen_) lockScreen_->view()->setFrame(view()->bounds());
}

void RCCurrentRecordingServiceViewController::setAVState(const vm::RCAVState& state) {
  if (state == state_) return;
  state_ = state;
  if (auto h = host()) h->currentRecordingAVStateDidChange(state_);
}

void RCCurrentRecordingServiceViewController::dismissLockscreenInterface() {
  RCLogLockScreen().debug("[RCCurrentRecordingServiceViewController] [SERVICE] dismissLockscreenInterface");
  clearLockscreenViewController();
}

void RCCurrentRecordingServiceViewController::clearLockscreenViewController() {
  if (!lockScreen_) return;
  auto lock = std::move(lockScreen_);
  lock->observeAVState(nullptr);
  lock->view()->removeFromSuperview();
  lock->removeFromParentViewController();
}

void RCCurrentRecordingServiceViewController::loadCaptureStateWithCompletionBlock(std::function<void(vm::RCAVState)> completion) {
  if (!completion) return;
  const auto state = state_;
  platform::dispatch::Queue::main()->async([completion = std::move(completion), state] { completion(state); });
}

void RCRegisterCurrentRecordingService(RCAppServices services) {
  ui::UIAppExtension::registerExtension(std::make_shared<ui::UIAppExtension>(
      vm::kRCCurrentRecordingServiceIdentifier,
      [services = std::move(services)] { return std::make_shared<RCCurrentRecordingServiceViewController>(services); }));
}

}  // namespace recordel
