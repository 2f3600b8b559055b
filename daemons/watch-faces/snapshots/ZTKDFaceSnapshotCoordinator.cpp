/*
 * Joins the face snapshot service to the one snapshot controller. The coordinator listens for
 * connections and asks the controller for a full update when the day, locale, language or time
 * changes. Each accepted connection gets a client handler, which moves the peer's requests onto
 * its own serial queue before calling the controller and sends changed keys back to the peer.
 * clients_ holds the lasting strong reference to a handler, since the controller holds observers
 * weakly, and invalidation of the connection takes the handler out again. Calls go in a fixed
 * order: create, then runSnapshotServer, which opens the listener.
 */
#include "daemons/watch-faces/snapshots/ZTKDFaceSnapshotCoordinator.h"

#include <cstdio>

#include "daemons/watch-faces/support/ZTKDTransactions.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/DayChange.h"
#include "platform/ipc/Service.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {

namespace ipc = platform::ipc;
auto& coordinatorSnapshotLog() { return platform::watchface::ZTKLoggingObjectForDomain(4); }

}  // namespace

// A factory, because the callbacks below need a weak pointer to the coordinator, and none can be
// made until a shared pointer owns it. The full update for a dirty flag is asked here, before any
// peer can connect.
std::shared_ptr<ZTKDFaceSnapshotCoordinator> ZTKDFaceSnapshotCoordinator::create(
    std::shared_ptr<ZTKDFaceSnapshotController> controller) {
  auto coordinator = std::make_shared<ZTKDFaceSnapshotCoordinator>(Private{}, std::move(controller));
  const bool dirty = platform::UserDefaults::shared().getAppBooleanValue("ZTKFaceSnapshotsAreDirtyKey",
                                                                        platform::watchface::ZTKDaemonPreferencesDomain);
  if (dirty) {
    coordinatorSnapshotLog().log("Update all snapshots due to daemon exiting while snapshotting");
    coordinator->controller_->updateAllSnapshots();
  }
  // Faces show the date: a new day draws them all again.
  std::weak_ptr<ZTKDFaceSnapshotCoordinator> weak = coordinator;
  // The coordinator owns this subscription through dayChanges_, so its block holds the coordinator
  // weakly; a strong capture would be a cycle and the destructor would not run.
  coordinator->dayChanges_ = platform::dispatch::observeCalendarDayChanges(coordinator->queue_, [weak] {
    auto self = weak.lock();
    if (!self) return;
    coordinatorSnapshotLog().log("Update all snapshots due to calendar day changed notification");
    self->controller_->updateAllSnapshots();
  });
  // Faces write the time and date in the locale's own way.
  auto locale = platform::notify::registerDispatch(platform::bundle::kCurrentLocaleDidChangeNotification, coordinator->queue_,
                                                   [weak](platform::notify::Token) {
                                                     auto self = weak.lock();
                                                     if (!self) return;
                                                     coordinatorSnapshotLog().log("Update all snapshots due to current localed changed notification");
                                                     self->controller_->updateAllSnapshots();
                                                   });
  // A failed registration is logged and creation goes on: day changes are still heard, and
  // localeChanges_ stays kInvalidToken, which the destructor checks before it cancels.
  if (locale.ok()) {
    coordinator->localeChanges_ = locale.token;
  } else {
    coordinatorSnapshotLog().error("Could not hear of locale changes: %{public}s", platform::notify::statusCodeName(locale.status));
  }
  return coordinator;
}

// The token is a plain value that must be cancelled by hand. The launch event and day change
// subscriptions are owned through pointers and are released with the object.
ZTKDFaceSnapshotCoordinator::~ZTKDFaceSnapshotCoordinator() {
  if (localeChanges_ != platform::notify::kInvalidToken) (void)platform::notify::cancel(localeChanges_);
}

ZTKDFaceSnapshotCoordinator::ZTKDFaceSnapshotCoordinator(Private, std::shared_ptr<ZTKDFaceSnapshotController> controller)
    : controller_(std::move(controller)), queue_(platform::dispatch::Queue::serial("com.orvek.ztkd.snapshotcoordinator")) {}

