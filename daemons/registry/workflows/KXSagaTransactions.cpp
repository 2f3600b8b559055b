/*
 * Runs the steps that talk to the wrist device, and lists the transaction classes with a factory
 * for each. A begin call looks up its link in the service registry, which may lack it, starts the
 * send or the wait and returns. Answers from links, timers and notifications hop to the slip's
 * queue, where errors are appended and complete() is called. Where several events can end one
 * step, a token lets the first one win: an atomic flag, a flag kept to one queue, or the presence
 * of the timer.
 */
#include "daemons/registry/workflows/KXSagaTransactions.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/workflows/KXDeviceCollectionTransactions.h"
#include "daemons/registry/workflows/KXLinkTransactions.h"
#include "daemons/registry/workflows/KXRegistryStateTransactions.h"
#include "daemons/registry/workflows/KXRootHelperTransactions.h"

namespace quellind::workflows {

using platform::Error;

// ---- notification centre ----

KXNotificationCenter& KXNotificationCenter::shared() {
  static KXNotificationCenter center;
  return center;
}

KXNotificationCenter::Token KXNotificationCenter::addObserver(const std::string& name, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  // Tokens count up from 1 and are not reused after a removal, so an old token can't remove a
  // newer observer.
  auto token = next_++;
  observers_[token] = {name, std::make_shared<std::function<void()>>(std::move(action))};
  return token;
}

void KXNotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

// Matching actions are gathered under the lock and run after it is released, because an action may
// add or remove observers and the mutex is not recursive. The shared pointers keep an action alive
// if its observer is removed meanwhile; such an action still runs once, so it must cope with a
// late call. Order is that of registration, as the map is sorted by token.
void KXNotificationCenter::post(const std::string& name) {
  std::vector<std::shared_ptr<std::function<void()>>> actions;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, observer] : observers_) {
      if (observer.first == name) actions.push_back(observer.second);
    }
  }
  for (const auto& action : actions) (*action)();
}

std::size_t KXNotificationCenter::observerCount(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [token, observer] : observers_) count += observer.first == name ? 1 : 0;
  return count;
}

// ---- request migration ----

void KXSagaTransactionRequestMigration::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                         const KXServiceRegistryPtr& registry) {
  // Without a destination there is nobody to ask: the error is recorded and persisted before
  // completeLater, so it is in place when the step completes.
  auto destination = entry->stringOperand(kKXOperandRVXDeviceIdentifier);
  if (!destination) {
    auto error = Error::withDescription(kKXRequestMigrationErrorDomain, 4, "no destination device identifier for device");
    entry->errors().push_back(error);
    entry->persist();
    ZRClientLog().error("KXSagaTransactionRequestMigration error: %@", error);
    completeLater(entry);
    return;
  }
  auto cloud = registry ? registry->service<KXCloudMigrationSender>(kKXServiceRemoteObjectCloud) : nullptr;
  // The sent block may come on the link's queue while the queued success runs on the
  // slip's: whichever comes first decides, once.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto self = shared_from_this();
  auto finish = [done, self, entry](const std::optional<Error>& error) {
    // The flag is taken on the calling thread, before the hop to the slip's queue, so a later
    // caller submits nothing.
    if (done->exchange(true)) return;
    ZRClientLog().log("KXSagaTransactionRequestMigration: We are done with error %@", error);
    std::optional<Error> mapped = error;
    // Only the link's own send failures become code 1 of this step's domain; an error of another
    // domain is recorded unchanged.
    if (error && error->domain() == kKXRemoteObjectCloudErrorDomain) {
      mapped = Error::withDescription(kKXRequestMigrationErrorDomain, 1, "message send failure");
    }
    auto queue = entry->queue();
    if (!queue) return;
    queue->async([self, entry, mapped] {
      if (mapped) {
        ZRClientLog().error("KXSagaTransactionRequestMigration error: %@", *mapped);
        entry->errors().push_back(*mapped);
        entry->persist();
      }
      std::static_pointer_cast<KXSagaTransactionRequestMigration>(self)->complete();
    });
  };
  // Queued before the send, and whether or not the link exists, so a missing link or one that
  // never answers still ends the step, as a success.
  if (auto queue = entry->queue()) queue->async([finish] { finish(std::nullopt); });
  ZRClientLog().log("KXSagaTransactionRequestMigration: sending migration request to %@", *destination);
  if (cloud) {
    cloud->sendMigrationRequestToDestinations({*destination}, false, [finish](const std::optional<Error>& error) {
      ZRClientLog().log("KXSagaTransactionRequestMigration: sentBlock called");
      finish(error);
    });
  }
}

