/*
 * Answers clients' requests for the wrist app list from one application store, and hands that same
 * store to a sync controller driven by the paired-sync coordinator. Start-up registers with the
 * coordinator, opens the listener, then waits on a separate queue for the store's folder; the main
 * queue then migrates an older store, opens it and attaches the controller. Requests that arrive
 * before the store is known are parked and answered once it is, or refused if no watch is paired.
 * The daemon's mutex guards the store, the known flag, the parked answers and the worker counter.
 */
#include "daemons/app-registry/daemon/ZADDaemon.h"

#include <mutex>

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/registry-client/ZRVersions.h"

namespace appregistry {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
namespace ps = platform::pairedsync;
namespace ac = platform::appcatalog;

auto& workspaceLog() { return platform::log::Logger::get("com.orvek.veskappregistry", "workspace"); }

// The coordinator's session behind the controller's view of it.
class PairedSyncSession final : public ZADCoordinatorSession {
 public:
  explicit PairedSyncSession(std::shared_ptr<ps::PSYServiceSyncSession> session) : session_(std::move(session)) {
    // The version is read once, when the view is made, and stays 0 for a session without a paired
    // device.
    if (auto device = session_->pairedDevice()) version_ = platform::registry::ZRBrelixVersionForRemoteDevice(*device);
  }
  ps::SyncSessionType syncSessionType() const override { return session_->syncSessionType(); }
  std::uint32_t deviceVersion() const override { return version_; }
  void reportProgress(double fraction) override { session_->reportProgress(fraction); }
  void syncDidComplete() override { session_->syncDidComplete(); }
  void syncDidFailWithError(const platform::Error& error) override { session_->syncDidFailWithError(error); }
  bool isFinished() const override { return session_->isFinished(); }
  const std::shared_ptr<ps::PSYServiceSyncSession>& session() const { return session_; }

 private:
  std::shared_ptr<ps::PSYServiceSyncSession> session_;
  std::uint32_t version_ = 0;
};

// Passes the coordinator's callbacks to the sync controller and gives the controller its view of
// the running session. The mutex guards only the cached view; the controller is held weakly, so a
// callback that comes after it is gone does nothing.
class PairedSyncCoordinator final : public ZADCoordinator,
                                    public ps::PSYSyncCoordinatorDelegate,
                                    public std::enable_shared_from_this<PairedSyncCoordinator> {
 public:
  // Registers with the coordinator; a session it begins before attach() waits for it.
  void registerService() {
    coordinator_ = ps::PSYSyncCoordinator::syncCoordinatorWithServiceName(kAppRegistryCoordinatorService);
  }
  void attach(std::shared_ptr<ZADSyncController> controller) {
    // Set before the delegate, because a session already waiting may be delivered as soon as the
    // delegate is known, and its callback needs the controller.
    controller_ = controller;
    coordinator_->setDelegate(weak_from_this(), controller->queue());
  }
  std::shared_ptr<ZADCoordinatorSession> activeSyncSession() const override {
    auto active = coordinator_ ? coordinator_->activeSyncSession() : nullptr;
    if (!active) return nullptr;
    std::lock_guard lock(mutex_);
    // One view is kept per underlying session, so repeated calls return the same object; a new one
    // is made only when the coordinator's active session differs from the cached one.
    if (!current_ || current_->session() != active) current_ = std::make_shared<PairedSyncSession>(active);
    return current_;
  }
  bool limitsPush() const override {
    return coordinator_ && coordinator_->syncRestriction() == ps::PSYSyncRestriction::LimitPush;
  }
  void syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                       const std::shared_ptr<ps::PSYServiceSyncSession>& session) override {
    auto view = std::make_shared<PairedSyncSession>(session);
    {
      std::lock_guard lock(mutex_);
      // Cached before the controller is told, so that a call to activeSyncSession from within
      // beginSyncSession finds this very view while the session is active.
      current_ = view;
    }
    if (session->syncSessionType() == ps::SyncSessionType::Migration) {
      // A migration moves the device to another phone; its registry is not mirrored anew
      // here, and the coordinator hears so at once rather than by its time-out.
      session->syncDidComplete();
      return;
    }
    if (auto controller = controller_.lock()) controller->beginSyncSession(view);
  }
  void syncCoordinatorDidChangeSyncRestriction(const std::shared_ptr<ps::PSYSyncCoordinator>&) override {
    if (auto controller = controller_.lock()) controller->syncRestrictionChanged();
  }

