#include "daemons/registry/bluetooth/KXCharacteristicWriter.h"

#include "daemons/registry/bluetooth/KXDevice.h"
#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXPairingAgent.h"
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using namespace platform::bluetooth;
using platform::Error;

KXCharacteristicWriterWriteEntry::~KXCharacteristicWriterWriteEntry() {
  if (timer) timer->cancel();
}

std::shared_ptr<KXCharacteristicWriter> KXCharacteristicWriter::initWithPeripheral(
    std::shared_ptr<KXPeripheralObserver> peripheral, const platform::Uuid& serviceUUID,
    const platform::Uuid& characteristicUUID) {
  auto writer = std::make_shared<KXCharacteristicWriter>(Private{});
  KXLibraryLog().debug("KXCharacteristicWriter[%p]: initWithPeripheral call", static_cast<const void*>(writer.get()));
  std::weak_ptr<KXResourceOwnerDelegate> self = writer;
  writer->central_ = KXFactory::sharedFactory()->agentManager()->newCentralManagerWithDelegate(self);
  writer->peripheral_ = std::move(peripheral);
  writer->peripheral_->setDelegate(self);
  writer->serviceUUID_ = serviceUUID;
  writer->characteristicUUID_ = characteristicUUID;
  KXFactory::queue()->async([weak = std::weak_ptr<KXCharacteristicWriter>(writer)] {
    if (auto w = weak.lock()) w->update();
  });
  return writer;
}

KXCharacteristicWriter::~KXCharacteristicWriter() {
  KXLibraryLog().debug("KXCharacteristicWriter[%p]: dealloc call", static_cast<const void*>(this));
}

void KXCharacteristicWriter::writeData(const platform::Data& data, std::function<void()> begin, Completion completion) {
  writeData(data, 30.0, std::move(begin), std::move(completion));
}

void KXCharacteristicWriter::writeData(const platform::Data& data, double timeout, std::function<void()> begin,
                                       Completion completion) {
  auto entry = std::make_shared<Entry>();
  entry->data = data;
  entry->begin = std::move(begin);
  entry->completion = std::move(completion);
  entry->writer = shared_from_this();
  std::weak_ptr<Entry> weakEntry = entry;
  entry->timer = KXFactory::newTimer(timeout, [self = shared_from_this(), weakEntry] {
    if (auto e = weakEntry.lock()) self->writeTimedOut(e);
  });
  writeFIFO_.push_back(entry);
  update();
  write();
}

void KXCharacteristicWriter::invalidate() {
  KXLibraryLog().debug("KXCharacteristicWriter[%p]: invalidate call", static_cast<const void*>(this));
  invalidated_ = true;
  update();
}

void KXCharacteristicWriter::setState(std::uint64_t state) {
  if (state == state_) return;
  state_ = state;
  KXLibraryLog().debug("KXCharacteristicWriter[%p]: _updateStateWithNewState:%d", static_cast<const void*>(this),
                       static_cast<int>(state));
  auto stack = peripheral_ ? peripheral_->peripheral() : nullptr;
  switch (state) {
    case kIdle:
      service_.reset();
      characteristic_.reset();
      if (connector_) connector_->invalidate();
      connector_.reset();
      inFlight_.clear();
      break;
    case kConnecting:
      service_.reset();
      characteristic_.reset();
      if (!connector_ && peripheral_) connector_ = peripheral_->newConnectorWithDelegate(weak_from_this());
      inFlight_.clear();
      for (const auto& entry : writeFIFO_) {
        if (entry->completion) {
          entry->written = false;
        } else if (entry->written) {
          inFlight_.push_back(entry);
        }
      }
      break;
    case kDiscoveringService:
      if (stack) stack->discoverServices(std::vector<platform::Uuid>{serviceUUID_});
      break;
    case kDiscoveringCharacteristic:
      if (stack && service_) stack->discoverCharacteristics(std::vector<platform::Uuid>{characteristicUUID_}, service_);
      break;
    case kWriting: write(); break;
  }
}

void KXCharacteristicWriter::update() {
  auto keep = shared_from_this();
  if (invalidated_) {
    while (!writeFIFO_.empty()) writeFinished(Error::withDescription(kKXWriteErrorDomain, kKXWriterInvalidatedCode,
                                                                     "Writer invalidated"),
                                              writeFIFO_.front());
    setState(kIdle);
    if (central_) central_->invalidate();
    central_.reset();
    if (peripheral_) peripheral_->invalidate();
    peripheral_.reset();
    if (connector_) connector_->invalidate();
    connector_.reset();
    return;
  }
  if (!writeFIFO_.empty()) {
    if (central_ && central_->isAvailable() && connector_ && connector_->isAvailable()) {
      if (state_ == kConnecting || state_ == kDiscoveringService || state_ == kDiscoveringCharacteristic) {
        if (characteristic_) {
          setState(kWriting);
        } else if (service_) {
          setState(kDiscoveringCharacteristic);
        } else {
          setState(kDiscoveringService);
        }
      }
    } else if (state_ != kConnecting) {
      setState(kConnecting);
      // A connector made on entry may already be available.
      if (connector_ && connector_->isAvailable() && central_ && central_->isAvailable()) update();
    }
  } else if (state_ != kIdle) {
    setState(kIdle);
  }
}