// ---- wait for the wrist device ----

namespace {
std::shared_ptr<platform::dispatch::Queue>& timerQueueOverride() {
  static std::shared_ptr<platform::dispatch::Queue> queue;
  return queue;
}
}  // namespace

void KXSagaTransactionWaitForWatchCompletion::setTimerQueueForTesting(std::shared_ptr<platform::dispatch::Queue> queue) {
  timerQueueOverride() = std::move(queue);
}

// The timer and the observer hold only weak pointers, so they don't keep the step alive. After
// firstToCleanup has run both are already gone and nothing is left to do here.
KXSagaTransactionWaitForWatchCompletion::~KXSagaTransactionWaitForWatchCompletion() {
  if (observer_) KXNotificationCenter::shared().removeObserver(*observer_);
  if (timer_) timer_->cancel();
}

void KXSagaTransactionWaitForWatchCompletion::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                               const KXServiceRegistryPtr& registry) {
  entry_ = entry;
  completionService_ = registry ? registry->service<KXWaitForWatchCompletionService>(kKXServiceWaitForWatchCompletion) : nullptr;
  // Read once per run: a later change of the override leaves this step on the queue it took.
  timerQueue_ = timerQueueOverride() ? timerQueueOverride() : platform::dispatch::Queue::main();
  std::weak_ptr<KXSagaTransactionWaitForWatchCompletion> weak =
      std::static_pointer_cast<KXSagaTransactionWaitForWatchCompletion>(shared_from_this());
  // Must be submitted before the observer is added and the first check is made: firstToCleanup
  // takes a missing timer to mean that the step has ended, and its sync on this queue comes after
  // this block.
  timerQueue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto timer = platform::dispatch::TimerSource::create(self->timerQueue_);
    timer->setEventHandler([weak] {
      if (auto strong = weak.lock()) strong->watchTimedOut();
    });
    timer->scheduleOnce(kKXWatchCompletionTimeout);
    timer->start();
    self->timer_ = std::move(timer);
  });
  observer_ = KXNotificationCenter::shared().addObserver(kKXMigrationCompletionRequestNotification, [weak] {
    if (auto self = weak.lock()) self->watchMigrationNotification();
  });
  // A report that came before this step started is seen at once.
  watchMigrationNotification();
}

// Runs on the poster's thread or inside the begin call, so the check itself hops to the slip's
// queue. A notice without a recorded report returns before firstToCleanup, leaving the timer and
// observer in place for a later notice. Without the service only the time-out can end the step.
void KXSagaTransactionWaitForWatchCompletion::watchMigrationNotification() {
  auto queue = entry_ ? entry_->queue() : nullptr;
  if (!queue) return;
  auto self = std::static_pointer_cast<KXSagaTransactionWaitForWatchCompletion>(shared_from_this());
  queue->async([self] {
    if (!self->completionService_) return;
    std::optional<Error> error;
    if (!self->completionService_->getWatchMigrationCompletionStatus(error)) return;
    if (!self->firstToCleanup()) return;
    if (error) self->entry_->errors().push_back(*error);
    self->complete();
  });
}

// Called on the timer queue. The hop to the slip's queue is needed because firstToCleanup does a
// sync on the timer queue, which would deadlock if called from here directly.
void KXSagaTransactionWaitForWatchCompletion::watchTimedOut() {
  auto queue = entry_ ? entry_->queue() : nullptr;
  if (!queue) return;
  auto self = std::static_pointer_cast<KXSagaTransactionWaitForWatchCompletion>(shared_from_this());
  queue->async([self] {
    if (!self->firstToCleanup()) return;
    self->entry_->errors().push_back(
        Error::withDescription(kKXWaitForWatchCompletionErrorDomain, 0, "Migration timed out waiting for watch"));
    self->entry_->persist();
    self->complete();
  });
}

// Decides between report and time-out; the timer is the token. Say the report arrives just as the
// 300 s run out: both blocks reach the slip's queue, the first finds timer_ set, clears it and
// gets true, the second finds it empty and gets false, so complete() is called once. The sync is
// why the timer queue must differ from the slip's queue, on which this runs.
bool KXSagaTransactionWaitForWatchCompletion::firstToCleanup() {
  if (observer_) {
    KXNotificationCenter::shared().removeObserver(*observer_);
    observer_.reset();
  }
  bool first = false;
  timerQueue_->sync([&] {
    if (!timer_) return;
    timer_->cancel();
    timer_.reset();
    first = true;
  });
  return first;
}

// ---- notify the wrist device ----

