/*
 * Shows the current recording on the lock screen. A table controller draws the model's first
 * recording as a dimmed row, while a service controller owns the lock-screen interface and passes
 * capture-state changes to its host. A host has to be accepted before the interface can be
 * presented, and only the lock screen's identifier is. Hosts in this process reach the controller
 * through a registered extension; those in other processes connect over the bus, where a server
 * reads their identity from the signature and gives each connection its own controller. Bus calls
 * move to the main queue before they touch it.
 */
#include "apps/Recordel/app/RCLockScreen.h"

#include <cstdlib>

#include "platform/codesign/CodeSignature.h"
#include "platform/ipc/Client.h"
#include "platform/voicememos/RCCurrentRecordingViewService.h"
#include "platform/voicememos/RCStrings.h"

namespace recordel {

// ---- The row under the lock screen's controls ------------------------------------------------

RCLockScreenTableViewController::RCLockScreenTableViewController() {
  // The first recording can change under the lock screen (the memo being recorded is
  // inserted, another is deleted), so the row follows the model.
  modelObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      vm::kRCSavedRecordingsModelDidChangeNotification, nullptr, [this](const ui::NSNotification&) {
        // A change before the view is loaded needs no reload, since the cell reads the model when
        // the table asks for it.
        if (isViewLoaded()) tableView().reloadData();
      });
}

// The observer's block captures a bare this, so it has to be removed before the object goes.
RCLockScreenTableViewController::~RCLockScreenTableViewController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(modelObserver_);
}

void RCLockScreenTableViewController::loadView() { RCRecordingsTableView::installInController(*this); }

void RCLockScreenTableViewController::viewDidLoad() {
  tableView().registerCellClass(kRCLockScreenCellIdentifier, [](const std::string& id) {
    return std::make_shared<RCRecordingCell>(ui::UITableViewCellStyle::Default, id);
  });
  tableView().estimatedRowHeight = 64;
  // The row is for display only; the cell turns interaction off for itself as well.
  tableView().setUserInteractionEnabled(false);
  tableView().setBackgroundColor(ui::UIColor::colorWithWhite(0.1));
  tableView().setAccessibilityIdentifier("lock-recordings");
}

void RCLockScreenTableViewController::viewDidAppear(bool animated) {
  ui::UITableViewController::viewDidAppear(animated);
  tableView().setBackgroundColor(ui::UIColor::colorWithWhite(0.1));
  // Dims the cells that were built before the view was in a window; cells made later get the same
  // alpha in tableViewCellForRowAtIndexPath.
  for (auto& c : tableView().visibleCells()) c->setAlpha(0.5);
}

// Shows the recording at index 0 whatever the path says; the path serves only to dequeue the cell.
std::shared_ptr<ui::UITableViewCell> RCLockScreenTableViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                    ui::NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<RCRecordingCell>(table.dequeueReusableCellWithIdentifier(kRCLockScreenCellIdentifier, path));
  auto m = vm::RCSavedRecordingsModel::sharedModel();
  // Index 0 is read only when the model opened and holds at least one recording.
  if (m.ok() && (*m)->count() > 0) cell->configure((*m)->recordingAtIndex(0), false);
  cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  cell->setShowsOnDarkBackground(true);  // on the lock screen's dark ground
  cell->setUserInteractionEnabled(false);
  // Before the view is in a window the cell keeps its alpha and viewDidAppear dims it; a reload
  // while on screen gets no such call, so the cell is dimmed here.
  if (isViewLoaded() && view()->window()) cell->setAlpha(0.5);
  return cell;
}

// Returns the first visible cell, or null when the view is not loaded, no cell is visible or the
// cell is of another type. Checking isViewLoaded first keeps a mere query from touching the table
// too early. The pointer is not owning, so use it at once and don't keep it across a reload.
RCRecordingCell* RCLockScreenTableViewController::recordingCell() const {
  if (!isViewLoaded()) return nullptr;
  auto cells = const_cast<RCLockScreenTableViewController*>(this)->tableView().visibleCells();
  return cells.empty() ? nullptr : dynamic_cast<RCRecordingCell*>(cells.front().get());
}

