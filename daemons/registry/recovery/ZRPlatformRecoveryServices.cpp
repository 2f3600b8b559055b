#include "daemons/registry/recovery/ZRPlatformRecoveryServices.h"

#include <map>
#include <mutex>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/protocol/ZRClassDProtocol.h"
#include "daemons/registry/roothelper/ZRRootCommander.h"
#include "platform/backup/ZBManager.h"
#include "platform/base/Files.h"
#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/PairingAgent.h"
#include "platform/health/SMHealthService.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/peer/RVXTransport.h"
#include "platform/ipc/Connection.h"
#include "platform/passes/ZQBCompanionServer.h"

namespace quellind {

using platform::Error;
using platform::Uuid;
namespace dispatch = platform::dispatch;
namespace messaging = platform::messaging;
namespace bt = platform::bluetooth;

namespace {

namespace peer = platform::messaging::peer;
using ClassD = registry::protocol::ZRClassDProtocol;

class RootHelper final : public ZRRecoveryRootHelper {
 public:
  explicit RootHelper(std::shared_ptr<ZRRootCommander> commander) : commander_(std::move(commander)) {}
  void enableVeskDaemons(bool enable, ZRRecoveryCompletion completion) override {
    commander_->enableVeskDaemonsWithBool(enable, nullptr, std::move(completion));
  }
  void deletePairedStore(const Uuid& pairingID, ZRRecoveryCompletion completion) override {
    // A store that is not there is one less to delete, also when a run is tried again.
    commander_->deletePairedStoreWithUUID(pairingID, nullptr, [completion](const std::optional<Error>& error) {
      bool gone = error && error->is(platform::files::kErrorDomain, platform::files::kErrorNotFound);
      if (completion) completion(gone ? std::nullopt : error);
    });
  }

 private:
  std::shared_ptr<ZRRootCommander> commander_;
};

class LocalPairing final : public ZRRecoveryLocalPairing {
 public:
  void unpairStart(const Uuid& id, ZRRecoveryCompletion c) override {
    messaging::RVXLocalPairingUnpairStartForDevice(id, std::move(c), queue());
  }
  void deletePairedDevice(const Uuid& id, ZRRecoveryCompletion c) override {
    messaging::RVXLocalPairingDeletePairedDevice(id, goneIsDone(std::move(c)), queue());
  }
  void stop(const Uuid& id, ZRRecoveryCompletion c) override {
    messaging::RVXLocalPairingStopForDevice(id, goneIsDone(std::move(c)), queue());
  }
  void unpair(const Uuid& id, ZRRecoveryCompletion c) override {
    messaging::RVXLocalPairingUnpairForDevice(id, goneIsDone(std::move(c)), queue());
  }
  void allowOnlyCheckTraffic(const Uuid& id, ZRRecoveryCompletion c) override {
    messaging::RVXDevice::Fields fields;
    fields.nsuuid = id;
    messaging::RVXLocalPairingSetAllowedTrafficClassifiersForDevice(
        {messaging::kRVXTrafficClassifierRegistryCheck}, std::make_shared<messaging::RVXDevice>(std::move(fields)),
        std::move(c), queue());
  }

