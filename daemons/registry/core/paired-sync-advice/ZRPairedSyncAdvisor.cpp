#include "daemons/registry/core/paired-sync-advice/ZRPairedSyncAdvisor.h"

#include "daemons/registry/foundation/preferences/ZRPreferences.h"
#include "daemons/registry/foundation/queues/ZRQueue.h"
#include "daemons/registry/foundation/transactions/ZROSTransaction.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace notify = platform::notify;
using platform::Uuid;
using platform::registry::ZRDaemonLog;
using platform::registry::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification;

namespace {

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

constexpr int kSyncStateKey = 0;
constexpr int kInitialSyncStateKey = 1;
constexpr int kNonMigrationSyncStateKey = 2;

bool readBlockSyncTestMode() {
  auto preferences = ZRPreferences::initWithDomain(kZRBlockSyncTestModeDomain);
  platform::Value value = preferences->objectForKeyedSubscript(kZRBlockSyncTestModeKey);
  if (value.isNull()) return false;
  // A boolean is a number in property lists.
  bool flag = (value.isNumber() || value.isBool()) && value.asBool().value_or(false);
  ZRDaemonLog().log("Blocking PairedSync start? Test mode default set to %d (%{public}@) == %@", flag ? 1 : 0,
                    value.isBool() ? "boolean" : value.isNumber() ? "number" : (value.isString() ? "string" : "other"), yesNo(flag));
  return flag;
}

}  // namespace

std::shared_ptr<ZRPairedSyncAdvisor> ZRPairedSyncAdvisor::sharedInstance() {
  static const auto* advisor = new std::shared_ptr<ZRPairedSyncAdvisor>(create({
      [](std::weak_ptr<platform::pairedsync::PSYInitialSyncStateObserverDelegate> delegate)
          -> std::shared_ptr<platform::pairedsync::PSYInitialSyncStateQueries> {
        return platform::pairedsync::PSYInitialSyncStateObserver::create(std::move(delegate));
      },
      // Held while a device waits for its sync: a state, not work a SIGTERM must wait for.
      [](const std::string& name) -> std::shared_ptr<void> { return ZROSTransaction::keepAliveTransactionWithName(name); },
      readBlockSyncTestMode(),
      ZRQueue::registryDaemonQueue()->queue(),
  }));
  return *advisor;
}

ZRPairedSyncAdvisor::ZRPairedSyncAdvisor(Private, Environment environment)
    : env_(std::move(environment)), queue_(platform::dispatch::Queue::serial("com.orvek.veskregistry.pairedsyncadvisor")) {}

