#include "tools/wrist-sim/radio/RadioPresence.h"

#include "platform/log/Log.h"

namespace wristsim {

using namespace platform;
using namespace platform::bluetooth;

namespace {
auto& radioLog() { return log::Logger::get("com.orvek.wristsim", "radio"); }
}  // namespace

std::shared_ptr<RadioPresence> RadioPresence::create(Config config, std::shared_ptr<dispatch::Queue> queue) {
  auto radio = config.radio ? config.radio : Radio::processDefault();
  auto host = Host::create(radio, config.hostName);
  if (!host) return nullptr;
  return std::make_shared<RadioPresence>(Private{}, std::move(config), std::move(host), std::move(queue));
}

RadioPresence::RadioPresence(Private, Config config, std::shared_ptr<Host> host, std::shared_ptr<dispatch::Queue> queue)
    : config_(std::move(config)), host_(std::move(host)), queue_(std::move(queue)) {}

RadioPresence::~RadioPresence() {
  if (manager_) manager_->setDelegate({});
}

void RadioPresence::start(AttachedHandler attached, AdvertisingHandler advertising) {
  attached_ = std::move(attached);
  advertising_ = std::move(advertising);
  manager_ = SJPeripheralManager::create(weak_from_this(), queue_, host_);
}

void RadioPresence::setLocalName(std::string name) { localName_ = std::move(name); }
void RadioPresence::setInfo(Data info) { info_ = std::move(info); }

void RadioPresence::setAdvertising(bool on) {
  wantAdvertising_ = on;
  if (!manager_) return;
  if (on) {
    advertiseIfWanted();
  } else if (manager_->isAdvertising()) {
    manager_->stopAdvertising();
    radioLog().log("Stopped advertising");
  }
}

bool RadioPresence::isAdvertising() const { return manager_ && manager_->isAdvertising(); }
SJManagerState RadioPresence::state() const { return manager_ ? manager_->state() : SJManagerState::Unknown; }
Uuid RadioPresence::identifier() const { return host_->identifier(); }

void RadioPresence::peripheralManagerDidUpdateState(SJPeripheralManager& manager) {
  auto state = manager.state();
  radioLog().log("Radio state %{public}@ (host %{public}@ %{public}@)",
                 stringFromManagerState(static_cast<std::int64_t>(state)).value_or("?"), host_->name(),
                 host_->identifier());
  if (!reportedAttach_) {
    reportedAttach_ = true;
    if (attached_) attached_(host_->identifier());
  }
  if (state == SJManagerState::PoweredOn) {
    publish();
  } else {
    serviceAdded_ = false;  // the stack dropped it
  }
}

void RadioPresence::publish() {
  if (serviceAdded_) return;
  auto service = SJService::create(config_.serviceUUID, true);
  auto info = SJCharacteristic::create(*Uuid::parse(kInfoCharacteristicUUID), kSJPropertyRead, info_,
                                       kSJPermissionReadable);
  mailboxCharacteristic_ = SJCharacteristic::create(
      *Uuid::parse(kMailboxCharacteristicUUID),
      kSJPropertyRead | kSJPropertyWrite | kSJPropertyWriteWithoutResponse | kSJPropertyNotify, std::nullopt,
      kSJPermissionReadable | kSJPermissionWriteable);
  service->setCharacteristics({info, mailboxCharacteristic_});
  manager_->addService(service);
}

void RadioPresence::peripheralManagerDidAddService(SJPeripheralManager&, const std::shared_ptr<SJService>& service,
                                                   const std::optional<Error>& error) {
  if (error) {
    radioLog().error("Cannot publish service %{public}@: %@", service->uuid(), *error);
    if (advertising_) advertising_(error);
    return;
  }
  serviceAdded_ = true;
  radioLog().log("Published service %{public}@", service->uuid());
  advertiseIfWanted();
}

void RadioPresence::advertiseIfWanted() {
  if (!wantAdvertising_ || !serviceAdded_ || manager_->state() != SJManagerState::PoweredOn) return;
  Dictionary data{{kSJAdvertisementDataLocalNameKey, Value(localName_)},
                  {kSJAdvertisementDataServiceUUIDsKey, Value(Array{Value(config_.serviceUUID)})}};
  manager_->startAdvertising(data);
}

void RadioPresence::peripheralManagerDidStartAdvertising(SJPeripheralManager&, const std::optional<Error>& error) {
  if (error) {
    radioLog().error("Cannot advertise: %@", *error);
  } else {
    radioLog().log("Advertising \"%{public}@\" with service %{public}@", localName_, config_.serviceUUID);
  }
  if (advertising_) advertising_(error);
}

void RadioPresence::peripheralManagerDidReceiveReadRequest(SJPeripheralManager& manager,
                                                           const std::shared_ptr<SJATTRequest>& request) {
  if (request->characteristic()->uuid() != mailboxCharacteristic_->uuid()) {
    manager.respondToRequest(request, kSJATTReadNotPermitted);
    return;
  }
  if (request->offset() < 0 || static_cast<std::size_t>(request->offset()) > mailbox_.size()) {
    manager.respondToRequest(request, kSJATTInvalidOffset);
    return;
  }
  request->setValue(Data(mailbox_.begin() + request->offset(), mailbox_.end()));
  radioLog().log("Central %{public}@ read the mailbox (%zu bytes)", request->central()->identifier(),
                 mailbox_.size());
  manager.respondToRequest(request, kSJATTSuccess);
}

void RadioPresence::peripheralManagerDidReceiveWriteRequests(SJPeripheralManager& manager,
                                                             const std::vector<std::shared_ptr<SJATTRequest>>& requests) {
  if (requests.empty()) return;
  // The requests of one call succeed or fail together: check them all first.
  for (const auto& request : requests) {
    if (request->characteristic()->uuid() != mailboxCharacteristic_->uuid()) {
      if (requests.front()->expectsResponse()) manager.respondToRequest(requests.front(), kSJATTWriteNotPermitted);
      return;
    }
    if (request->offset() < 0 || static_cast<std::size_t>(request->offset()) > mailbox_.size()) {
      if (requests.front()->expectsResponse()) manager.respondToRequest(requests.front(), kSJATTInvalidOffset);
      return;
    }
  }
  for (const auto& request : requests) {
    mailbox_.resize(static_cast<std::size_t>(request->offset()));
    mailbox_.insert(mailbox_.end(), request->value().begin(), request->value().end());
    radioLog().log("Central %{public}@ wrote %zu bytes to the mailbox", request->central()->identifier(),
                   request->value().size());
  }
  if (requests.front()->expectsResponse()) manager.respondToRequest(requests.front(), kSJATTSuccess);
  manager.updateValue(mailbox_, mailboxCharacteristic_);
}

void RadioPresence::peripheralManagerCentralDidSubscribeToCharacteristic(
    SJPeripheralManager&, const std::shared_ptr<SJCentral>& central,
    const std::shared_ptr<SJCharacteristic>& characteristic) {
  radioLog().log("Central %{public}@ subscribed to %{public}@", central->identifier(), characteristic->uuid());
}

}  // namespace wristsim