 private:
  static std::shared_ptr<dispatch::Queue> queue() { return dispatch::Queue::global(dispatch::QoS::UserInitiated); }
  static ZRRecoveryCompletion goneIsDone(ZRRecoveryCompletion completion) {
    return [completion = std::move(completion)](const std::optional<Error>& error) {
      bool gone = error && error->is(messaging::kRVXErrorDomain, messaging::kRVXErrorNotPaired);
      if (completion) completion(gone ? std::nullopt : error);
    };
  }
};

// One bond removal: a central manager of its own, waiting for the stack to power on.
class BondRemoval final : public bt::SJCentralManagerDelegate,
                          public bt::SJPairingAgentDelegate,
                          public std::enable_shared_from_this<BondRemoval> {
 public:
  BondRemoval(Uuid id, ZRRecoveryCompletion completion) : id_(id), completion_(std::move(completion)) {}

  void start() {
    queue_->async([self = shared_from_this()] { self->manager_ = bt::SJCentralManager::create(self, self->queue_); });
  }
  void cancel() {
    queue_->async([self = shared_from_this()] {
      if (self->agent_) self->agent_->setDelegate({});
      if (self->manager_) self->manager_->setDelegate({});
      self->agent_.reset();
      self->manager_.reset();
      self->completion_ = nullptr;
    });
  }

  void centralManagerDidUpdateState(bt::SJCentralManager& manager) override {
    if (manager.state() != bt::SJManagerState::PoweredOn || agent_) return;
    agent_ = manager.sharedPairingAgent();
    agent_->setDelegate(weak_from_this());
    for (const auto& peer : agent_->retrievePairedPeers()) {
      if (peer && peer->identifier() == id_) {
        agent_->unpairPeer(peer);
        return;
      }
    }
    ZRDaemonLog().log("ZRRecovery: no Bluetooth bond with %{public}@; nothing to undo", id_.string());
    finish();
  }
  void pairingAgentPeerDidUnpair(bt::SJPairingAgent&, const std::shared_ptr<bt::SJPeer>& peer) override {
    if (peer && peer->identifier() == id_) finish();
  }

 private:
  void finish() {
    auto completion = std::exchange(completion_, nullptr);
    if (completion) completion(std::nullopt);
  }

  Uuid id_;
  ZRRecoveryCompletion completion_;
  std::shared_ptr<dispatch::Queue> queue_ =
      dispatch::Queue::serial("com.orvek.veskregistry.recoverymanager.unpairbluetooth");
  std::shared_ptr<bt::SJCentralManager> manager_;
  std::shared_ptr<bt::SJPairingAgent> agent_;
};

class BluetoothBonds final : public ZRRecoveryBluetoothBonds {
 public:
  void removeBond(const Uuid& id, ZRRecoveryCompletion completion) override {
    auto removal = std::make_shared<BondRemoval>(id, std::move(completion));
    {
      std::lock_guard lock(mutex_);
      removals_[id] = removal;
    }
    removal->start();
  }
  void cancel(const Uuid& id) override {
    std::shared_ptr<BondRemoval> removal;
    {
      std::lock_guard lock(mutex_);
      auto it = removals_.find(id);
      if (it == removals_.end()) return;
      removal = std::move(it->second);
      removals_.erase(it);
    }
    removal->cancel();
  }