void KXCharacteristicWriter::write() {
  if (state_ != kWriting || !characteristic_ || !peripheral_) return;
  auto stack = peripheral_->peripheral();
  for (auto entry : std::deque<std::shared_ptr<Entry>>(writeFIFO_)) {
    if (!entry->written) {
      entry->written = true;
      inFlight_.push_back(entry);
      KXLibraryLog().debug("KXCharacteristicWriter[%p]: writing %zu bytes", static_cast<const void*>(this),
                           entry->data.size());
      stack->writeValue(entry->data, characteristic_, SJWriteType::WithResponse);
    }
    if (entry->begin) {
      auto begin = std::move(entry->begin);
      entry->begin = nullptr;
      KXLibraryLog().debug("KXCharacteristicWriter[%p]: Calling write:withBegin:withCompletion: begin block()",
                           static_cast<const void*>(this));
      begin();
    }
  }
}

void KXCharacteristicWriter::writeTimedOut(const std::shared_ptr<Entry>& entry) {
  entry->timer.reset();
  writeFinished(Error::withDescription(kKXWriteErrorDomain, kKXWriteTimeoutCode,
                                       "Timeout writing to Bluetooth characteristic"),
                entry);
}

void KXCharacteristicWriter::writeFinished(const std::optional<Error>& error, std::shared_ptr<Entry> entry) {
  auto keep = shared_from_this();
  if (error) {
    KXLibraryLog().error("KXCharacteristicWriter[%p]: _writeFinishedWithError %@", static_cast<const void*>(this), *error);
  } else {
    KXLibraryLog().debug("KXCharacteristicWriter[%p]: _writeFinishedWithError no error", static_cast<const void*>(this));
  }
  if (!entry) {
    // A confirmation from the stack belongs to the oldest write still awaiting one; a
    // write that timed out meanwhile leaves an empty slot that takes its confirmation.
    if (inFlight_.empty()) return;
    entry = inFlight_.front().lock();
    inFlight_.pop_front();
    if (!entry) {
      update();
      return;
    }
  }
  auto it = std::find(writeFIFO_.begin(), writeFIFO_.end(), entry);
  if (it != writeFIFO_.end()) writeFIFO_.erase(it);
  if (entry->timer) entry->timer->cancel();
  entry->timer.reset();
  if (entry->completion) {
    KXFactory::queue()->async([completion = entry->completion, error] { completion(error); });
  }
  entry->writer.reset();
  update();
}

bool KXCharacteristicWriter::isOwnPeripheral(const std::shared_ptr<SJPeripheral>& p) const {
  return p && peripheral_ && peripheral_->peripheral() && p->identifier() == peripheral_->peripheral()->identifier();
}

void KXCharacteristicWriter::peripheralDidDiscoverServices(const std::shared_ptr<SJPeripheral>& p,
                                                           const std::optional<Error>& error) {
  if (!isOwnPeripheral(p) || state_ != kDiscoveringService) return;
  if (error) {
    KXLibraryLog().error("KXCharacteristicWriter[%p]: discover services failed %@", static_cast<const void*>(this), *error);
    setState(kConnecting);
    update();
    return;
  }
  for (const auto& service : p->services()) {
    if (service->uuid() == serviceUUID_) {
      service_ = service;
      KXLibraryLog().debug("KXCharacteristicWriter[%p]: Found service %@", static_cast<const void*>(this), serviceUUID_);
      setState(kDiscoveringCharacteristic);
      update();
      return;
    }
  }
  KXLibraryLog().error("KXCharacteristicWriter[%p]: Did NOT find service %@", static_cast<const void*>(this), serviceUUID_);
}

void KXCharacteristicWriter::peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<SJPeripheral>& p,
                                                                            const std::shared_ptr<SJService>& service,
                                                                            const std::optional<Error>& error) {
  if (!isOwnPeripheral(p) || state_ != kDiscoveringCharacteristic) return;
  if (error) {
    KXLibraryLog().error("KXCharacteristicWriter[%p]: discover characteristics failed %@", static_cast<const void*>(this),
                         *error);
    setState(kConnecting);
    update();
    return;
  }
  if (auto c = service->characteristicWithUuid(characteristicUUID_)) {
    characteristic_ = c;
    KXLibraryLog().debug("KXCharacteristicWriter[%p]: Found characteristic %@", static_cast<const void*>(this),
                         characteristicUUID_);
    setState(kWriting);
    update();
    return;
  }
  KXLibraryLog().error("KXCharacteristicWriter[%p]: Did NOT find characteristic %@", static_cast<const void*>(this),
                       characteristicUUID_);
}

