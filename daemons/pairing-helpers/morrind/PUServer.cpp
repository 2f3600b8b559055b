/*
 * Carries requests from local clients to a single PUPeer and brings the outcomes back, as
 * broadcasts to the connected clients or as a reply to one caller. Work for the peer is mostly
 * queued on the peer's own queue, where key-bag changes are handled too. The client map and its id
 * counter are shared between threads and guarded by mutex_, which is released before messages are
 * sent or connections invalidated. Flags in the defaults domain hold what has to wait for the next
 * unlock.
 */
#include "daemons/pairing-helpers/morrind/PUServer.h"

#include "daemons/pairing-helpers/morrind/PUDaemonLog.h"
#include "daemons/pairing-helpers/morrind/state/PUPasscodeState.h"
#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/device/UnlockManager.h"

namespace morrind {

namespace ipc = platform::ipc;
using S = pu::PUUnlockServer;
using C = pu::PUUnlockClient;

// Construction takes two steps because weak_from_this() gives nothing inside the constructor.
// start() hands weak pointers to the peer, the service and the listener, so it may run only once
// the shared_ptr exists.
std::shared_ptr<PUServer> PUServer::create(Environment environment) {
  auto server = std::make_shared<PUServer>(Private{});
  server->start(std::move(environment));
  return server;
}

PUServer::PUServer(Private) {}

// By now the weak pointers to this object have expired, so the invalidation handlers triggered
// below only write their log line and do not reach removeConnection().
PUServer::~PUServer() {
  if (keybagToken_ != platform::notify::kInvalidToken) platform::notify::cancel(keybagToken_);
  if (listener_) listener_->invalidate();
  std::vector<std::shared_ptr<ipc::Connection>> snapshot;
  {
    // The connections are gathered under the lock and invalidated after it is released, so no
    // handler runs while mutex_ is held. Connections that are already gone are skipped.
    std::lock_guard lock(mutex_);
    for (const auto& [id, client] : clients_) {
      if (auto connection = client.connection.lock()) snapshot.push_back(connection);
    }
  }
  for (const auto& connection : snapshot) connection->invalidate();
}

// The order matters. The peer comes first, since requests and key-bag events use it and its queue.
// The service and the delegate have to be in place before resume(), because a connection accepted
// from then on is given service_.
void PUServer::start(Environment environment) {
  peer_ = PUPeer::create(weak_from_this(), std::move(environment.activePairedDevice));
  service_ = makeService(weak_from_this());
  listener_ = ipc::Listener::create(pu::kPUServiceName);
  listener_->setDelegate(weak_from_this());
  listener_->resume();
  std::weak_ptr<PUServer> weak = weak_from_this();
  auto registration = platform::notify::registerDispatch(platform::keybag::kLockStatusNotification, peer_->queue(),
                                                         [weak](platform::notify::Token) {
                                                           // The callback holds the server weakly, so the
                                                           // registration does not keep it alive, and an event
                                                           // that arrives after its end does nothing.
                                                           if (auto self = weak.lock()) self->handleKeybagStateChanged();
                                                         });
  // If registration fails, the token stays kInvalidToken, which the destructor checks before
  // cancelling. Clients are still served, but key-bag changes then go unnoticed.
  if (registration.ok()) keybagToken_ = registration.token;
}

bool PUServer::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  auto& log = PUDaemonLog();
  log.log("Server got new connection");
  // Checked before anything is recorded: a refused connection gets no id, no entry in clients_ and
  // no exported service.
  if (!connection->hasEntitlement(pu::kPUClientEntitlement)) {
    log.error("No entitlement %{public}@ for PID %d", std::string(pu::kPUClientEntitlement),
              static_cast<int>(connection->processIdentifier()));
    return false;
  }
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    // The id, not the pid, identifies a connection, since one process may hold several connections
    // with the same pid. Ids count up from 1 and are not reused when a client leaves.
    id = nextID_++;
    // The map does not own the connection. The weak_ptr lets the destructor find those still
    // alive.
    clients_[id] = ConnectedClient{ClientProxy::weak(connection), connection};
  }
  UnlockService::exportOn(*connection, service_);
  std::weak_ptr<PUServer> weak = weak_from_this();
  const pid_t pid = connection->processIdentifier();
  connection->setInvalidationHandler([weak, id, pid] {
    if (auto self = weak.lock()) self->removeConnection(id, pid);
    PUDaemonLog().log("Server connection invalidated!");
  });
  // Comes after the map entry, the exported service and the invalidation handler. The client's
  // first request thus finds a service, its result can already be broadcast to this client, and a
  // drop right away still removes the entry.
  connection->resume();
  std::size_t count;
  {
    std::lock_guard lock(mutex_);
    count = clients_.size();
  }
  log.log("received connection %{public}@", std::to_string(pid));
  log.log("_connections (%{public}@) = %{public}@", std::to_string(count), "clients");
  return true;
}