 private:
  std::mutex mutex_;
  std::map<Uuid, std::shared_ptr<BondRemoval>> removals_;
};

// The class-D service, opened for one remote-unpair step. It takes only the answers to
// will-unpair requests: the daemon's class-D link takes the device's requests.
class WillUnpairLink final : public ZRWillUnpairLink,
                             public messaging::RVXServiceDelegate,
                             public std::enable_shared_from_this<WillUnpairLink> {
 public:
  void open(Events events, std::shared_ptr<dispatch::Queue> queue) override {
    events_ = std::move(events);
    service_ = std::make_shared<messaging::RVXService>(ClassD::kServiceName);
    endpoint_ = std::make_shared<peer::Endpoint<ClassD>>(peer::Side::Phone, queue);
    std::weak_ptr<WillUnpairLink> weak = weak_from_this();
    // The answer's record holds nothing: its arrival is the acknowledgement, also when its
    // bytes do not decode (the endpoint records those).
    endpoint_->onAnswer(ClassD::kWillUnpair, [weak](const peer::Envelope& answer, auto) {
      auto self = weak.lock();
      if (self && self->events_.willUnpairResponse) self->events_.willUnpairResponse(answer.inReplyTo);
    });
    peer::attachAnswers(*service_, endpoint_, ClassD::kWillUnpair);
    service_->addDelegate(weak, std::move(queue));
  }
  void close() override {
    if (!service_) return;
    service_->setProtobufActionForIncomingResponsesOfType(nullptr, ClassD::kWillUnpair.answerType());
    service_->removeDelegate(this);
    service_.reset();
    endpoint_.reset();
  }
  bool hasAccount() const override { return service_ && !service_->accounts().empty(); }
  std::optional<std::optional<Uuid>> defaultPairedDevice() const override {
    auto device = defaultDevice(service_ ? service_->devices() : messaging::RVXDeviceList{});
    if (!device) return std::nullopt;
    return device->nsuuid();
  }
  platform::Result<std::string> sendWillUnpair(const registry::protocol::ZRPBDeviceWillUnpairRequest& request) override {
    if (auto refused = toDefaultDevice()) return *refused;
    // The step's answer comes through its identifier, not through a request the endpoint waits on.
    return endpoint_->post(ClassD::kWillUnpair, request);
  }
  platform::Result<std::string> answerWillUnpair(const std::string& requestID) override {
    if (auto refused = toDefaultDevice()) return *refused;
    return endpoint_->respondTo(ClassD::kWillUnpair, requestID, registry::protocol::ZRPBDeviceWillUnpairResponse{});
  }

  void serviceActiveAccountsChanged(const std::shared_ptr<messaging::RVXService>&,
                                    const messaging::RVXAccountList&) override {
    if (events_.accountsOrDevicesChanged) events_.accountsOrDevicesChanged();
  }
  void serviceDevicesChanged(const std::shared_ptr<messaging::RVXService>&, const messaging::RVXDeviceList&) override {
    if (events_.accountsOrDevicesChanged) events_.accountsOrDevicesChanged();
  }
  void serviceConnectedDevicesChanged(const std::shared_ptr<messaging::RVXService>&,
                                      const messaging::RVXDeviceList& devices) override {
    auto device = defaultDevice(devices);
    if (events_.connectedDevicesChanged) events_.connectedDevicesChanged(device && device->nsuuid());
  }
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<messaging::RVXService>&,
                                                  const std::shared_ptr<messaging::RVXAccount>&,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<Error>& error) override {
    if (!events_.sendReport) return;
    std::optional<Error> failure;
    if (!success) {
      failure = error ? *error
                      : Error::withDescription(messaging::kRVXErrorDomain, messaging::kRVXErrorTimedOut, "Not delivered");
    }
    events_.sendReport(identifier, failure);
  }

 private:
  // Aims the endpoint at the default paired device of the moment, that device only: a
  // will-unpair meant for it must not reach a device made the default after the check.
  std::optional<Error> toDefaultDevice() {
    auto device = defaultDevice(service_ ? service_->devices() : messaging::RVXDeviceList{});
    if (!device || !endpoint_) {
      return Error::withDescription(messaging::kRVXErrorDomain, messaging::kRVXErrorNoSuchDevice, "No default paired device");
    }
    endpoint_->setTransport(std::make_shared<peer::RVXTransport>(service_, messaging::RVXCopyIDForDevice(device)));
    return std::nullopt;
  }

  static std::shared_ptr<messaging::RVXDevice> defaultDevice(const messaging::RVXDeviceList& devices) {
    for (const auto& device : devices) {
      if (device && device->isDefaultPairedDevice()) return device;
    }
    return nullptr;
  }

  Events events_;
  std::shared_ptr<messaging::RVXService> service_;
  std::shared_ptr<peer::Endpoint<ClassD>> endpoint_;
};

// The backup of a device before its unpair, made by the backup daemon; its answer (or
// the connection's error when the daemon cannot be reached) ends the step.
class DeviceBackup final : public ZRRecoveryBackup {
 public:
  void createBackupForPairingID(const platform::Uuid& pairingID, ZRRecoveryCompletion completion) override {
    auto manager = platform::backup::ZBManager::initWithQueue(
        platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated));
    // The manager lives until its answer came.
    manager->createBackupForPairingID(
        pairingID, [manager, completion](std::optional<platform::backup::ZBBackup> backup,
                                         std::optional<platform::Error> error) {
          if (backup) ZRDaemonLog().log("ZRRecovery: backup %{public}@ made before the unpair", backup->identifier());
          if (completion) completion(error);
        });
  }
};