// Moves the row's duration along while a memo is being captured, without reloading the table.
void RCLockScreenTableViewController::updateRecordingCellDurationForCaptureSession(vm::RCCaptureSession& session) {
  auto m = vm::RCSavedRecordingsModel::sharedModel();
  if (!m.ok()) return;
  auto recording = (*m)->recordingWithURIRepresentation(session.options().recordingURI);
  auto* cell = recordingCell();
  // The row must show the very memo the session writes, and that memo must still be under
  // modification. If the session records memo A while the first row shows memo B, B's duration
  // stays untouched.
  if (!recording || !cell || cell->uri() != recording->URIRepresentation || !recording->isContentBeingModified()) return;
  cell->setDuration(session.captureDestinationComposedDuration());
}

// ---- The view served to the lock screen's host ------------------------------------------------

RCCurrentRecordingServiceViewController::RCCurrentRecordingServiceViewController(RCAppServices services)
    : ui::UIRemoteViewController(std::make_shared<ui::UIRemoteServiceProxy>()), services_(std::move(services)) {
  RCLogLockScreen().debug("[RCCurrentRecordingServiceViewController] Creating service view controller %@", className());
}

// Clearing detaches the interface's observer and its view, so nothing of it stays attached once
// this controller is gone.
RCCurrentRecordingServiceViewController::~RCCurrentRecordingServiceViewController() { clearLockscreenViewController(); }

// Every message to the host goes through here, so a host that was refused or has gone away reads
// as null and is told nothing.
std::shared_ptr<vm::RCUIClientCurrentRecordingViewController> RCCurrentRecordingServiceViewController::host() const {
  return hostAccepted_ ? host_.lock() : nullptr;
}

// Decides whether a host may be served, and must run before
// presentLockscreenInterfaceWithBackgroundColor, which does nothing without an accepted host. A
// host that has already gone changes nothing.
void RCCurrentRecordingServiceViewController::willAppearInRemoteViewController(
    std::weak_ptr<vm::RCUIClientCurrentRecordingViewController> host) {
  auto h = host.lock();
  if (!h) return;
  // The view carries the memo's title and its state: only the lock screen may embed it.
  if (h->hostIdentifier() != vm::kRCLockScreenHostIdentifier) {
    RCLogLockScreen().error("[RCCurrentRecordingServiceViewController] refusing to serve the host %{public}@", h->hostIdentifier());
    // A refusal also takes down an interface shown for an earlier host, so that it cannot stay
    // visible in the new one.
    clearLockscreenViewController();
    hostAccepted_ = false;
    host_.reset();
    // Sent through the local strong pointer, because host_ has just been reset and host() would
    // return null.
    h->currentRecordingDidEnd();
    return;
  }
  host_ = std::move(host);
  hostAccepted_ = true;
}

void RCCurrentRecordingServiceViewController::setScreenUpdatesDisabled(bool disabled) {
  RCLogLockScreen().debug("[RCCurrentRecordingServiceViewController] [SERVICE] setScreenUpdatesDisabled:%@", disabled ? 1 : 0);
  // Kept even when no interface exists yet; presenting applies the stored value to the new one.
  screenUpdatesDisabled_ = disabled;
  if (lockScreen_) lockScreen_->setScreenUpdatesDisabled(disabled);
}

void RCCurrentRecordingServiceViewController::presentLockscreenInterfaceWithBackgroundColor(const ui::UIColor& background,
                                                                                          const ui::UIColor& waveformForeground,
                                                                                          const ui::UIColor& waveformBackground) {
  RCLogLockScreen().debug("[RCCurrentRecordingServiceViewController] [SERVICE] presentLockscreenInterfaceWithBackgroundColor");
  // A second request while the interface is up is ignored, its colours included; new colours take
  // effect only after a dismissal.
  if (lockScreen_) return;
  auto h = host();
  if (!h) return;  // nobody the view may be shown to
  // With no interface to create, the host is told that the recording ended, so it is not left
  // waiting for one.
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
  // The observer holds this controller weakly: the controller owns the interface and the interface
  // owns the observer, so a strong pointer would form a cycle. shared_from_this requires the
  // controller to be owned by a shared_ptr.
  std::weak_ptr<ui::UIViewController> weak = shared_from_this();
  lock->observeAVState([weak](const vm::RCAVState& state) {
    if (auto self = std::static_pointer_cast<RCCurrentRecordingServiceViewController>(weak.lock())) self->setAVState(state);
  });
}

void RCCurrentRecordingServiceViewController::viewDidLayoutSubviews() {
  if (lockScreen_) lockScreen_->view()->setFrame(view()->bounds());
}