std::shared_ptr<ZRPairedSyncAdvisor> ZRPairedSyncAdvisor::create(Environment environment) {
  auto advisor = std::make_shared<ZRPairedSyncAdvisor>(Private{}, std::move(environment));
  advisor->center_ = notify::currentCenter();
  auto registration = advisor->center_->registerCheck(ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  if (registration.ok()) {
    advisor->syncAdviceNotifyToken_ = registration.token;
  } else {
    ZRDaemonLog().error("PairedSyncAdvisor: Failed to get notify token for %@",
                        ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  }
  // Readers see "not advised" after every start, whatever an earlier process left.
  advisor->updateNotifyToken(0, false);
  if (advisor->env_.makeQueries) advisor->queries_ = advisor->env_.makeQueries(advisor->weak_from_this());
  advisor->queue_->async([weak = advisor->weak_from_this()] {
    if (auto self = weak.lock()) self->set_isSyncStatusKnown(false);
  });
  return advisor;
}

ZRPairedSyncAdvisor::~ZRPairedSyncAdvisor() {
  if (center_ && syncAdviceNotifyToken_ != notify::kInvalidToken) center_->cancel(syncAdviceNotifyToken_);
}

void ZRPairedSyncAdvisor::onQueue(const std::function<void()>& work) const {
  if (queue_->isCurrent()) {
    work();
  } else {
    queue_->sync(work);
  }
}

// ---- inputs ----------------------------------------------------------------------------

void ZRPairedSyncAdvisor::setActiveDeviceID(const std::optional<Uuid>& pairingID) {
  queue_->sync([&] {
    ZRDaemonLog().log("PairedSyncAdvisor: activeDeviceID=%{public}@", pairingID ? pairingID->string() : "(null)");
    if (!pairingID) {
      if (!activeDeviceID_) return;
      activeDeviceID_.reset();
      // Withdraws the advice and tells the observers that nothing needs a sync.
      set_isSyncCompleteForActiveDevice(true);
      _createOrDeleteSyncAdvisorKeepAliveFile();
      return;
    }
    if (pairingID == activeDeviceID_ && isSyncStatusKnown_) return;
    activeDeviceID_ = pairingID;
    set_isSyncStatusKnown(false);
    _createOrDeleteSyncAdvisorKeepAliveFile();
    _querySyncStateForActiveDevice();
  });
}

std::optional<Uuid> ZRPairedSyncAdvisor::activeDeviceID() const {
  std::optional<Uuid> answer;
  queue_->sync([&] { answer = activeDeviceID_; });
  return answer;
}

void ZRPairedSyncAdvisor::setCompatibilityState(std::uint16_t state) {
  queue_->sync([&] {
    if (state == compatibilityState_) return;
    ZRDaemonLog().log("PairedSyncAdvisor: compatibilityState=%ld", static_cast<long>(state));
    compatibilityState_ = state;
    _adviseSyncIfNeeded();
  });
}

std::uint16_t ZRPairedSyncAdvisor::compatibilityState() const {
  std::uint16_t answer = 0;
  queue_->sync([&] { answer = compatibilityState_; });
  return answer;
}

void ZRPairedSyncAdvisor::setIsConnected(bool connected) {
  queue_->sync([&] {
    ZRDaemonLog().log("PairedSyncAdvisor: isConnected=%{public}@", yesNo(connected));
    isConnected_ = connected;
    _adviseSyncIfNeeded();
  });
}

bool ZRPairedSyncAdvisor::isConnected() const {
  bool answer = false;
  queue_->sync([&] { answer = isConnected_; });
  return answer;
}

void ZRPairedSyncAdvisor::setIsFirstUnlockComplete(bool complete) {
  queue_->sync([&] {
    ZRDaemonLog().log("PairedSyncAdvisor: isFirstUnlockComplete=%{public}@", yesNo(complete));
    isFirstUnlockComplete_ = complete;
    _adviseSyncIfNeeded();
  });
}

bool ZRPairedSyncAdvisor::isFirstUnlockComplete() const {
  bool answer = false;
  queue_->sync([&] { answer = isFirstUnlockComplete_; });
  return answer;
}

void ZRPairedSyncAdvisor::refreshPairedSyncStatus() {
  queue_->sync([&] {
    if (!isSyncStatusKnown_) _querySyncStateForActiveDevice();
  });
}

void ZRPairedSyncAdvisor::forceRefreshPairedSyncStatus() {
  queue_->sync([&] { _querySyncStateForActiveDevice(); });
}

std::optional<bool> ZRPairedSyncAdvisor::isInitialSyncNeeded() const {
  std::optional<bool> answer;
  queue_->sync([&] {
    if (!activeDeviceID_) answer = false;
    else if (isSyncStatusKnown_) answer = !isInitialSyncCompleteForActiveDevice_;
  });
  return answer;
}

std::optional<bool> ZRPairedSyncAdvisor::isInitialNonMigrationSyncNeeded() const {
  std::optional<bool> answer;
  queue_->sync([&] {
    if (!activeDeviceID_) answer = false;
    else if (isSyncStatusKnown_) answer = !isInitialNonMigrationSyncCompleteForActiveDevice_;
  });
  return answer;
}

void ZRPairedSyncAdvisor::adviseSyncIfNeeded() {
  // On the queue, so a re-publication cannot overtake a change of the advice made there.
  onQueue([&] { _advisePairedSyncToSync(shouldAdviseSync_); });
}

bool ZRPairedSyncAdvisor::shouldAdviseSync() const {
  bool answer = false;
  onQueue([&] { answer = shouldAdviseSync_; });
  return answer;
}

// ---- decision and publication ----------------------------------------------------------

void ZRPairedSyncAdvisor::_adviseSyncIfNeeded() {
  queue_->assertCurrent();
  ZRDaemonLog().log("ZRPairedSyncAdvisor: _adviseSyncIfNeeded");
  if (!isSyncStatusKnown_) {
    set_shouldAdviseSync(false);
    _querySyncStateForActiveDevice();
    return;
  }
  bool advise = isConnected_ && isFirstUnlockComplete_ && !isSyncCompleteForActiveDevice_ && activeDeviceID_ &&
                compatibilityState_ == kZRFullyCompatibleState;
  set_shouldAdviseSync(advise);
}

void ZRPairedSyncAdvisor::set_shouldAdviseSync(bool advise) {
  ZRDaemonLog().log(
      "PairedSyncAdvisor: shouldAdviseSync=%{public}s PSStatusKnown=%{public}s firstUnlock=%{public}s compatibilityState=%ld deviceID=%@ "
      "syncNeeded=%{public}s isConnected=%{public}s",
      yesNo(advise), yesNo(isSyncStatusKnown_), yesNo(isFirstUnlockComplete_), static_cast<long>(compatibilityState_),
      activeDeviceID_ ? activeDeviceID_->string() : "(null)", yesNo(!isSyncCompleteForActiveDevice_),
      yesNo(isConnected_));
  if (advise == shouldAdviseSync_) return;
  shouldAdviseSync_ = advise;
  _advisePairedSyncToSync(shouldAdviseSync_);
}

void ZRPairedSyncAdvisor::_advisePairedSyncToSync(bool advise) {
  if (env_.blockSyncTestMode) {
    ZRDaemonLog().log("Not updating pairedsync sync advisor notification PairedSync because test mode default is set");
    return;
  }
  updateNotifyToken(advise ? 1 : 0, advise);
}

void ZRPairedSyncAdvisor::updateNotifyToken(std::uint64_t value, bool post) {
  if (syncAdviceNotifyToken_ == notify::kInvalidToken) {
    ZRDaemonLog().error("Can't update token %@, == NOTIFY_TOKEN_INVALID", syncAdviceNotifyToken_);
    return;
  }
  ZRDaemonLog().log("PairedSyncAdvisor: Updating token %@ with value %lld", syncAdviceNotifyToken_, value);
  center_->setState(syncAdviceNotifyToken_, value);
  if (!post) return;
  ZRDaemonLog().log("PairedSyncAdvisor: Posting karst notification %@",
                    ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  center_->post(ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
}

// ---- the query -------------------------------------------------------------------------

void ZRPairedSyncAdvisor::_querySyncStateForActiveDevice() {
  queue_->assertCurrent();
  if (inFlightDeviceID_) return;
  if (!activeDeviceID_) {
    set_isSyncStatusKnown(false);
    return;
  }
  if (!queries_) return;
  inFlightDeviceID_ = activeDeviceID_;
  const std::uint64_t generation = ++queryGeneration_;
  answers_.clear();
  ZRDaemonLog().log("PairedSyncAdvisor: calling requestSyncStateForPairingIdentifier on %p", queries_.get());
  std::weak_ptr<ZRPairedSyncAdvisor> weak = weak_from_this();
  auto completion = [weak, generation](int key) {
    return [weak, generation, key](bool completed, std::optional<platform::Error> error) {
      ZRDaemonLog().log("PairedSyncAdvisor: requestSyncState[%@] completion %@ (error=%{public}@)", key,
                        completed ? "has completed sync" : "has NOT completed sync",
                        error ? error->description() : "(null)");
      if (auto self = weak.lock()) {
        self->queue_->async([self, generation, key, completed, error] {
          self->queryAnswered(generation, key, completed, error);
        });
      }
    };
  };
  const Uuid device = *activeDeviceID_;
  queries_->requestSyncStateForPairingIdentifier(device, completion(kSyncStateKey));
  queries_->requestInitialSyncStateForPairingIdentifier(device, completion(kInitialSyncStateKey));
  queries_->requestInitialNonMigrationSyncStateForPairingIdentifier(device, completion(kNonMigrationSyncStateKey));
  // A lost answer must not hold the round open for ever: no later query could start.
  queue_->after(kQueryTimeout, [weak, generation] {
    auto self = weak.lock();
    if (!self || !self->inFlightDeviceID_ || self->queryGeneration_ != generation) return;
    self->queryFinished(platform::Error::withDescription("com.orvek.veskregistry.pairedsyncadvisor", 1,
                                                                     "The sync state query timed out"));
  });
}

void ZRPairedSyncAdvisor::queryAnswered(std::uint64_t generation, int key, bool completed,
                                        std::optional<platform::Error> error) {
  if (!inFlightDeviceID_ || generation != queryGeneration_) return;
  answers_[key] = Answer{completed, std::move(error)};
  if (answers_.size() < 3) return;
  std::optional<platform::Error> failure;
  for (const auto& [k, answer] : answers_) {
    if (answer.error && !failure) failure = answer.error;
  }
  queryFinished(failure);
}

void ZRPairedSyncAdvisor::queryFinished(const std::optional<platform::Error>& error) {
  std::optional<Uuid> asked = inFlightDeviceID_;
  inFlightDeviceID_.reset();
  auto answers = std::move(answers_);
  answers_.clear();
  if (error) {
    ZRDaemonLog().log("PairedSyncAdvisor: Error querying device sync state %{public}@", error->description());
    set_isSyncStatusKnown(false);
    return;
  }
  if (asked != activeDeviceID_) {
    queue_->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->_querySyncStateForActiveDevice();
    });
    return;
  }
  isInitialSyncCompleteForActiveDevice_ = answers[kInitialSyncStateKey].completed;
  isInitialNonMigrationSyncCompleteForActiveDevice_ = answers[kNonMigrationSyncStateKey].completed;
  set_isSyncCompleteForActiveDevice(answers[kSyncStateKey].completed);
  set_isSyncStatusKnown(true);
}

// ---- status ----------------------------------------------------------------------------

void ZRPairedSyncAdvisor::set_isSyncCompleteForActiveDevice(bool complete) {
  ZRDaemonLog().log("PairedSyncAdvisor: isSyncCompleteForActiveDevice=%@", yesNo(complete));
  isSyncCompleteForActiveDevice_ = complete;
  set_isSyncStatusKnown(true);
  _adviseSyncIfNeeded();
  _createOrDeleteSyncAdvisorKeepAliveFile();
}

void ZRPairedSyncAdvisor::set_isSyncStatusKnown(bool known) {
  ZRDaemonLog().log("PairedSyncAdvisor: isSyncStatusKnown=%@", yesNo(known));
  if (known == isSyncStatusKnown_) return;
  isSyncStatusKnown_ = known;
  if (!known) isSyncCompleteForActiveDevice_ = false;
  _createOrDeleteSyncAdvisorKeepAliveFile();
  _adviseSyncIfNeeded();
}

void ZRPairedSyncAdvisor::_createOrDeleteSyncAdvisorKeepAliveFile() {
  if (isSyncStatusKnown_ && activeDeviceID_ && !isSyncCompleteForActiveDevice_) {
    if (!keepAlive_ && env_.makeTransaction) keepAlive_ = env_.makeTransaction(kZRSyncAdvisorKeepAliveTransactionName);
    const bool initial = !isInitialSyncCompleteForActiveDevice_;
    ZRDaemonLog().log("PairedSyncAdvisor: Notifying observers [%@] sync is needed", initial ? "INITIAL" : "REUNION");
    notifyObservers([initial](ZRSyncAdvisorObserver& o) { o.pairedSyncAdvisorNeedsSync(initial); });
  } else if (!isSyncStatusKnown_ && activeDeviceID_) {
    if (!keepAlive_ && env_.makeTransaction) keepAlive_ = env_.makeTransaction(kZRSyncAdvisorKeepAliveTransactionName);
  } else {
    ZRDaemonLog().log("PairedSyncAdvisor: Notifying observers sync is not needed");
    notifyObservers([](ZRSyncAdvisorObserver& o) { o.pairedSyncAdvisorSyncCompleted(); });
    keepAlive_.reset();
  }
}

// ---- observers -------------------------------------------------------------------------

void ZRPairedSyncAdvisor::addObserver(const std::shared_ptr<ZRSyncAdvisorObserver>& observer,
                                      std::shared_ptr<platform::dispatch::Queue> queue) {
  if (!observer) return;
  if (!queue) queue = platform::dispatch::Queue::main();
  std::weak_ptr<ZRSyncAdvisorObserver> weakObserver = observer;
  queue_->async([weak = weak_from_this(), weakObserver, key = observer.get(), queue] {
    if (auto self = weak.lock()) self->syncObservers_[key] = ObserverEntry{weakObserver, queue};
  });
}

void ZRPairedSyncAdvisor::removeObserver(const ZRSyncAdvisorObserver* observer) {
  queue_->sync([&] { syncObservers_.erase(observer); });
}

void ZRPairedSyncAdvisor::setObserver(std::weak_ptr<ZRSyncAdvisorObserver> observer) {
  addObserver(observer.lock(), env_.observerQueue);
}

void ZRPairedSyncAdvisor::notifyObservers(const std::function<void(ZRSyncAdvisorObserver&)>& call) {
  queue_->assertCurrent();
  auto snapshot = syncObservers_;
  for (const auto& [key, entry] : snapshot) {
    if (!syncObservers_.contains(key)) continue;
    entry.queue->async([weakObserver = entry.observer, call] {
      if (auto observer = weakObserver.lock()) call(*observer);
    });
  }
}

// ---- coordinator events ----------------------------------------------------------------

void ZRPairedSyncAdvisor::coordinatorEventFor(const Uuid& pairingID) {
  queue_->async([weak = weak_from_this(), pairingID] {
    auto self = weak.lock();
    if (!self || pairingID != self->activeDeviceID_) return;
    // Straight to unknown: the query that follows settles the advice.
    self->isSyncStatusKnown_ = false;
    self->_querySyncStateForActiveDevice();
  });
}

void ZRPairedSyncAdvisor::initialSyncStateObserverSyncDidComplete(const Uuid& pairingID) { coordinatorEventFor(pairingID); }
void ZRPairedSyncAdvisor::initialSyncStateObserverSyncDidReset(const Uuid& pairingID) { coordinatorEventFor(pairingID); }
void ZRPairedSyncAdvisor::initialSyncStateObserverInitialSyncDidComplete(const Uuid& pairingID) {
  coordinatorEventFor(pairingID);
}

void ZRPairedSyncAdvisor::initialSyncStateObserverClientCanRetryFailedRequests() {
  queue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->isSyncStatusKnown_) self->_querySyncStateForActiveDevice();
  });
}

}  // namespace quellind
