/*
 * Connects to the coordinator's sync-state service, asks it about single pairing IDs and passes
 * its completion notices on to a delegate. create() builds the observer and opens the connection;
 * from then on the connection's callbacks, the registration flag and the sending of requests all
 * run on one serial queue, which takes the place of a lock. The public questions go through
 * request(), which registers first if the coordinator does not know this client. Callbacks on the
 * connection hold the observer weakly, so an open connection does not keep it alive.
 */
#include "platform/paired-sync/PSYInitialSyncStateObserver.h"

#include "platform/paired-sync/PairedSync.h"

namespace platform::pairedsync {

PSYInitialSyncStateObserver::PSYInitialSyncStateObserver(Private,
                                                         std::weak_ptr<PSYInitialSyncStateObserverDelegate> delegate)
    : delegate_(std::move(delegate)), queue_(dispatch::Queue::serial("com.orvek.pairedsync.initialsyncstateobserver")) {}

std::shared_ptr<PSYInitialSyncStateObserver> PSYInitialSyncStateObserver::create(
    std::weak_ptr<PSYInitialSyncStateObserverDelegate> delegate, std::string serviceName) {
  // connect() needs weak_from_this(), which works only once a shared_ptr owns the object, so it
  // cannot be called from the constructor.
  auto observer = std::make_shared<PSYInitialSyncStateObserver>(Private{}, std::move(delegate));
  observer->connect(serviceName.empty() ? std::string(PSYInitialSyncStateMachServiceName) : serviceName);
  return observer;
}

PSYInitialSyncStateObserver::~PSYInitialSyncStateObserver() {
  if (connection_) connection_->invalidate();
}

std::shared_ptr<ipc::Service<PSYSyncStateObserverHLN>> PSYInitialSyncStateObserver::makeCallbacks(
    std::weak_ptr<PSYInitialSyncStateObserver> observer) {
  auto callbacks = std::make_shared<ipc::Service<PSYSyncStateObserverHLN>>();
  callbacks->on(PSYSyncStateObserverHLN::kDidUpdateSyncForPairingID, [observer](std::string text) {
    auto self = observer.lock();
    auto pairingID = Uuid::parse(text);
    // A notice whose text is no UUID, or that arrives after the observer has gone, is dropped
    // without an answer.
    if (!self || !pairingID) return;
    self->tellDelegate([&](PSYInitialSyncStateObserverDelegate& d) {
      d.initialSyncStateObserverSyncDidComplete(*pairingID);
      d.initialSyncStateObserverInitialSyncDidComplete(*pairingID);
    });
  });
  return callbacks;
}

void PSYInitialSyncStateObserver::connect(const std::string& serviceName) {
  std::weak_ptr<PSYInitialSyncStateObserver> weak = weak_from_this();
  connection_ = ipc::Connection::create(serviceName);
  // The queue, the exported callbacks and the interruption handler are all in place before
  // resume(), so no message can arrive ahead of them.
  connection_->setQueue(queue_);
  ipc::Service<PSYSyncStateObserverHLN>::exportOn(*connection_, makeCallbacks(weak));
  provider_ = ipc::Client<PSYSyncStateProviderHLN>(connection_);
  connection_->setInterruptionHandler([weak] {
    auto self = weak.lock();
    if (!self) return;
    // The coordinator restarted: its new process knows nothing of this client yet.
    self->needsRegistration_ = true;
    self->tellDelegate([](PSYInitialSyncStateObserverDelegate& d) { d.initialSyncStateObserverClientCanRetryFailedRequests(); });
  });
  connection_->resume();
  // Goes through the queue because needsRegistration_ is touched only there. This block is queued
  // before create() returns the observer, so it comes ahead of any caller's request.
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self || !self->needsRegistration_) return;
    self->needsRegistration_ = false;
    self->provider_.send(PSYSyncStateProviderHLN::kRegisterSyncStateObserverIfNeeded);
  });
}

void PSYInitialSyncStateObserver::tellDelegate(const std::function<void(PSYInitialSyncStateObserverDelegate&)>& call) {
  // Locking keeps the delegate alive for the length of the call; if it has already gone, the call
  // is skipped.
  if (auto delegate = delegate_.lock()) call(*delegate);
}

void PSYInitialSyncStateObserver::request(const Uuid& pairingID, Completion completion) {
  auto self = shared_from_this();
  // Holding self keeps the observer alive until the question has been sent. The reply handler
  // below holds only the completion and the key.
  queue_->async([self, pairingID, completion = std::move(completion)] {
    // True again after an interruption. For example, a first request sends just its question; the
    // coordinator restarts; the next request sends the registration and then its question, and the
    // one after that only its question.
    if (self->needsRegistration_) {
      self->needsRegistration_ = false;
      self->provider_.send(PSYSyncStateProviderHLN::kRegisterSyncStateObserverIfNeeded);
    }
    const std::string key = pairingID.string();
    self->provider_.call(PSYSyncStateProviderHLN::kRequestDeviceSyncStateEntriesForPairingIDs,
                         std::vector<std::string>{key}, [completion, key](Result<Dictionary> entries) {
                           if (!completion) return;
                           if (!entries) return completion(false, entries.error());
                           // The answer is a dictionary keyed by pairing ID. A missing key and an
                           // entry that cannot be parsed end in the same error, so a caller never
                           // takes either for "not completed".
                           const Value* found = entries->find(key);
                           auto entry = found ? PSYDeviceSyncStateEntry::fromValue(*found) : std::nullopt;
                           if (!entry) {
                             return completion(false, Error::withDescription(PSYErrorDomain, 4,
                                                                             "Unreadable sync state for " + key));
                           }
                           completion(entry->hasCompletedSync(), std::nullopt);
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