// Records the state and tells the host only about real changes: the same state reported twice
// gives one message. The state is stored even without a host, so
// loadCaptureStateWithCompletionBlock can hand it out later.
void RCCurrentRecordingServiceViewController::setAVState(const vm::RCAVState& state) {
  if (state == state_) return;
  state_ = state;
  if (auto h = host()) h->currentRecordingAVStateDidChange(state_);
}

// Removes only the interface. The accepted host and the last state remain, so the same host can
// present again.
void RCCurrentRecordingServiceViewController::dismissLockscreenInterface() {
  RCLogLockScreen().debug("[RCCurrentRecordingServiceViewController] [SERVICE] dismissLockscreenInterface");
  clearLockscreenViewController();
}

void RCCurrentRecordingServiceViewController::clearLockscreenViewController() {
  if (!lockScreen_) return;
  // Taking the pointer out first makes a nested call return early, while the local keeps the
  // interface alive through the steps below.
  auto lock = std::move(lockScreen_);
  // The observer goes first, so that taking the view down cannot send the host another state.
  lock->observeAVState(nullptr);
  lock->view()->removeFromSuperview();
  lock->removeFromParentViewController();
}

// Answers in a later turn of the main queue, never within the call, with the state as it was when
// asked. A change in between reaches the host through setAVState instead. An empty completion is
// ignored.
void RCCurrentRecordingServiceViewController::loadCaptureStateWithCompletionBlock(std::function<void(vm::RCAVState)> completion) {
  if (!completion) return;
  const auto state = state_;
  platform::dispatch::Queue::main()->async([completion = std::move(completion), state] { completion(state); });
}

// Each request to the extension builds a new controller with its own copy of the services.
void RCRegisterCurrentRecordingService(RCAppServices services) {
  ui::UIAppExtension::registerExtension(std::make_shared<ui::UIAppExtension>(
      vm::kRCCurrentRecordingServiceIdentifier,
      [services = std::move(services)] { return std::make_shared<RCCurrentRecordingServiceViewController>(services); }));
}

// ---- The same view for hosts in other processes ----------------------------------------------

namespace {

namespace ipc = platform::ipc;
using ViewInterface = vm::RCCurrentRecordingViewInterface;
using HostInterface = vm::RCCurrentRecordingViewHostInterface;

// A host across the bus, named by its connection's verified identity; what the view tells
// it goes over the connection, and the picture of a state change with it.
class RCRemoteCurrentRecordingHost : public vm::RCUIClientCurrentRecordingViewController {
 public:
  RCRemoteCurrentRecordingHost(std::string identity, ipc::Client<HostInterface> host, std::weak_ptr<ui::UIViewServiceSession> session)
      : identity_(std::move(identity)), host_(std::move(host)), session_(std::move(session)) {}
  std::string hostIdentifier() const override { return identity_; }
  void currentRecordingDidEnd() override { host_.send(HostInterface::kCurrentRecordingDidEnd); }
  // The state is sent before the picture is marked as changed. The picture is left alone when the
  // session is gone or not presented.
  void currentRecordingAVStateDidChange(const vm::RCAVState& state) override {
    host_.send(HostInterface::kCurrentRecordingAVStateDidChange, static_cast<std::int64_t>(state.AVCaptureState),
               static_cast<std::int64_t>(state.AVPreviewState));
    if (auto s = session_.lock(); s && s->isPresented()) s->viewDidChange();
  }