// Runs with sync, so the listener is open when the call returns. A second call finds listener_ set
// and returns without subscribing or listening again.
void ZTKDFaceSnapshotCoordinator::runSnapshotServer() {
  auto self = shared_from_this();
  queue_->sync([&] {
    if (listener_) return;
    std::weak_ptr<ZTKDFaceSnapshotCoordinator> weak = self;
    auto events = platform::launch::subscribeToNotificationEvents(
        platform::dispatch::Queue::main(),
        [weak](const platform::launch::Event& event) {
          auto coordinator = weak.lock();
          if (!coordinator) return;
          if (event.name != "LanguageChange" && event.name != "LocaleChange" && event.name != "SignificantTimeChange") {
            return;
          }
          coordinatorSnapshotLog().log("Update all snapshots due to %{public}s", event.name.c_str());
          coordinator->controller_->updateAllSnapshots();
        },
        {"LanguageChange", "LocaleChange", "SignificantTimeChange"});
    // The subscription must be kept in events_ to stay in force. Failure to get it does not stop
    // the service from opening.
    if (events.ok()) events_ = std::move(events).value();
    else coordinatorSnapshotLog().error("Could not hear of language, locale and time changes: %@", events.error());

    // Queue and delegate are set before resume, so the first connection already finds both. The
    // delegate is called on queue_, which is why shouldAcceptNewConnection may touch clients_
    // directly.
    listener_ = ipc::Listener::create(platform::watchface::ZTKFaceSnapshotMachService);
    listener_->setQueue(queue_);
    listener_->setDelegate(self);
    listener_->resume();
  });
}

bool ZTKDFaceSnapshotCoordinator::shouldAcceptNewConnection(ipc::Listener&,
                                                            const std::shared_ptr<ipc::Connection>& connection) {
  // The check comes before a handler is made, so a refused peer leaves no observer on the
  // controller and no entry in clients_.
  if (!connection->hasEntitlement(platform::watchface::ZTKServiceClientEntitlement)) {
    coordinatorSnapshotLog().error("Refusing a face snapshot connection of pid %d (%{public}@): not entitled",
                        connection->processIdentifier(), connection->executablePath());
    return false;
  }
  auto handler = ZTKDFaceSnapshotClientHandler::create(connection, controller_);
  std::weak_ptr<ZTKDFaceSnapshotCoordinator> weak = shared_from_this();
  // A peer connected keeps the daemon from exiting when clean: it goes with the peer.
  auto connected = ZTKDPeerConnectedTransaction("com.orvek.ztkd.facesnapshotclient.connected");
  // The captured transaction lives as long as this function object, which the handler drops after
  // running it once. Erasing hops to the coordinator's queue because the handler calls from its
  // own queue, and clients_ belongs to this one.
  handler->setInvalidationHandler([weak, connected](const std::shared_ptr<ZTKDFaceSnapshotClientHandler>& gone) {
    if (auto self = weak.lock()) self->queue_->async([self, gone] { self->clients_.erase(gone); });
  });
  // Inserted before resume: from then on requests and invalidation can arrive, and the handler
  // must already be owned and listed for the erase to find it.
  clients_.insert(handler);
  connection->resume();
  return true;
}

ZTKDFaceSnapshotClientHandler::ZTKDFaceSnapshotClientHandler(Private) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(this));
  queue_ = platform::dispatch::Queue::serial(std::string("com.orvek.ztkd.facesnapshotclient.") + address);
}

// Wires the handler to its connection before the caller resumes it. The handler owns the
// connection, so the exported service and the invalidation block hold the handler weakly;
// otherwise the two would keep each other alive. Adding it as observer here means the peer hears
// of keys without asking.
std::shared_ptr<ZTKDFaceSnapshotClientHandler> ZTKDFaceSnapshotClientHandler::create(
    const std::shared_ptr<ipc::Connection>& connection, std::shared_ptr<ZTKDFaceSnapshotController> controller) {
  auto handler = std::make_shared<ZTKDFaceSnapshotClientHandler>(Private{});
  handler->connection_ = connection;
  handler->controller_ = controller;
  handler->peer_ = ipc::Client<Callbacks>::weak(connection);
  std::weak_ptr<ZTKDFaceSnapshotClientHandler> weak = handler;
  ipc::Service<Server>::exportOn(*connection, makeService(weak));
  controller->addObserver(handler);
  connection->setInvalidationHandler([weak] {
    if (auto self = weak.lock()) self->handleInvalidation();
  });
  return handler;
}