void PUServer::removeConnection(std::uint64_t id, pid_t pid) {
  std::lock_guard lock(mutex_);
  // erase() returns 0 for an id that is already gone, so a second call for the same connection
  // changes and logs nothing.
  if (clients_.erase(id)) PUDaemonLog().log("Server lost connection %{public}@ to PID %d", std::to_string(id), static_cast<int>(pid));
}

// Takes a weak pointer because the server owns the service through service_; a strong one held by
// the handlers would form a cycle, and neither would be freed.
std::shared_ptr<PUServer::UnlockService> PUServer::makeService(std::weak_ptr<PUServer> weak) {
  auto service = std::make_shared<UnlockService>();
  // Each request goes on the peer's queue, where everything of the peer runs.
  auto onPeer = [weak](auto body) {
    if (auto self = weak.lock()) {
      // The queued block holds the server strongly, so the reference given to body stays valid
      // while body runs. If the server was gone before this point, the request is dropped.
      self->peer_->queue()->async([self, body] { body(*self); });
    }
  };
  service->on(S::kCheckIn, [] { PUDaemonLog().log("Client connection checked in"); });
  // No completion is passed here. The clients hear the result through peerDidPairForUnlock(),
  // which broadcasts kDidPairForUnlock.
  service->on(S::kPairForUnlock, [onPeer](std::string passcode) {
    onPeer([passcode](PUServer& self) { self.peer_->pairForUnlockWithPasscode(passcode, nullptr); });
  });
  service->on(S::kUnpairForUnlock, [onPeer] {
    onPeer([](PUServer& self) {
      self.peer_->unpairForUnlockWithCompletionHandler([&self](bool success, const ErrorOrNone& error) {
        self.broadcast(C::kDidUnpairForUnlock, success && !error, error);
      });
    });
  });
  service->on(S::kEnableOnlyRemoteUnlock, [onPeer](std::string passcode) {
    onPeer([passcode](PUServer& self) {
      // The answer may come long after this block has ended and let go of the server, so the
      // completion keeps only a weak pointer and drops the result if the server is gone.
      std::weak_ptr<PUServer> server = self.weak_from_this();
      // Clients are told of success only when the flag is true and there is no error. A result of
      // true together with an error goes out as false, with that error.
      self.peer_->enableOnlyRemoteUnlockWithPasscode(passcode, [server](bool success, const ErrorOrNone& error) {
        if (auto s = server.lock()) s->broadcast(C::kDidEnableOnlyRemoteUnlock, success && !error, error);
      });
    });
  });
  service->on(S::kDisableOnlyRemoteUnlock, [onPeer] {
    onPeer([](PUServer& self) {
      std::weak_ptr<PUServer> server = self.weak_from_this();
      self.peer_->disableOnlyRemoteUnlockWithCompletionHandler([server](bool success, const ErrorOrNone& error) {
        if (auto s = server.lock()) s->broadcast(C::kDidDisableOnlyRemoteUnlock, success && !error, error);
      });
    });
  });
  service->on(S::kRequestRemoteAction, [onPeer](std::int64_t action, std::int64_t passcodeType) {
    onPeer([action, passcodeType](PUServer& self) {
      std::weak_ptr<PUServer> server = self.weak_from_this();
      self.peer_->requestRemoteDeviceRemoteAction(
          action, passcodeType, [server](const pu::StateOrNone& state, const ErrorOrNone& error) {
            // This completion has no success flag, so the absence of an error stands for success.
            if (auto s = server.lock()) s->broadcast(C::kRemoteDeviceDidCompleteRemoteAction, !error, state, error);
          });
    });
  });
  service->on(S::kRequestUnlockNotification, [] {});
  service->on(S::kRequestRemoveLockout, [onPeer] {
    onPeer([](PUServer& self) {
      std::weak_ptr<PUServer> server = self.weak_from_this();
      self.peer_->requestRemoteDeviceRemoveLockout([server](bool success, const ErrorOrNone& error) {
        if (auto s = server.lock()) s->broadcast(C::kRemoteDeviceDidRemoveLockout, success && !error, error);
      });
    });
  });
  // No passcode-screen service registers with this daemon, so there is no pending action
  // for a client to complete.
  service->on(S::kDidCompleteRemoteAction, [](bool, ErrorOrNone) {});
  // The state query changes nothing, so it is sent from the bus's queue rather than after
  // whatever waits on the peer's; the answer comes on the peer's queue as any other.
  service->on(S::kQueryRemoteDeviceState, [weak](ipc::RequestFor<S::kQueryRemoteDeviceState> request) {
    auto self = weak.lock();
    if (!self) return;
    self->peer_->queryRemoteDeviceState(
        [request](const pu::StateOrNone& state, const ErrorOrNone& error) { request.reply(state, error); });
  });
  // The request object travels with the work and is answered when the peer is done, so the result
  // goes to this caller alone and is not broadcast.
  service->on(S::kSetWristDetectionDisabled, [onPeer](ipc::RequestFor<S::kSetWristDetectionDisabled> request,
                                                      bool disabled) {
    onPeer([request, disabled](PUServer& self) {
      self.peer_->requestDeviceSetWristDetectionDisabled(disabled,
                                                         [request](const ErrorOrNone& error) { request.reply(error); });
    });
  });
  return service;
}

