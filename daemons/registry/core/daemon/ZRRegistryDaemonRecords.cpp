// The registry daemon's device records and messaging-service upkeep, and what they ask of
// the daemon.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/ZRRVXPairedDeviceUpkeep.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"
#include "platform/messaging/RVXTypes.h"

namespace quellind {

using platform::Uuid;
namespace reg = platform::registry;
namespace msg = platform::messaging;

namespace {

// Stands in for the messaging service where the daemon runs without one: every call fails
// at once (on the queue asked for), so nothing waits for an answer that cannot come.
class ZRAbsentRVXLocalPairingService final : public ZRRVXLocalPairingService {
 public:
  void RVXLocalPairingGetPairedDevicesWithCompletionBlock(msg::RVXDeviceUUIDsCompletion completion,
                                                          QueuePtr queue) override {
    answer(queue, [completion] { completion({}, absent()); });
  }
  void RVXLocalPairingGetPairingDevicesWithCompletionBlock(msg::RVXDeviceUUIDsCompletion completion,
                                                           QueuePtr queue) override {
    answer(queue, [completion] { completion({}, absent()); });
  }
  void RVXLocalPairingDeletePairedDevice(const Uuid&, msg::RVXCompletion completion, QueuePtr queue) override {
    answer(queue, [completion] { completion(absent()); });
  }
  void RVXLocalPairingAddPairedDevice(const Uuid&, msg::RVXCompletion completion, QueuePtr queue) override {
    answer(queue, [completion] { completion(absent()); });
  }
  void RVXLocalPairingSetupCompletedForPairedDevice(const std::optional<Uuid>&, msg::RVXCompletion completion,
                                                    QueuePtr queue) override {
    answer(queue, [completion] { completion(absent()); });
  }
  void RVXLocalPairingConnectPairedDevice(const std::optional<Uuid>&, msg::RVXCompletion completion,
                                          QueuePtr queue) override {
    answer(queue, [completion] { completion(absent()); });
  }
  void RVXGetPairedDevicesWithCompletionBlock(msg::RVXPairedIDsCompletion completion, QueuePtr queue) override {
    answer(queue, [completion] { completion({}, absent()); });
  }

 private:
  static platform::Error absent() { return msg::makeRVXError(msg::kRVXErrorLinkUnavailable, "no messaging service"); }
  static void answer(const QueuePtr& queue, std::function<void()> block) {
    (queue ? queue : platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated))->async(std::move(block));
  }
};

}  // namespace

class ZRRegistryDaemon::RecordsDelegate final : public ZRDeviceRecordsDelegate {
 public:
  explicit RecordsDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  std::shared_ptr<reg::ZRDeviceCollectionHistory> history() override {
    auto self = daemon_.lock();
    return self ? self->context_->history : nullptr;
  }
  std::shared_ptr<ZRActiveMachine> activeMachine() override {
    auto self = daemon_.lock();
    return self ? self->context_->seams.activeMachine : nullptr;
  }
  std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() override {
    auto self = daemon_.lock();
    return self ? self->context_->seams.activeRecoveryManager : nullptr;
  }
  void saveActiveSlotToPairedSlot() override {
    auto self = daemon_.lock();
    if (self && self->context_->stateMachineSlots) self->context_->stateMachineSlots->saveActiveSlotToPairedSlot();
  }
  std::shared_ptr<ZRRootCommanding> rootCommander() override {
    auto self = daemon_.lock();
    return self ? self->context_->seams.rootCommander : nullptr;
  }
  std::optional<std::string> pairingInitialSyncSwitchAssertion() override {
    auto self = daemon_.lock();
    return self ? self->pairingInitialSyncSwitchAssertion_ : std::nullopt;
  }
  void setPairingInitialSyncSwitchAssertion(std::optional<std::string> identifier) override {
    if (auto self = daemon_.lock()) self->pairingInitialSyncSwitchAssertion_ = std::move(identifier);
  }
  std::optional<std::string> takeActiveDeviceAssertion(const Uuid& pairingID, std::int64_t requestorPID,
                                                       const std::string& processName) override {
    auto self = daemon_.lock();
    if (!self || !self->context_->seams.assertions) return std::nullopt;
    std::string taken;
    self->onAssertionQueue(
        [&] { taken = self->context_->seams.assertions->takeAssertionForPairingID(pairingID, requestorPID, processName); });
    if (taken.empty()) return std::nullopt;
    return taken;
  }
  void releaseActiveDeviceAssertion(const std::string& identifier) override {
    auto self = daemon_.lock();
    if (!self || !self->context_->seams.assertions) return;
    self->onAssertionQueue([&] { self->context_->seams.assertions->releaseAssertionWithIdentifier(identifier); });
  }
  void createUnpairTriggerFile(bool create) override {
    if (auto self = daemon_.lock()) self->context_->seams.unpairFlows->createUnpairTriggerFile(create);
  }
  void deleteSavedStackshotBursts() override { ZRWatchdog::sharedInstance()->deleteStackshotBursts(); }
  void submitUlmaroPairingReport(const std::shared_ptr<const reg::ZRMutableDevice>& device) override {
    if (auto self = daemon_.lock()) self->submitUlmaroPairingReport(device);
  }
  void filePairingReportIfNeeded(const Uuid& pairingID, std::uint64_t, std::uint64_t) override {
    auto self = daemon_.lock();
    if (self && self->context_->pairingReports) self->context_->pairingReports->filePairingReportWithPairingID(pairingID);
  }
  void resetPairingAttemptCounter() override {
    auto self = daemon_.lock();
    if (self && self->context_->pairingReports) self->context_->pairingReports->resetPairingAttemptCounter();
  }
  void purgeOldSecureProperties() override {
    // Keeping a secure property too long costs nothing; dropping one still referred to
    // would lose it. The purge belongs to the secure-property clean-up.
    ZRDaemonLog().log("purgeOldSecureProperties: secure properties are kept in this build");
  }
  std::uint64_t statusCode() override {
    auto self = daemon_.lock();
    return self ? self->statusCode() : ZRPairedDeviceRegistryStatusCodeInvalid;
  }
  reg::ZRCompatibilityState compatibilityState() override {
    auto self = daemon_.lock();
    return self && self->context_->compatibilityKeeper ? self->context_->compatibilityKeeper->compatibilityState() : 0;
  }
  std::int64_t rssiValue() override {
    auto self = daemon_.lock();
    return self ? self->rssiValue_ : 0;
  }
  void redeliverMessages() override {
    if (auto self = daemon_.lock()) self->context_->seams.links->redeliverMessages();
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeRecords() {
  if (context_->records) return;
  recordsDelegate_ = std::make_shared<RecordsDelegate>(weak_from_this());
  std::shared_ptr<ZRRVXLocalPairingService> service = env_.rvxLocalPairing;
  if (!service) service = std::make_shared<ZRAbsentRVXLocalPairingService>();
  context_->rvxUpkeep = ZRRVXPairedDeviceUpkeep::create(env_.queue, std::move(service), recordsDelegate_);
  context_->records = ZRDeviceRecords::create(env_.queue, recordsDelegate_, context_->rvxUpkeep);
}

}  // namespace quellind