void KXSagaTransactionNotifyCompanionOfCompletion::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                                    const KXServiceRegistryPtr& registry) {
  auto classD = registry ? registry->service<KXMigrationCompletionSender>(kKXServiceRemoteObjectClassD) : nullptr;
  auto bluetoothID = entry->uuidOperand(kKXOperandSindralID);
  auto queue = entry->queue();
  auto done = std::make_shared<bool>(false);  // touched on the slip's queue only
  auto self = shared_from_this();
  auto finish = [self, entry, done](bool sent) {
    // A plain bool is enough because each call of finish is submitted to the slip's queue. If the
    // link reports failure at 60 s, that is recorded, and the block due at 90 s returns here.
    if (*done) return;
    *done = true;
    if (!sent) {
      entry->errors().push_back(Error::withDescription(kKXNotifyCompanionOfCompletionErrorDomain, 0, "Message send failed"));
      entry->persist();
    }
    std::static_pointer_cast<KXSagaTransactionNotifyCompanionOfCompletion>(self)->complete();
  };
  if (!queue) return;
  // Without the link, or should its answer never come, the step fails instead of
  // holding the slip for ever.
  if (!classD) {
    queue->async([finish] { finish(false); });
    return;
  }
  // Set before the send, so the bound stands whatever the link does. The block holds the step and
  // its entry until it has run, even when the answer came earlier.
  queue->after(kKXCompletionSendTimeout, [finish] { finish(false); });
  classD->sendMigrationCompletionWithStatus(0, bluetoothID.value_or(platform::Uuid()), [queue, finish](bool sent) {
    queue->async([finish, sent] { finish(sent); });
  });
}

// ---- request unpair ----

void KXSagaTransactionRequestUnpair::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                      const KXServiceRegistryPtr& registry) {
  auto destination = entry->stringOperand(kKXOperandRVXDeviceIdentifier);
  auto advertisedName = entry->stringOperand(kKXOperandAdvertisedName);
  if (destination) {
    auto cloud = registry ? registry->service<KXCloudMigrationSender>(kKXServiceRemoteObjectCloud) : nullptr;
    // The null block means no outcome is heard; the step completes the same way with no
    // destination, no link or a failed send.
    if (cloud) cloud->sendMigratedAwayToDestination(*destination, advertisedName.value_or(""), nullptr);
  }
  completeLater(entry);
}

// ---- the class table ----

namespace {
// T needs a kClassName and a default constructor. The factory makes a new object per call, as a
// step may keep the state of its run in members.
template <typename T>
KXTransactionClass classOf(bool canRollback) {
  return {T::kClassName, canRollback, [] { return std::make_shared<T>(); }};
}
}  // namespace

const KXTransactionClassTable& KXBuiltInTransactionClasses() {
  // A class must be listed here to be found by its archived name, so changing a kClassName cuts
  // off slips already stored. The flag is stated apart from the class's own rollback code:
  // KXSagaTransactionClearAppData has false although it inherits a beginRollback that completes at
  // once.
  static const KXTransactionClassTable table{
      classOf<KXSagaTransactionRequestMigration>(true),
      classOf<KXSagaTransactionWaitForWatchCompletion>(true),
      classOf<KXSagaTransactionNotifyCompanionOfCompletion>(true),
      classOf<KXSagaTransactionRequestUnpair>(true),
      classOf<KXSagaTransactionWaitForSyncToStart>(true),
      classOf<KXSagaTransactionClearAppData>(false),
      classOf<KXSagaTransactionCheckIfVeskRegistryIsBusy>(true),
      classOf<KXSagaTransactionSwitchToCheckState>(true),
      classOf<KXSagaTransactionCreateUnpairTriggerFile>(true),
      classOf<KXSagaTransactionMigrateRecoveryManager>(false),
      classOf<KXSagaTransactionUpdatePairedsync>(false),
      classOf<KXSagaTransactionWendrilController>(true),
      classOf<KXSagaTransactionSetDaemonsEnabled>(true),
      classOf<KXSagaTransactionQuarantineFiles>(true),
      classOf<KXSagaTransactionDeleteQuarantinedFiles>(false),
      classOf<KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice>(true),
      classOf<KXSagaTransactionApplyDiff>(true),
      classOf<KXSagaTransactionWaitForDeviceCollectionChanges>(true),
      classOf<KXSagaTransactionPairRVXDevice>(true),
      classOf<KXSagaTransactionDeleteRVXDevice>(false),
      classOf<KXSagaTransactionUnpairBluetoothDevice>(false),
  };
  return table;
}

}  // namespace quellind::workflows