std::shared_ptr<ipc::Service<ZTKDFaceSnapshotClientHandler::Server>> ZTKDFaceSnapshotClientHandler::makeService(
    std::weak_ptr<ZTKDFaceSnapshotClientHandler> weak) {
  // Each request looks the handler up when it arrives, then runs on the handler's queue in order
  // of arrival. Once handleInvalidation has reset controller_, requests still waiting there do
  // nothing.
  auto with = [weak](std::function<void(ZTKDFaceSnapshotController&)> call) {
    auto self = weak.lock();
    if (!self) return;
    self->onQueue([self, call = std::move(call)] {
      if (self->controller_) call(*self->controller_);
    });
  };
  auto service = std::make_shared<ipc::Service<Server>>();
  // Nothing to do: create has already added the handler as an observer.
  service->on(Server::kRegisterForUpdates, [] {});
  service->on(Server::kUpdateAllSnapshots, [with] { with([](ZTKDFaceSnapshotController& c) { c.updateAllSnapshots(); }); });
  service->on(Server::kRequestSnapshotOfFace, [with](platform::Dictionary json) {
    // The face is decoded before anything is queued, so a dictionary that makes no face is logged
    // and does not reach the controller.
    auto face = platform::watchface::ZTKFace::faceWithJSONObjectRepresentation(platform::Value(json));
    if (!face.ok()) {
      coordinatorSnapshotLog().error("Ignoring a face a snapshot peer sent: %@", face.error());
      return;
    }
    with([face = std::move(face).value()](ZTKDFaceSnapshotController& c) { c.updateSnapshotForFace(face); });
  });
  service->on(Server::kPerformAfterCompletingCurrentlyPendingSnapshots,
              [with](ipc::RequestFor<Server::kPerformAfterCompletingCurrentlyPendingSnapshots> request) {
                // The request is moved into a shared pointer because std::function needs copyable
                // callables, and this one passes through two of them. The reply is sent when the
                // controller runs the block, after the snapshots queued before it.
                auto shared = std::make_shared<decltype(request)>(std::move(request));
                with([shared](ZTKDFaceSnapshotController& c) {
                  c.performAfterCompletingCurrentlyPendingSnapshots([shared] { shared->reply(); });
                });
              });
  return service;
}

void ZTKDFaceSnapshotClientHandler::setInvalidationHandler(
    std::function<void(const std::shared_ptr<ZTKDFaceSnapshotClientHandler>&)> handler) {
  queue_->sync([&] { invalidationHandler_ = std::move(handler); });
}

// Queued work is wrapped in a transaction, so it counts as busy from the moment it is queued until
// it has run.
void ZTKDFaceSnapshotClientHandler::onQueue(std::function<void()> block) {
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.facesnapshotclient.busy", std::move(block)));
}

void ZTKDFaceSnapshotClientHandler::faceSnapshotChangedForKey(const std::string& key) {
  // At once, from the controller's observer queue: a reply to a pending-snapshots request
  // sent from there afterwards then reaches the peer after the keys. The client holds the
  // connection weakly, so after invalidation nothing is sent.
  peer_.send(Callbacks::kFaceSnapshotChangedForKey, key);
}

// The strong self keeps the handler alive until its teardown has run, even when the coordinator
// drops its reference meanwhile. Running on the queue puts the teardown after requests already
// accepted.
void ZTKDFaceSnapshotClientHandler::handleInvalidation() {
  auto self = shared_from_this();
  queue_->async([self] {
    if (self->connection_) self->connection_->setExportedObject(nullptr);
    self->connection_.reset();
    // The observer is removed while controller_ is still set; the reset follows.
    if (self->controller_) self->controller_->removeObserver(self);
    self->controller_.reset();
    // Moved out first, so it runs at most once and its captures, the peer's transaction among
    // them, go when this block ends. The member is then cleared explicitly because a moved-from
    // std::function has no specified state.
    if (auto handler = std::move(self->invalidationHandler_)) {
      self->invalidationHandler_ = nullptr;
      handler(self);
    }
  });
}

}  // namespace hostrand
