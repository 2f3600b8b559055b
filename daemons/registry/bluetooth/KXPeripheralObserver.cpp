/*
 * Relays a stack peripheral's delegate callbacks to the owners of its live handles, and runs a
 * one-shot job over peripherals the stack knows. The factory registers itself as the delegate, and
 * its callbacks go through forEachOwner, which looks the owners up at the moment of the call.
 * Connectors come from a connector manager that is fetched on first use and then held. The
 * processor is driven by update(), which may run several times while the central manager is not
 * ready and ends after the pass that does the work.
 */
#include "daemons/registry/bluetooth/KXPeripheralObserver.h"

#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXPairingAgent.h"
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using namespace platform::bluetooth;
using platform::Error;

KXPeripheralObserverFactory::KXPeripheralObserverFactory(Private, std::shared_ptr<SJPeripheral> peripheral)
    : KXNullResourceManager(KXFactory::queue()), peripheral_(std::move(peripheral)) {}

std::shared_ptr<KXPeripheralObserverFactory> KXPeripheralObserverFactory::initWithPeripheral(
    std::shared_ptr<SJPeripheral> peripheral) {
  auto factory = std::make_shared<KXPeripheralObserverFactory>(Private{}, std::move(peripheral));
  // Registration waits until make_shared has returned, because a weak pointer to the factory needs
  // an owning shared_ptr, which does not exist yet inside the constructor. The peripheral must not
  // be null, since it is dereferenced here.
  factory->peripheral_->setDelegate(std::weak_ptr<SJPeripheralDelegate>(factory));
  return factory;
}

std::shared_ptr<KXResource> KXPeripheralObserverFactory::makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::make_shared<KXPeripheralObserver>(shared_from_this(), std::move(owner));
}

std::shared_ptr<KXPeripheralObserver> KXPeripheralObserverFactory::newObserverWithDelegate(
    std::weak_ptr<KXResourceOwnerDelegate> owner) {
  // The unchecked cast holds because the base class builds the handle through the makeResource
  // override above.
  return std::static_pointer_cast<KXPeripheralObserver>(newResourceWithDelegate(std::move(owner)));
}

const std::shared_ptr<KXPeripheralConnectorManager>& KXPeripheralObserverFactory::connectorManager() {
  if (!connectorManager_) {
    // The shared connector factory keeps only a weak entry, so this member is what holds the
    // manager between calls.
    connectorManager_ =
        KXPeripheralConnectorManagerFactory::sharedConnectorManagerFactory().connectorManagerWithUuid(peripheral_->identifier());
  }
  return connectorManager_;
}

std::shared_ptr<KXPeripheralConnector> KXPeripheralObserverFactory::newConnectorWithDelegate(
    std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return connectorManager()->newConnectorWithDelegate(std::move(owner));
}

void KXPeripheralObserverFactory::forEachOwner(const std::function<void(SJPeripheralDelegate&)>& call) {
  enumerateResourcesAs<KXPeripheralObserver>([&](const std::shared_ptr<KXPeripheralObserver>& observer) {
    // An owner that is gone, or that does not implement the peripheral delegate protocol, comes
    // back null and is passed over. The local pointer keeps the owner alive during the call.
    if (auto owner = observer->peripheralOwner()) call(*owner);
  });
}

void KXPeripheralObserverFactory::peripheralDidDiscoverServices(const std::shared_ptr<SJPeripheral>& p,
                                                                const std::optional<Error>& error) {
  forEachOwner([&](SJPeripheralDelegate& owner) { owner.peripheralDidDiscoverServices(p, error); });
}

void KXPeripheralObserverFactory::peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<SJPeripheral>& p,
                                                                                 const std::shared_ptr<SJService>& s,
                                                                                 const std::optional<Error>& error) {
  forEachOwner([&](SJPeripheralDelegate& owner) { owner.peripheralDidDiscoverCharacteristicsForService(p, s, error); });
}

void KXPeripheralObserverFactory::peripheralDidUpdateValueForCharacteristic(
    const std::shared_ptr<SJPeripheral>& p, const std::shared_ptr<SJCharacteristic>& c, const std::optional<Error>& error) {
  ZRClientLog().debug("didUpdateValueForCharacteristic was called");
  forEachOwner([&](SJPeripheralDelegate& owner) { owner.peripheralDidUpdateValueForCharacteristic(p, c, error); });
}

void KXPeripheralObserverFactory::peripheralDidWriteValueForCharacteristic(
    const std::shared_ptr<SJPeripheral>& p, const std::shared_ptr<SJCharacteristic>& c, const std::optional<Error>& error) {
  forEachOwner([&](SJPeripheralDelegate& owner) { owner.peripheralDidWriteValueForCharacteristic(p, c, error); });
}

std::shared_ptr<KXPeripheralProcessor> KXPeripheralProcessor::initWithDeviceIDs(std::vector<platform::Uuid> deviceIDs,
                                                                                Block block,
                                                                                std::function<void()> completion) {
  auto processor = std::make_shared<KXPeripheralProcessor>();
  processor->deviceIDs_ = std::move(deviceIDs);
  processor->block_ = std::move(block);
  processor->completion_ = std::move(completion);
  // This self-reference keeps the processor alive while it waits, as the central manager handle
  // gets only a weak pointer to it; update() clears it at the end.
  processor->me_ = processor;
  KXFactory::queue()->async([processor] { processor->update(); });
  return processor;
}

void KXPeripheralProcessor::update() {
  // An empty me_ means the work is done, so a notification that was still queued has no effect.
  if (!me_) return;
  if (!centralManager_) {
    centralManager_ = KXFactory::sharedFactory()->newCentralManagerWithDelegate(
        std::weak_ptr<KXResourceOwnerDelegate>(shared_from_this()));
  }
  // Nothing is lost by returning here: the handle stays in place, and a later availability or
  // state callback enters update() again.
  if (!centralManager_->isAvailable() || !centralManager_->manager()) return;
  // If the stack returns two peripherals for three UUIDs, the block runs twice and the completion
  // once; with none returned, the completion still runs.
  for (const auto& peripheral : centralManager_->manager()->retrievePeripheralsWithIdentifiers(deviceIDs_)) {
    if (block_) block_(peripheral);
  }
  if (completion_) completion_();
  // Clearing me_ may drop the last lasting reference, so this local one keeps the members valid
  // for the line after it.
  auto keep = shared_from_this();
  me_.reset();
  centralManager_.reset();
}

}  // namespace quellind
