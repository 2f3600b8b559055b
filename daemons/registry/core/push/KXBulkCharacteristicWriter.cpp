#include "daemons/registry/core/push/KXBulkCharacteristicWriter.h"

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {
// Kept apart from the Bluetooth engine's classes of the same names, which the daemon also links.
namespace push {

namespace bt = platform::bluetooth;
using platform::Uuid;

std::shared_ptr<KXBulkCharacteristicWriter> KXBulkCharacteristicWriter::create(
    const Uuid& characteristicUUID, SelectorBlock selectorBlock, platform::Data data,
    std::shared_ptr<platform::dispatch::Queue> queue, std::shared_ptr<bt::Host> host) {
  auto writer = std::make_shared<KXBulkCharacteristicWriter>(Private{}, characteristicUUID, std::move(selectorBlock),
                                                             std::move(data), queue);
  writer->central_ = bt::SJCentralManager::create(writer, std::move(queue), std::move(host));
  KXLifecycleLog().log("Bulk characteristic writer for %@ started", characteristicUUID);
  return writer;
}

KXBulkCharacteristicWriter::KXBulkCharacteristicWriter(Private, const Uuid& characteristicUUID,
                                                       SelectorBlock selectorBlock, platform::Data data,
                                                       std::shared_ptr<platform::dispatch::Queue> queue)
    : characteristicUUID_(characteristicUUID),
      serviceUUID_(*Uuid::parse(kKXRegistryServiceUUID)),
      selectorBlock_(std::move(selectorBlock)),
      data_(std::move(data)),
      queue_(std::move(queue)) {}

KXBulkCharacteristicWriter::~KXBulkCharacteristicWriter() {
  if (!invalidated_) invalidate();
}

void KXBulkCharacteristicWriter::invalidate() {
  if (invalidated_) return;
  invalidated_ = true;
  if (central_) {
    central_->stopScan();
    for (auto& [identifier, attempt] : attempts_) central_->cancelPeripheralConnection(attempt.peripheral);
    central_->setDelegate({});
  }
  attempts_.clear();
  central_.reset();
  KXLifecycleLog().log("Bulk characteristic writer for %@ invalidated after %zu devices", characteristicUUID_,
                       written_.size());
}

KXBulkCharacteristicWriter::Attempt* KXBulkCharacteristicWriter::attemptFor(
    const std::shared_ptr<bt::SJPeripheral>& peripheral) {
  if (invalidated_ || !peripheral) return nullptr;
  auto it = attempts_.find(peripheral->identifier());
  return it == attempts_.end() ? nullptr : &it->second;
}

void KXBulkCharacteristicWriter::giveUp(const std::shared_ptr<bt::SJPeripheral>& peripheral, const std::string& why,
                                        const std::optional<platform::Error>& error) {
  auto* attempt = attemptFor(peripheral);
  if (!attempt) return;
  KXLibraryLog().error("Could not write %@ to %@ (%{public}@): %{public}@ %@", characteristicUUID_,
                       peripheral->identifier(), attempt->name, why,
                       error ? error->description() : std::string("(no error)"));
  auto held = attempt->peripheral;
  attempts_.erase(peripheral->identifier());
  if (central_) central_->cancelPeripheralConnection(held);
}

void KXBulkCharacteristicWriter::centralManagerDidUpdateState(bt::SJCentralManager& manager) {
  if (invalidated_) return;
  if (manager.state() == bt::SJManagerState::PoweredOn) {
    // Every device comes to the writer once per scan; a new scan after a stack restart
    // gives the ones that failed another chance.
    manager.scanForPeripheralsWithServices(std::nullopt);
  } else {
    // Leaving PoweredOn ended every link; what was under way has to start over.
    attempts_.clear();
  }
}

void KXBulkCharacteristicWriter::centralManagerDidDiscoverPeripheral(bt::SJCentralManager& manager,
                                                                     const std::shared_ptr<bt::SJPeripheral>& peripheral,
                                                                     const platform::Dictionary& advertisementData,
                                                                     std::int64_t) {
  if (invalidated_ || !peripheral) return;
  const Uuid& identifier = peripheral->identifier();
  if (written_.count(identifier) || attempts_.count(identifier)) return;
  std::string name = advertisementData[bt::kSJAdvertisementDataLocalNameKey].stringValue(peripheral->name());
  if (!selectorBlock_ || !selectorBlock_(name)) return;
  KXLibraryLog().log("Writing %@ to %@ (%{public}@)", characteristicUUID_, identifier, name);
  attempts_[identifier] = Attempt{peripheral, name};
  peripheral->setDelegate(weak_from_this());
  manager.connectPeripheral(peripheral);
}

void KXBulkCharacteristicWriter::centralManagerDidConnectPeripheral(bt::SJCentralManager&,
                                                                    const std::shared_ptr<bt::SJPeripheral>& peripheral) {
  if (!attemptFor(peripheral)) return;
  peripheral->discoverServices(std::vector<Uuid>{serviceUUID_});
}

void KXBulkCharacteristicWriter::centralManagerDidFailToConnectPeripheral(
    bt::SJCentralManager&, const std::shared_ptr<bt::SJPeripheral>& peripheral,
    const std::optional<platform::Error>& error) {
  giveUp(peripheral, "no connection", error);
}

void KXBulkCharacteristicWriter::centralManagerDidDisconnectPeripheral(
    bt::SJCentralManager&, const std::shared_ptr<bt::SJPeripheral>& peripheral,
    const std::optional<platform::Error>& error) {
  giveUp(peripheral, "disconnected before the write", error);
}

void KXBulkCharacteristicWriter::peripheralDidDiscoverServices(const std::shared_ptr<bt::SJPeripheral>& peripheral,
                                                               const std::optional<platform::Error>& error) {
  if (!attemptFor(peripheral)) return;
  if (error) return giveUp(peripheral, "service discovery failed", error);
  for (const auto& service : peripheral->services()) {
    if (service->uuid() == serviceUUID_) {
      peripheral->discoverCharacteristics(std::vector<Uuid>{characteristicUUID_}, service);
      return;
    }
  }
  giveUp(peripheral, "no registry service", std::nullopt);
}

void KXBulkCharacteristicWriter::peripheralDidDiscoverCharacteristicsForService(
    const std::shared_ptr<bt::SJPeripheral>& peripheral, const std::shared_ptr<bt::SJService>& service,
    const std::optional<platform::Error>& error) {
  if (!attemptFor(peripheral)) return;
  if (error) return giveUp(peripheral, "characteristic discovery failed", error);
  auto characteristic = service ? service->characteristicWithUuid(characteristicUUID_) : nullptr;
  if (!characteristic) return giveUp(peripheral, "no such characteristic", std::nullopt);
  peripheral->writeValue(data_, characteristic, bt::SJWriteType::WithResponse);
}

void KXBulkCharacteristicWriter::peripheralDidWriteValueForCharacteristic(
    const std::shared_ptr<bt::SJPeripheral>& peripheral, const std::shared_ptr<bt::SJCharacteristic>&,
    const std::optional<platform::Error>& error) {
  auto* attempt = attemptFor(peripheral);
  if (!attempt) return;
  if (error) return giveUp(peripheral, "the write failed", error);
  KXLibraryLog().log("Wrote %@ to %@ (%{public}@)", characteristicUUID_, peripheral->identifier(), attempt->name);
  written_.insert(peripheral->identifier());
  auto held = attempt->peripheral;
  attempts_.erase(peripheral->identifier());
  if (central_) central_->cancelPeripheralConnection(held);
}

}  // namespace push
}  // namespace quellind