// health-service is asked for the last pull of the watch's health data. It answers whether
// the pull happened; an answer that never comes is ended by the step's own time limit.
class HealthSync final : public ZRRecoveryHealthSync {
 public:
  void forceSyncWithPairedDevice(ZRRecoveryCompletion completion) override {
    auto connection = platform::ipc::Connection::create(platform::health::kSMHealthServiceName);
    if (!connection) {
      if (completion)
        completion(platform::Error::withDescription(platform::health::kSMHealthErrorDomain, 0,
                                                    "health-service cannot be reached"));
      return;
    }
    auto client = std::make_shared<platform::ipc::Client<platform::health::SMHealthServiceInterface>>(connection);
    connection->resume();
    client->call(platform::health::SMHealthServiceInterface::kForceSyncWithPairedDevice,
                 [connection, client, completion](auto result) {
                   connection->invalidate();
                   if (completion) completion(result.ok() ? std::nullopt : std::optional<platform::Error>(result.error()));
                 });
  }
};

// The payment-pass agent forgets the pairing's cards at the payment service before the
// unpair. It is asked only when the pairing's card folder holds a card: most pairings
// have none, and asking would start the agent for nothing.
class PaymentAgent final : public ZRRecoveryPaymentAgent {
 public:
  ZRPaymentAgentAnswer handlePendingUnpairing(const std::optional<Uuid>& pairingID,
                                              std::function<void()> completion) override {
    if (pairingID && !holdsCards(*pairingID)) return ZRPaymentAgentAnswer::NothingToDo;
    auto connection = platform::ipc::Connection::create(platform::passes::kZQBCompanionServerMachServiceName);
    if (!connection) return ZRPaymentAgentAnswer::Unreachable;
    auto client = std::make_shared<platform::ipc::Client<platform::passes::ZQBCompanionServerProtocol>>(connection);
    connection->resume();
    ZRDaemonLog().log("ZRRecovery: asking the payment-pass agent to handle the pending unpairing");
    // The connection lives until the answer; the step's own time limit bounds the wait.
    client->call(platform::passes::ZQBCompanionServerProtocol::kHandlePendingUnpairing,
                 [connection, client, completion](auto result) {
                   if (!result.ok()) {
                     ZRDaemonLog().error("ZRRecovery: the payment-pass agent did not handle the unpairing: %@",
                                         result.error());
                   }
                   connection->invalidate();
                   if (completion) completion();
                 });
    return ZRPaymentAgentAnswer::Asked;
  }

 private:
  static bool holdsCards(const Uuid& pairingID) {
    const auto folder = platform::files::devicePath(platform::passes::kZQBPaymentPassesPhonePath) / pairingID.string();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == std::string(".") + platform::passes::QBRawPassExtensionName) return true;
    }
    return false;
  }
};

}  // namespace

ZRRecoveryServices ZRPlatformRecoveryServices(std::shared_ptr<ZRRootCommander> rootCommander) {
  ZRRecoveryServices services;
  if (rootCommander) services.rootHelper = std::make_shared<RootHelper>(std::move(rootCommander));
  services.localPairing = std::make_shared<LocalPairing>();
  services.bluetooth = std::make_shared<BluetoothBonds>();
  services.backup = std::make_shared<DeviceBackup>();
  services.paymentAgent = std::make_shared<PaymentAgent>();
  services.healthSync = std::make_shared<HealthSync>();
  services.makeWillUnpairLink = [] { return std::make_shared<WillUnpairLink>(); };
  return services;
}

}  // namespace quellind