bool PUServer::kivraWantsNotificationOnNextUnlock() const {
  return platform::UserDefaults::shared().getAppBooleanValue(kPUShouldNotifyNextUnlockKey, kPUDefaultsDomain);
}

// The flag is kept in the defaults rather than in a member, and synchronized at once, so that it
// is not lost if the daemon ends before the next unlock.
void PUServer::setKivraWantsNotificationOnNextUnlock(bool flag) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.setAppValue(kPUShouldNotifyNextUnlockKey, platform::Value(flag), kPUDefaultsDomain);
  (void)defaults.synchronize(kPUDefaultsDomain);
}

// The notification only says that something changed, so the state is read afresh, once, and that
// one value decides all the steps. In the state NoPasscode the method goes through all of them in
// turn: the notice to the watch, the deferred disable, the passcode removal and the reconciling.
void PUServer::handleKeybagStateChanged() {
  auto& log = PUDaemonLog();
  const auto state = platform::keybag::state().lockState;
  // Returning here leaves both stored flags untouched, so they wait for the first event that finds
  // the key bag in another state.
  if (state == platform::keybag::LockState::Locked) return;
  if (kivraWantsNotificationOnNextUnlock()) {
    log.log("Notifying watch of unlock");
    peer_->notifyThisDeviceDidUnlock();
    // Clearing the flag makes the notice a single one: later unlocks send nothing until the peer
    // asks again through peerWantsNotificationOfNextUnlock().
    setKivraWantsNotificationOnNextUnlock(false);
  } else {
    log.log("Watch hasn\u2019t asked for a notification of unlock; not bothering");
  }
  auto& defaults = platform::UserDefaults::shared();
  // The flag is cleared before the deferred work starts. If that work stores the flag again, the
  // new value survives and is acted on at a later event.
  if (defaults.getAppBooleanValue(kPUShouldDisableOnlyRemoteUnlockKey, kPUDefaultsDomain)) {
    (void)defaults.setAppValue(kPUShouldDisableOnlyRemoteUnlockKey, platform::Value(), kPUDefaultsDomain);
    (void)defaults.synchronize(kPUDefaultsDomain);
    peer_->runDeferredDisableOnlyRemoteUnlock();
  }
  if (state == platform::keybag::LockState::NoPasscode) handlePasscodeRemoval();
  // Also after a passcode removal: a stored only-remote-unlock passcode no longer in force
  // is dropped, and the phone stops reporting unlock-only.
  peer_->reconcileOnlyRemoteUnlock();
}

// Without the unlock-only flag, unlocking with the device is disabled here at once. With it, this
// method changes nothing on the phone: it only asks the remote device to leave the mode and
// returns without waiting.
void PUServer::handlePasscodeRemoval() {
  if (!platform::UserDefaults::shared().getAppBooleanValue(kPUIsUnlockOnlyKey, kPUDefaultsDomain)) {
    platform::device::UnlockManager::sharedInstance().disableUnlockWithDevice();
    return;
  }
  PUDaemonLog().log("Not unpairing now; will do so when watch next connects");
  peer_->requestRemoteDeviceDisableOnlyRemoteUnlock();
}

void PUServer::peerDidPairForUnlock(bool success, const ErrorOrNone& error) {
  broadcast(C::kDidPairForUnlock, success, error);
}

void PUServer::peerRemoteDeviceDidUnlock() { broadcast(C::kRemoteDeviceDidUnlock); }

void PUServer::peerDidNotifyRemoteState(const pu::StateOrNone& state, const ErrorOrNone& error) {
  broadcast(C::kDidGetRemoteDeviceState, state, error);
}

// The action is logged and the other details are ignored. The completion is optional; when there
// is one, it gets no state and an error, on the caller's thread and before this method returns.
void PUServer::peerRemoteDeviceRequestsRemoteAction(std::int64_t action, std::int64_t, const std::optional<std::string>&,
                                                    ActionCompletion completion) {
  PUDaemonLog().log("Remote device requested passcode action %li", static_cast<long>(action));
  // No passcode-screen service registers with this daemon: the peer hears so at once
  // instead of waiting for an answer that never comes.
  if (completion) {
    completion(std::nullopt, platform::Error::withDescription(pu::kPUErrorDomain, pu::kPUErrorFailed,
                                                              "No passcode screen is available"));
  }
}

// Only stores the wish. If the phone is already unlocked, nothing is sent until the next key-bag
// event.
void PUServer::peerWantsNotificationOfNextUnlock(bool flag) { setKivraWantsNotificationOnNextUnlock(flag); }

}  // namespace morrind