void KXCharacteristicWriter::peripheralDidWriteValueForCharacteristic(const std::shared_ptr<SJPeripheral>& p,
                                                                      const std::shared_ptr<SJCharacteristic>& c,
                                                                      const std::optional<Error>& error) {
  if (!isOwnPeripheral(p) || state_ != kWriting || !c || c->uuid() != characteristicUUID_) return;
  if (error && error->is(kSJATTErrorDomain, kSJATTDatabaseOutOfSync)) {
    setState(kConnecting);
    update();
    return;
  }
  writeFinished(error, nullptr);
}

// ---- bulk ----

std::shared_ptr<KXBulkCharacteristicWriter> KXBulkCharacteristicWriter::initWithCharacteristicUUID(
    const platform::Uuid& uuid, Selector selector, platform::Data data) {
  auto writer = std::make_shared<KXBulkCharacteristicWriter>();
  ZRClientLog().info("Bulk Characteristic Writer coming online to write %zu bytes to %@", data.size(), uuid);
  writer->characteristicUUID_ = uuid;
  writer->selectorBlock_ = std::move(selector);
  writer->data_ = std::move(data);
  KXFactory::queue()->async([weak = std::weak_ptr<KXBulkCharacteristicWriter>(writer)] {
    if (auto w = weak.lock()) w->update();
  });
  return writer;
}

void KXBulkCharacteristicWriter::update() {
  if (invalidated_) {
    discoverer_.reset();
    for (auto& [device, entry] : deviceWriters_) {
      if (entry->writer) entry->writer->invalidate();
    }
    deviceWriters_.clear();
    return;
  }
  if (discoverer_) return;
  auto factory = KXFactory::sharedFactory();
  // The scan settings are shared by every discoverer of the daemon: while another owner
  // scans (a migration scanning for its peers by proximity), the writer joins that scan as
  // it is instead of turning it into a general one.
  if (!factory->discovererManager()->hasDiscoverers()) {
    factory->setDiscovererDeviceUUIDs(std::nullopt);
    factory->setDiscovererShouldScanForProximity(false);
  }
  discoverer_ = factory->newDiscovererWithDelegate(std::weak_ptr<KXDiscovererDelegate>(shared_from_this()));
  for (const auto& device : discoverer_->proximateDevices()) {
    KXFactory::queue()->async([weak = weak_from_this(), device] {
      auto self = weak.lock();
      if (self && self->discoverer_) self->discovererDeviceDidBecomeProximate(*self->discoverer_, device);
    });
  }
}

void KXBulkCharacteristicWriter::invalidate() {
  KXLibraryLog().info("KXBulkCharacteristicWriter: invalidate call");
  invalidated_ = true;
  update();
}

void KXBulkCharacteristicWriter::discovererDeviceDidBecomeProximate(KXDiscoverer&, const std::shared_ptr<KXDevice>& device) {
  if (invalidated_) return;
  std::optional<std::string> name;
  if (!device->name().empty()) name = device->name();
  if (selectorBlock_ && !selectorBlock_(name)) {
    KXLibraryLog().info("KXBulkCharacteristicWriter: Skipping characteristic write for %@", name);
    return;
  }
  KXLibraryLog().info("KXBulkCharacteristicWriter: Writing characteristic on BT device %@", name);
  auto entry = std::make_shared<KXWriterEntry>();
  entry->device = device;
  auto observer = device->newObserverWithDelegate({});
  if (!observer) return;
  entry->writer = KXCharacteristicWriter::initWithPeripheral(observer, kKXPairingServiceUUID, characteristicUUID_);
  deviceWriters_[device] = entry;
  std::weak_ptr<KXWriterEntry> weakEntry = entry;
  entry->writer->writeData(data_, kWriteTimeout, [] {}, [weakEntry](const std::optional<Error>&) {
    if (auto e = weakEntry.lock()) e->writer.reset();
  });
}

void KXBulkCharacteristicWriter::discovererDeviceDidBecomeUnproximate(KXDiscoverer&,
                                                                     const std::shared_ptr<KXDevice>& device) {
  auto it = deviceWriters_.find(device);
  if (it == deviceWriters_.end()) return;
  if (it->second->writer) it->second->writer->invalidate();
  deviceWriters_.erase(it);
}

}  // namespace quellind