 private:
  std::weak_ptr<ZADSyncController> controller_;
  std::shared_ptr<ps::PSYSyncCoordinator> coordinator_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<PairedSyncSession> current_;
};

}  // namespace

// Returns true only when the store was moved. False covers both an absent source and a failed
// move; only the failure is logged.
bool ZADLibraryPathMigrator::migrate() {
  if (!files::fileExists(sourceURL_)) return false;  // nothing to move
  std::error_code ec;
  // The error code is not examined: if the parent folder is still missing, the move below fails
  // and is logged there.
  fs::create_directories(destinationURL_.parent_path(), ec);
  platform::Status moved = files::moveItem(sourceURL_, destinationURL_);
  // An existing destination gives way to the source, but only while the source is still there, so
  // the destination is not deleted with nothing to replace it. The move is then tried once more.
  if (!moved.ok() && moved.error().code() == files::kErrorExists && files::fileExists(sourceURL_)) {
    if (platform::Status removed = files::removeItem(destinationURL_); !removed.ok()) {
      workspaceLog().error("Error removing item at %{public}@ trying to move item from %{public}@: %{public}@",
                           destinationURL_.string(), sourceURL_.string(), removed.error());
      return false;
    }
    moved = files::moveItem(sourceURL_, destinationURL_);
  }
  if (!moved.ok()) {
    workspaceLog().error("Error migrating from %{public}@ to %{public}@: %{public}@", sourceURL_.string(),
                         destinationURL_.string(), moved.error());
    return false;
  }
  workspaceLog().log("Migrated store from %{public}@ to %{public}@", sourceURL_.string(), destinationURL_.string());
  return true;
}

std::shared_ptr<ZARWorkspaceService> makeWorkspaceService(std::shared_ptr<ZADApplicationStore> store) {
  return makeWorkspaceService([store] { return store; });
}

std::shared_ptr<ZARWorkspaceService> makeWorkspaceService(
    std::function<std::shared_ptr<ZADApplicationStore>()> current) {
  // Wraps a getter that answers at once in the callback form, so all three overloads end in the
  // same handlers. The getter runs anew for each request, so a store that changes later is picked
  // up.
  return makeWorkspaceService(ZADWhenStoreKnown(
      [current](std::function<void(std::shared_ptr<ZADApplicationStore>)> answer) { answer(current()); }));
}

std::shared_ptr<ZARWorkspaceService> makeWorkspaceService(ZADWhenStoreKnown whenKnown) {
  using Interface = ac::ZARWorkspaceServiceInterface;
  auto service = std::make_shared<ZARWorkspaceService>();
  service->on(Interface::kGetWorkspaceInfo, [whenKnown](platform::ipc::RequestFor<Interface::kGetWorkspaceInfo> request) {
    // The request is captured by value because the answer may come long after this handler has
    // returned, when the pairing becomes known.
    whenKnown([request](std::shared_ptr<ZADApplicationStore> store) {
      if (!store) return request.refuse(kZADNoPairedDeviceReason);
      request.reply(store->snapshot(false).toDictionary());
    });
  });
  service->on(Interface::kGetWorkspaceInfoIncludingHiddenApps,
              [whenKnown](platform::ipc::RequestFor<Interface::kGetWorkspaceInfoIncludingHiddenApps> request, bool hidden) {
                whenKnown([request, hidden](std::shared_ptr<ZADApplicationStore> store) {
                  if (!store) return request.refuse(kZADNoPairedDeviceReason);
                  request.reply(store->snapshot(hidden).toDictionary());
                });
              });
  return service;
}