 private:
  std::string identity_;
  mutable ipc::Client<HostInterface> host_;
  std::weak_ptr<ui::UIViewServiceSession> session_;
};

// One host connection's view and host; the view is shown to the lock screen alone.
struct RCHostedCurrentRecordingView {
  std::shared_ptr<RCCurrentRecordingServiceViewController> controller;
  // The owning pointer to the host; the controller holds it weakly, so without this one the host
  // would vanish right after it was accepted.
  std::shared_ptr<RCRemoteCurrentRecordingHost> host;
  // Set once, while the connection is being accepted and before its methods are exported;
  // OnServedView reads it for each call.
  bool served = false;
};

platform::Error NotServed() {
  return platform::Error::withDescription(ui::kUIViewServiceErrorDomain, ui::kUIViewServiceErrorNotPresented,
                                          "The current recording is shown to the lock screen only");
}

// Runs `work` on the main queue with the view of a served host, then answers; a host that
// is not served, or a connection that went, is answered with an error.
template <class Request>
void OnServedView(std::shared_ptr<RCHostedCurrentRecordingView> hosted, Request request,
                  std::function<void(RCCurrentRecordingServiceViewController&, Request&)> work) {
  // The request is copied into the block, since the bus handler has returned by the time the block
  // runs. Both checks are made on the main queue, where the controller is used.
  platform::dispatch::Queue::main()->async([hosted, request, work]() mutable {
    if (!hosted->served || !hosted->controller) return request.fail(NotServed());
    work(*hosted->controller, request);
  });
}

// The methods of one connection; they hold its view for as long as the connection lasts.
std::shared_ptr<ipc::Service<ViewInterface>> MakeCurrentRecordingViewService(std::weak_ptr<ui::UIViewServiceSession> session,
                                                                            std::shared_ptr<RCHostedCurrentRecordingView> hosted) {
  auto service = std::make_shared<ipc::Service<ViewInterface>>();
  ui::bindViewServiceMethods(*service, session);
  using SetDisabled = ipc::RequestFor<ViewInterface::kSetScreenUpdatesDisabled>;
  service->on(ViewInterface::kSetScreenUpdatesDisabled, [hosted](SetDisabled request, bool disabled) {
    OnServedView<SetDisabled>(hosted, request, [disabled](RCCurrentRecordingServiceViewController& c, SetDisabled& r) {
      c.setScreenUpdatesDisabled(disabled);
      // Replied after the call, so an answer tells the host that the setting has been applied.
      r.reply();
    });
  });
  using Present = ipc::RequestFor<ViewInterface::kPresentLockscreenInterface>;
  service->on(ViewInterface::kPresentLockscreenInterface, [hosted](Present request, const std::vector<double>& rgba) {
    // Checked before anything is queued, as the colours are read by index later. Twelve numbers
    // are three colours of four; eleven, or a value of 1.2, fail the request. NaN fails too,
    // because both comparisons are false for it.
    bool fits = rgba.size() == 12;
    for (double v : rgba) fits = fits && v >= 0 && v <= 1;
    if (!fits)
      return request.fail(platform::Error::withDescription(ui::kUIViewServiceErrorDomain, ui::kUIViewServiceErrorBadSize,
                                                           "Three colours of four components from 0 to 1 are expected"));
    OnServedView<Present>(hosted, request, [rgba](RCCurrentRecordingServiceViewController& c, Present& r) {
      // Takes four components from index i: colour(4) reads rgba[4] to rgba[7], the waveform's
      // foreground, and colour(8) ends at rgba[11], the last one.
      auto colour = [&](std::size_t i) { return ui::UIColor{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]}; };
      c.presentLockscreenInterfaceWithBackgroundColor(colour(0), colour(4), colour(8));
      // The reply says that the call ran, not that an interface is up: a repeated request is
      // answered in the same way.
      r.reply();
    });
  });
  using Dismiss = ipc::RequestFor<ViewInterface::kDismissLockscreenInterface>;
  service->on(ViewInterface::kDismissLockscreenInterface, [hosted](Dismiss request) {
    OnServedView<Dismiss>(hosted, request, [](RCCurrentRecordingServiceViewController& c, Dismiss& r) {
      c.dismissLockscreenInterface();
      r.reply();
    });
  });
  using Load = ipc::RequestFor<ViewInterface::kLoadCaptureState>;
  service->on(ViewInterface::kLoadCaptureState, [hosted](Load request) {
    OnServedView<Load>(hosted, request, [](RCCurrentRecordingServiceViewController& c, Load& r) {
      // The request is copied because the completion runs in a later turn, when the reference r is
      // no longer valid.
      c.loadCaptureStateWithCompletionBlock([r](vm::RCAVState state) mutable {
        // Capture state first, preview state second, the same order in which the host is sent
        // changes.
        r.reply(static_cast<std::int64_t>(state.AVCaptureState), static_cast<std::int64_t>(state.AVPreviewState));
      });
    });
  });
  return service;
}

}  // namespace

