// The registry daemon's messaging links, the readiness of the messaging service and the
// compatibility state, and what they ask of the daemon.
#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/recovery/ZRRecoveryInterfaces.h"
#include "daemons/registry/core/monitor/ZRDeviceQueryPropertyProvider.h"
#include "daemons/registry/core/monitor/ZRDevicePropertyUpdates.h"
#include "daemons/registry/core/monitor/ZRLocalPropertyMonitor.h"
#include "daemons/registry/core/monitor/ZRLocalPropertyProvider.h"
#include "daemons/registry/core/sync-status/ZRConnectivityPublisher.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/links/ZRRemoteObjectClassA.h"
#include "daemons/registry/links/ZRRemoteObjectClassC.h"
#include "daemons/registry/links/ZRRemoteObjectCloud.h"
#include "daemons/registry/migration/daemon/KXDaemonMigrationKeys.h"
#include "platform/launch/Transaction.h"
#include "platform/watchsettings/ZSSManager.h"

namespace quellind {

using platform::Uuid;
namespace reg = platform::registry;

namespace {

// A name chosen on the phone reaches the active wrist device through the device's settings
// service, as the companion app's rename does; the answers come back on the registry queue.
class SettingsServiceNamer final : public ZRWristNamer {
 public:
  explicit SettingsServiceNamer(std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {}
  void rename(const std::string& name, std::function<void(bool renamed)> done) override {
    if (!settings_) settings_ = platform::watchsettings::ZSSManager::initWithQueue(queue_);
    settings_->setDeviceName(name, [done = std::move(done)](std::optional<platform::Error> error) {
      if (done) done(!error);
    });
  }

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::watchsettings::ZSSManager> settings_;
};

}  // namespace

// The daemon's own part in the property exchange and the peer requests: its first-unlock
// flag, its history saves and the recovery start, which counts the daemon's starts and
// reaches the unpair flows and discovery; held weakly.
class ZRRegistryDaemon::PropertyDelegate final : public ZRPropertyExchangeDelegate, public ZRPeerRequestDelegate {
 public:
  explicit PropertyDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  // The cached first-unlock flag, else the key bag's own answer.
  bool isDeviceUnlocked() override {
    auto self = daemon_.lock();
    return self && (self->isDeviceUnlocked_ || (self->context_->seams.keyBag && self->context_->seams.keyBag->isUnlockedSinceBoot()));
  }
  void whenChangesSaved(std::function<void()> block) override {
    auto self = daemon_.lock();
    if (!self) return block();
    std::weak_ptr<ZRRegistryDaemon> weak = self;
    // The saver is the registry queue's: ask for it there.
    self->env_.queue->async([weak, block = std::move(block)]() mutable {
      auto daemon = weak.lock();
      if (!daemon) return block();
      daemon->whenHistorySaved(std::move(block));
    });
  }
  void startRecovery() override {
    if (auto self = daemon_.lock()) self->startRecovery();
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

// The daemon's own settling state the compatibility keeper moves: the history save (not
// while saves are blocked), the idle settle with its "notIdle" transaction, and the votes;
// held weakly by the keeper.
class ZRRegistryDaemon::CompatibilityDelegate final : public ZRCompatibilityDelegate {
 public:
  explicit CompatibilityDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  void saveZRState() override {
    auto self = daemon_.lock();
    if (self && self->context_->history) self->saveHistory();
  }
  void queueOnIdleSettleState() override {
    auto self = daemon_.lock();
    if (!self) return;
    std::weak_ptr<ZRRegistryDaemon> weak = self;
    self->env_.queue->async([weak] {
      if (auto daemon = weak.lock()) daemon->onIdleSettleState();
    });
  }
  void holdNotIdleTransaction() override {
    auto self = daemon_.lock();
    if (self && !self->notIdleTransaction_) self->notIdleTransaction_ = platform::launch::createTransaction("notIdle");
  }
  bool hasRecoveryStatusCodeVote() override {
    auto self = daemon_.lock();
    return self && self->recoveryStatusCodeVote_ != nullptr;
  }
  void castRecoveryStatusCodeVote() override {
    auto self = daemon_.lock();
    if (self) self->recoveryStatusCodeVote_ = self->context_->election->newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeUnpairing);
  }
  void dropPairingStatusCodeVoteAndTransaction() override {
    auto self = daemon_.lock();
    if (!self) return;
    self->pairingStatusCodeVote_.reset();
    self->pairingTransaction_.reset();
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

// Readiness and the property exchange are made together, or neither is.
void ZRRegistryDaemon::pollProperties() {
  if (components_.readiness) {
    components_.readiness->pollProperties();
  } else {
    context_->seams.operations->pollProperties();
  }
}

void ZRRegistryDaemon::setInitRemoteProperties(bool waiting) {
  if (components_.propertyExchange) components_.propertyExchange->setInitRemoteProperties(waiting);
}

void ZRRegistryDaemon::makeMessaging() {
  if (context_->seams.links || components_.readiness) return;
  compatibilityDelegate_ = std::make_shared<CompatibilityDelegate>(weak_from_this());
  components_.compatibilityKeeper = std::make_shared<ZRCompatibilityStateKeeper>(
      context_, reg::ZRPairingCompatibilityVersionInfo::systemVersions(), compatibilityDelegate_);
  components_.compatibilityKeeper->registerRequests(services_);
  auto queue = env_.queue;
  components_.readiness = std::make_shared<ZRRVXReadiness>(
      env_.queue,
      [queue](std::weak_ptr<ZRRVXReadiness> owner) {
        ZRRVXLinkSet links;
        links.cloud = std::make_shared<ZRRemoteObjectRVXLink>(ZRRemoteObjectCloud::create(owner, queue));
        links.classA = std::make_shared<ZRRemoteObjectRVXLink>(ZRRemoteObjectClassA::create(owner, queue));
        links.classC = std::make_shared<ZRRemoteObjectRVXLink>(ZRRemoteObjectClassC::create(owner, queue));
        links.classD = std::make_shared<ZRRemoteObjectClassDRVXLink>(ZRRemoteObjectClassD::create(owner, queue));
        return links;
      },
      context_);
  context_->seams.links = components_.readiness;

  std::weak_ptr<ZRRVXReadiness> weakReadiness = components_.readiness;
  auto link = std::make_shared<ZRClassCPropertyLink>([weakReadiness]() -> std::shared_ptr<ZRRemoteObjectClassC> {
    auto readiness = weakReadiness.lock();
    if (!readiness || !readiness->links().classC) return nullptr;
    return std::dynamic_pointer_cast<ZRRemoteObjectClassC>(readiness->links().classC->remoteObject());
  });
  // The history is read after the messaging is made, so the provider looks it up at each read.
  std::weak_ptr<ZRDaemonContext> weakContext = context_;
  localPropertyMonitor_ = ZRLocalPropertyMonitor::create(
      env_.queue, std::make_shared<ZRDeviceQueryPropertyProvider>(
                      std::make_shared<ZRFileDevicePropertyQuery>(), std::make_shared<ZRHostPropertyProvider>(),
                      [weakContext]() -> std::shared_ptr<const platform::registry::ZRMutableDeviceCollection> {
                        auto context = weakContext.lock();
                        return context ? context->deviceCollection() : nullptr;
                      }));
  propertyDelegate_ = std::make_shared<PropertyDelegate>(weak_from_this());
  components_.propertyExchange =
      ZRPropertyExchange::create(env_.firstUnlockQueue, localPropertyMonitor_, link, context_, propertyDelegate_);
  components_.propertyExchange->setReceivedPropertiesJournal(env_.stateDirectory / kReceivedPropertiesJournalFileName);
  components_.propertyExchange->setAsksAgainAtEachRun(true);
  components_.propertyExchange->setPendingNamesFile(env_.stateDirectory / kPendingNamesFileName);
  components_.propertyExchange->setWristNamer(std::make_shared<SettingsServiceNamer>(env_.queue));
  localPropertyMonitor_->setPropertyExchange(components_.propertyExchange);
  components_.peerRequestHandler = std::make_shared<ZRPeerRequestHandler>(
      components_.propertyExchange, localPropertyMonitor_, link, context_, propertyDelegate_);
}

// Runs once the history is read: the monitor's change sources must be in place before the
// property exchange registers it for notifications.
void ZRRegistryDaemon::wireLocalPropertyMonitorSources() {
  if (!localPropertyMonitor_) return;
  localPropertyMonitor_->setUpdateSource(std::make_shared<ZRNotifyDevicePropertyUpdates>());
  localPropertyMonitor_->setDeviceCollection(deviceCollection());
}

}  // namespace quellind