void ZADDaemon::start() {
  workspaceLog().info("Starting ZADDaemon");
  // Known to the coordinator before the pairing ends, so that its first sync includes us.
  auto coordinator = std::make_shared<PairedSyncCoordinator>();
  coordinator->registerService();
  coordinator_ = coordinator;
  // The closures below are kept by members of the daemon or by queues, so they hold it weakly; a
  // strong pointer in the service would form a cycle and keep the daemon alive.
  std::weak_ptr<ZADDaemon> weak = weak_from_this();
  workspaceService_ = makeWorkspaceService(
      ZADWhenStoreKnown([weak](std::function<void(std::shared_ptr<ZADApplicationStore>)> answer) {
        if (auto self = weak.lock()) return self->whenStoreKnown(std::move(answer));
        // With the daemon gone the answer is still given, as null, so the client gets a refusal
        // instead of waiting.
        answer(nullptr);
      }));

  // The workers must exist before the listener resumes, since accepting a connection takes a
  // remainder by their number.
  for (std::size_t i = 0; i < kZADWorkspaceWorkers; ++i) {
    workspaceWorkers_.push_back(platform::dispatch::Queue::serial("com.orvek.veskappregistry.workspace." + std::to_string(i)));
  }
  workspaceListener_ = platform::ipc::Listener::create(ac::kZARWorkspaceServiceName);
  workspaceListener_->setDelegate(weak);
  workspaceListener_->resume();

  // The store lives in the pairing's folder, which may not exist yet: the wait for it
  // holds a queue of its own, never the listener's or the main one.
  pairingQueue_ = platform::dispatch::Queue::serial("com.orvek.veskappregistry.pairing");
  pairingQueue_->async([weak, wait = environment_.waitForStoreFolder] {
    // The registry's first word that no watch is paired answers the clients waiting; a
    // registry that cannot answer yet leaves them waiting.
    const fs::path destination = wait([weak] {
      if (auto self = weak.lock()) self->storeIsKnown(nullptr);
    });
    platform::dispatch::Queue::main()->async([weak, destination] {
      if (auto self = weak.lock()) self->openStore(destination);
    });
  });
}

// Runs the answer at once on the caller's thread if the store is known, or later on the thread
// that calls storeIsKnown. It is called outside the lock, so an answer may call back into the
// daemon.
void ZADDaemon::whenStoreKnown(std::function<void(std::shared_ptr<ZADApplicationStore>)> answer) {
  std::shared_ptr<ZADApplicationStore> store;
  {
    std::lock_guard lock(mutex_);
    if (!storeKnown_) {
      waitingForStore_.push_back(std::move(answer));
      return;
    }
    store = applicationStore_;
  }
  answer(std::move(store));
}

// May run twice: null first marks the state as known and refuses those waiting, and a later store
// replaces the null for new requests. In the other order, the late null returns early and changes
// nothing.
void ZADDaemon::storeIsKnown(std::shared_ptr<ZADApplicationStore> store) {
  std::vector<std::function<void(std::shared_ptr<ZADApplicationStore>)>> waiting;
  {
    std::lock_guard lock(mutex_);
    // A store opened meanwhile is not taken back by the earlier reading.
    if (!store && applicationStore_) return;
    if (!store && !storeKnown_) workspaceLog().info("No watch is paired: the workspace has nothing to serve until one is");
    if (store) applicationStore_ = store;
    storeKnown_ = true;
    // Swapped out in the same locked step that sets the flag, so each parked answer runs once and
    // none can be added to the list afterwards.
    waiting.swap(waitingForStore_);
  }
  if (!waiting.empty()) workspaceLog().info("Answering %zu workspace requests that waited for the registry", waiting.size());
  for (auto& answer : waiting) answer(store);
}

void ZADDaemon::openStore(const fs::path& destination) {
  workspaceLog().info("The pairing's store folder is %{public}@", destination.string());
  // The migration comes before the store is opened, so that the store finds the moved data at its
  // destination.
  ZADLibraryPathMigrator(environment_.legacyStoreFolder, destination).migrate();
  auto store = ZADApplicationStore::initWithURL(destination);
  storeIsKnown(store);

  workspaceLog().debug("Starting sync controller");
  // The cast holds because start() puts nothing but a PairedSyncCoordinator into this member.
  auto coordinator = std::static_pointer_cast<PairedSyncCoordinator>(coordinator_);
  ZADSyncController::Environment environment;
  environment.store = store;
  environment.coordinator = coordinator;
  syncController_ = ZADSyncController::create(std::move(environment));
  coordinator->attach(syncController_);
}

bool ZADDaemon::shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                          const std::shared_ptr<platform::ipc::Connection>& connection) {
  if (&listener != workspaceListener_.get()) return false;
  // The list of a user's wrist apps is theirs: only the companion app and the panes that
  // show it are answered.
  if (!connection->hasEntitlement(ac::kZARWorkspaceEntitlement)) {
    workspaceLog().error("Refusing a workspace connection of pid %d (%{public}@): not entitled",
                         connection->processIdentifier(), connection->executablePath());
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    // Connections are dealt out in turn: with three workers, the first four get queues 0, 1, 2 and
    // 0. Connections on one serial queue share its order, while others can be served in parallel.
    connection->setQueue(workspaceWorkers_[nextWorker_++ % workspaceWorkers_.size()]);
  }
  // The queue and the exported service are set before resume, so the first message already finds
  // its handler. All connections share the one service object.
  ZARWorkspaceService::exportOn(*connection, workspaceService_);
  connection->resume();
  return true;
}

}  // namespace appregistry