// Sets up all that one host connection needs, then starts it. A host without a verified identity
// is refused outright; a verified host other than the lock screen is connected, but only to hear
// that there is nothing to show.
bool RCCurrentRecordingViewServer::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  // Who the host is comes from its signature, never from what it says.
  auto identity = platform::codesign::signingIdentifier(*connection);
  if (!identity || identity->empty()) {
    RCLogLockScreen().error("[RCCurrentRecordingViewServer] A host (pid %d) without a verified identity was refused",
                            static_cast<int>(connection->processIdentifier()));
    return false;
  }
  // The exported service holds the hosted record, and through it this client, so a strong client
  // could keep the connection alive by way of its own methods.
  auto host = ipc::Client<HostInterface>::weak(connection);
  auto session = std::make_shared<ui::UIViewServiceSession>(*identity, [host]() mutable { host.send(HostInterface::kViewDidChange); });
  auto hosted = std::make_shared<RCHostedCurrentRecordingView>();
  // Gets the verified identity, the one willAppearInRemoteViewController compares when it decides
  // on the host.
  hosted->host = std::make_shared<RCRemoteCurrentRecordingHost>(*identity, host, session);
  // Any other host hears that there is nothing to show, and gets no view to picture.
  hosted->served = *identity == vm::kRCLockScreenHostIdentifier;
  // Builds the controller and ties it to the session. The work is kept in a block because it has
  // to run on the main queue, whichever thread accepts the connection.
  auto made = [this, session, hosted] {
    hosted->controller = std::make_shared<RCCurrentRecordingServiceViewController>(services_);
    // The lock screen's view knows its host before the host's first call; it tells the
    // host nothing until it is asked for the recording interface.
    if (hosted->served) {
      // Only a served host's controller is given to the session; for another host the session has
      // no view to picture.
      hosted->controller->willAppearInRemoteViewController(hosted->host);
      session->setViewController(hosted->controller);
    }
    // Weak, so that the session's observer does not extend the life of the hosted record.
    std::weak_ptr<RCHostedCurrentRecordingView> weak = hosted;
    session->addHostStateObserver([weak](std::int64_t state) {
      // A host that died sends no dismissal of its own, so its termination takes the interface
      // down.
      if (auto h = weak.lock(); h && state == ui::kUIViewServiceHostTerminated) h->controller->dismissLockscreenInterface();
    });
  };
  // Already on the main queue the block is called directly, as waiting there for the same queue
  // would never end. Elsewhere sync makes sure the controller exists before the methods are
  // exported.
  if (platform::dispatch::Queue::main()->isCurrent()) made();
  else platform::dispatch::Queue::main()->sync(made);
  sessions_.keep(*connection, session);
  RCLogLockScreen().log("[RCCurrentRecordingViewServer] A host %{public}@ %{public}@", *identity, hosted->served ? "is served" : "is told there is nothing to show");
  // The methods are exported before the connection is resumed, so the first call from the host
  // finds its handler.
  ipc::Service<ViewInterface>::exportOn(*connection, MakeCurrentRecordingViewService(session, hosted));
  connection->resume();
  // Another host is told that there is nothing to show once the connection can carry it.
  if (!hosted->served)
    platform::dispatch::Queue::main()->async([hosted] { hosted->controller->willAppearInRemoteViewController(hosted->host); });
  return true;
}

namespace {
// Off until RCSetServesCurrentRecordingViewOnBus turns it on. Only resume reads it, so it has to
// be set before that; changing it later does not stop a running listener.
bool gServesOnBus = false;
}  // namespace

void RCSetServesCurrentRecordingViewOnBus(bool serves) { gServesOnBus = serves; }

void RCCurrentRecordingViewServer::resume() {
  // Does nothing when a listener exists, serving was not turned on, or the environment names no
  // session bus, so repeated calls are harmless.
  if (listener_ || !gServesOnBus || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  listener_ = ipc::Listener::create(vm::kRCCurrentRecordingViewServiceName);
  // The listener gets a weak pointer to this server, which must therefore be owned by a shared_ptr
  // elsewhere for connections to be accepted.
  listener_->setDelegate(weak_from_this());
  // Owned before the app goes on, so a host that looks for the view while the first memo
  // records finds it.
  if (auto owned = listener_->resumeOwningName(); !owned.ok())
    RCLogLockScreen().error("[RCCurrentRecordingViewServer] The current-recording view is not served: %{public}@", owned.error().description());
}

// Can be called without a listener. Dropping the pointer lets a later resume create a new one.
void RCCurrentRecordingViewServer::invalidate() {
  if (listener_) listener_->invalidate();
  listener_.reset();
}

}  // namespace recordel
