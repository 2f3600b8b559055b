#include "daemons/registry/bluetooth/KXCharacteristicReader.h"

#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXPairingAgent.h"
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using namespace platform::bluetooth;
using platform::Error;

std::shared_ptr<KXCharacteristicReader> KXCharacteristicReader::initWithDelegate(
    std::weak_ptr<KXCharacteristicReaderDelegate> delegate, double timeout, std::shared_ptr<KXPeripheralObserver> peripheral,
    const platform::Uuid& serviceUUID, const platform::Uuid& characteristicUUID) {
  auto reader = std::make_shared<KXCharacteristicReader>(Private{});
  KXLibraryLog().debug("KXCharacteristicReader: init to read characteristic %@", characteristicUUID);
  reader->timeout_ = timeout;
  reader->delegate_ = std::move(delegate);
  std::weak_ptr<KXResourceOwnerDelegate> self = reader;
  reader->central_ = KXFactory::sharedFactory()->agentManager()->newCentralManagerWithDelegate(self);
  reader->peripheral_ = std::move(peripheral);
  reader->peripheral_->setDelegate(self);
  reader->serviceUUID_ = serviceUUID;
  reader->characteristicUUID_ = characteristicUUID;
  KXFactory::queue()->async([weak = std::weak_ptr<KXCharacteristicReader>(reader)] {
    if (auto r = weak.lock()) r->update();
  });
  return reader;
}

KXCharacteristicReader::~KXCharacteristicReader() {
  if (timer_) timer_->cancel();
}

void KXCharacteristicReader::setState(std::uint64_t state) {
  state_ = state;
  KXLibraryLog().debug("KXCharacteristicReader _updateStateWithNewState:%d", static_cast<int>(state));
  auto stack = peripheral_ ? peripheral_->peripheral() : nullptr;
  const bool observerUp = peripheral_ && peripheral_->isAvailable() && stack;
  switch (state) {
    case kIdle:
      if (timer_) timer_->cancel();
      timer_.reset();
      service_.reset();
      characteristic_.reset();
      if (connector_) connector_->invalidate();
      connector_.reset();
      finishedARead_ = false;
      waitingForRead_ = false;
      break;
    case kConnecting:
      if (!timer_) {
        std::weak_ptr<KXCharacteristicReader> weak = shared_from_this();
        timer_ = KXFactory::newTimer(timeout_, [weak] {
          auto self = weak.lock();
          if (!self) return;
          self->timer_.reset();
          self->readTimedOut();
        });
      }
      if (!connector_ && peripheral_) connector_ = peripheral_->newConnectorWithDelegate(weak_from_this());
      service_.reset();
      characteristic_.reset();
      waitingForRead_ = false;
      break;
    case kDiscoveringService:
      if (observerUp) stack->discoverServices(std::vector<platform::Uuid>{serviceUUID_});
      break;
    case kDiscoveringCharacteristic:
      if (observerUp && service_) stack->discoverCharacteristics(std::vector<platform::Uuid>{characteristicUUID_}, service_);
      break;
    case kReading:
      if (observerUp && !waitingForRead_ && characteristic_) {
        waitingForRead_ = true;
        KXLibraryLog().debug("KXCharacteristicReader: reading %@", characteristicUUID_);
        stack->readValueForCharacteristic(characteristic_);
      }
      break;
  }
}

void KXCharacteristicReader::update() {
  auto keep = shared_from_this();
  if (finishedARead_) {
    setState(kIdle);
    return;
  }
  if (!central_ || !central_->isAvailable()) {
    if (state_ != kIdle) setState(kIdle);
    return;
  }
  if (!connector_ || !connector_->isAvailable()) {
    if (state_ != kConnecting) setState(kConnecting);
    return;
  }
  switch (state_) {
    case kIdle: setState(kConnecting); break;
    case kConnecting:
    case kDiscoveringService:
    case kDiscoveringCharacteristic:
      if (characteristic_) {
        setState(kReading);
      } else if (service_ && state_ != kDiscoveringCharacteristic) {
        setState(kDiscoveringCharacteristic);
      } else if (!service_ && state_ != kDiscoveringService) {
        setState(kDiscoveringService);
      }
      break;
    default: break;
  }
}

void KXCharacteristicReader::readTimedOut() {
  readFinished(Error::withDescription(kKXReadErrorDomain, kKXReadTimeoutCode, "Timeout reading from Bluetooth characteristic"),
               std::nullopt);
}

void KXCharacteristicReader::readFinished(const std::optional<Error>& error, const std::optional<platform::Data>& data) {
  auto keep = shared_from_this();
  if (timer_) timer_->cancel();
  timer_.reset();
  // A time-out ends the read wherever it stands; any other result only counts while reading.
  const bool timedOut = error && error->is(kKXReadErrorDomain, kKXReadTimeoutCode);
  if (state_ != kReading && !timedOut) return;
  finishedARead_ = true;
  waitingForRead_ = false;
  if (!error) readData_ = data;
  KXFactory::queue()->async([weak = weak_from_this(), error, data] {
    auto self = weak.lock();
    if (!self) return;
    auto owner = self->delegate_.lock();
    if (!owner) return;
    if (error) {
      owner->characteristicReaderDidFailWithError(*self, *error);
    } else {
      owner->characteristicReaderDidRead(*self, data.value_or(platform::Data{}));
    }
  });
  update();
}

void KXCharacteristicReader::peripheralDidDiscoverServices(const std::shared_ptr<SJPeripheral>& p,
                                                           const std::optional<Error>& error) {
  if (state_ != kDiscoveringService) return;
  if (error) {
    KXLibraryLog().error("KXCharacteristicReader: discover services failed %@", *error);
    return;
  }
  for (const auto& service : p->services()) {
    if (service->uuid() == serviceUUID_) {
      service_ = service;
      update();
      return;
    }
  }
}

void KXCharacteristicReader::peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<SJPeripheral>&,
                                                                            const std::shared_ptr<SJService>& service,
                                                                            const std::optional<Error>& error) {
  if (state_ != kDiscoveringCharacteristic) return;
  if (error) {
    KXLibraryLog().error("KXCharacteristicReader: discover characteristics failed %@", *error);
    return;
  }
  if (auto c = service->characteristicWithUuid(characteristicUUID_)) {
    characteristic_ = c;
    update();
  }
}

void KXCharacteristicReader::peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<SJPeripheral>&,
                                                                       const std::shared_ptr<SJCharacteristic>& c,
                                                                       const std::optional<Error>& error) {
  if (state_ != kReading || !characteristic_ || !c || c->uuid() != characteristic_->uuid()) return;
  if (error && error->is(kSJATTErrorDomain, kSJATTDatabaseOutOfSync)) {
    setState(kConnecting);
    update();
    return;
  }
  readFinished(error, c->value());
}

}  // namespace quellind
