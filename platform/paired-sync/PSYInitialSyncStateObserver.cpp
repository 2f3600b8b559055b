#include "platform/paired-sync/PSYInitialSyncStateObserver.h"

#include "platform/paired-sync/PairedSync.h"

namespace platform::pairedsync {

PSYInitialSyncStateObserver::PSYInitialSyncStateObserver(Private,
                                                         std::weak_ptr<PSYInitialSyncStateObserverDelegate> delegate)
    : delegate_(std::move(delegate)), queue_(dispatch::Queue::serial("com.orvek.pairedsync.initialsyncstateobserver")) {}

std::shared_ptr<PSYInitialSyncStateObserver> PSYInitialSyncStateObserver::create(
    std::weak_ptr<PSYInitialSyncStateObserverDelegate> delegate, std::string serviceName) {
  auto observer = std::make_shared<PSYInitialSyncStateObserver>(Private{}, std::move(delegate));
  observer->connect(serviceName.empty() ? std::string(PSYInitialSyncStateMachServiceName) : serviceName);
  return observer;
}

PSYInitialSyncStateObserver::~PSYInitialSyncStateObserver() {
  if (connection_) connection_->invalidate();
}

void PSYInitialSyncStateObserver::connect(const std::string& serviceName) {
  std::weak_ptr<PSYInitialSyncStateObserver> weak = weak_from_this();
  auto methods = std::make_shared<ipc::MethodTable>();
  methods->on("didUpdateSyncForPairingID", [weak](const Array& args, ipc::Reply) {
    auto self = weak.lock();
    const std::string* text = args.empty() ? nullptr : args[0].asString();
    auto pairingID = text ? Uuid::parse(*text) : std::nullopt;
    if (!self || !pairingID) return;
    self->tellDelegate([&](PSYInitialSyncStateObserverDelegate& d) {
      d.initialSyncStateObserverSyncDidComplete(*pairingID);
      d.initialSyncStateObserverInitialSyncDidComplete(*pairingID);
    });
  });
  connection_ = ipc::Connection::create(serviceName);
  connection_->setQueue(queue_);
  connection_->setExportedInterface(PSYSyncStateObserverHLNInterface());
  connection_->setExportedObject(methods);
  connection_->setRemoteObjectInterface(PSYSyncStateProviderHLNInterface());
  connection_->setInterruptionHandler([weak] {
    auto self = weak.lock();
    if (!self) return;
    // The coordinator restarted: its new process knows nothing of this client yet.
    self->needsRegistration_ = true;
    self->tellDelegate([](PSYInitialSyncStateObserverDelegate& d) { d.initialSyncStateObserverClientCanRetryFailedRequests(); });
  });
  connection_->resume();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self || !self->needsRegistration_) return;
    self->needsRegistration_ = false;
    self->connection_->remoteObjectProxyWithErrorHandler([](const Error&) {}).send("registerSyncStateObserverIfNeeded", {});
  });
}

void PSYInitialSyncStateObserver::tellDelegate(const std::function<void(PSYInitialSyncStateObserverDelegate&)>& call) {
  if (auto delegate = delegate_.lock()) call(*delegate);
}

void PSYInitialSyncStateObserver::request(const Uuid& pairingID, Completion completion) {
  auto self = shared_from_this();
  queue_->async([self, pairingID, completion = std::move(completion)] {
    if (self->needsRegistration_) {
      self->needsRegistration_ = false;
      self->connection_->remoteObjectProxyWithErrorHandler([](const Error&) {}).send("registerSyncStateObserverIfNeeded", {});
    }
    // Exactly one of the two handlers runs; the shared flag makes sure of it.
    auto answered = std::make_shared<bool>(false);
    auto finish = [answered, completion](bool completed, std::optional<Error> error) {
      if (*answered) return;
      *answered = true;
      if (completion) completion(completed, std::move(error));
    };
    const std::string key = pairingID.string();
    self->connection_
        ->remoteObjectProxyWithErrorHandler([finish](const Error& error) { finish(false, error); })
        .call("requestDeviceSyncStateEntriesForPairingIDs", {Value(Array{Value(key)})},
              [finish, key](const Array& values) {
                const Dictionary* entries = values.empty() ? nullptr : values[0].asDictionary();
                const Value* found = entries ? entries->find(key) : nullptr;
                auto entry = found ? PSYDeviceSyncStateEntry::fromValue(*found) : std::nullopt;
                if (!entry) {
                  finish(false, Error::withDescription(PSYErrorDomain, 4, "Unreadable sync state for " + key));
                  return;
                }
                finish(entry->hasCompletedSync(), std::nullopt);
              });
  });
}

void PSYInitialSyncStateObserver::requestSyncStateForPairingIdentifier(const Uuid& pairingID, Completion completion) {
  request(pairingID, std::move(completion));
}

// The coordinator keeps one completion per device: a migration session completes the same
// record, so the three questions share one answer.
void PSYInitialSyncStateObserver::requestInitialSyncStateForPairingIdentifier(const Uuid& pairingID,
                                                                              Completion completion) {
  request(pairingID, std::move(completion));
}

void PSYInitialSyncStateObserver::requestInitialNonMigrationSyncStateForPairingIdentifier(const Uuid& pairingID,
                                                                                          Completion completion) {
  request(pairingID, std::move(completion));
}

}  // namespace platform::pairedsync
