/*
 * Runs GATT operations on a remote peripheral: each sends a host command, updates the local
 * service and characteristic objects from the reply, and then tells the delegate. Services come
 * first, then their characteristics, then reads, writes and notifications, because later steps
 * send back the generation number stamped on the service at discovery. Replies run on queue_ and
 * hold the peripheral weakly, so no callback follows once it is gone. Failures known at the time
 * of the call are also reported through the queue, not from inside the call.
 */
#include "platform/bluetooth/Peripheral.h"

#include <algorithm>

#include "platform/bluetooth/CentralManager.h"

namespace platform::bluetooth {

// Posts f to the queue, so a delegate is not re-entered from the method it has just called. f is
// skipped if the peripheral is gone by then.
template <typename F>
void SJPeripheral::later(F f) {
  queue_->async([weak = weak_from_this(), f = std::move(f)] {
    if (auto self = weak.lock()) f(self);
  });
}

// Tags are stored in the host under the identifier, so they outlive this object and are shared by
// others for the same peer.
void SJPeripheral::tag(const std::string& text) { host_->setTag(identifier(), text); }

std::vector<std::string> SJPeripheral::tags() const { return host_->tagsOfPeer(identifier()); }

namespace {
Error notConnected() { return makeError(kSJErrorNotConnected, "The peripheral is not connected"); }

// No filter and an empty filter both accept everything; a filter holding only A accepts A and
// rejects B.
bool wanted(const std::optional<std::vector<Uuid>>& filter, const Uuid& uuid) {
  return !filter || filter->empty() || std::find(filter->begin(), filter->end(), uuid) != filter->end();
}
}  // namespace

void SJPeripheral::discoverServices(std::optional<std::vector<Uuid>> serviceUuids) {
  if (state_ != SJPeripheralState::Connected) {
    return later([](const std::shared_ptr<SJPeripheral>& p) {
      if (auto d = p->delegate()) d->peripheralDidDiscoverServices(p, notConnected());
    });
  }
  std::weak_ptr<SJPeripheral> weak = weak_from_this();
  host_->command("discover", {Value(station_), Value(identifier())}, queue_,
                 [weak, serviceUuids](Result<Array> result) {
                   auto self = weak.lock();
                   if (!self) return;
                   std::optional<Error> error;
                   if (!result.ok()) {
                     error = result.error();
                   } else {
                     // Identifies the state of the remote database that this list describes. It is
                     // stamped on the services and sent with later requests.
                     std::uint64_t generation = result->size() > 0 ? (*result)[0].uint64Value() : 0;
                     std::vector<std::shared_ptr<SJService>> services;
                     if (const Array* list = result->size() > 1 ? (*result)[1].asArray() : nullptr) {
                       for (const Value& v : *list) {
                         auto uuid = v["uuid"].asUuid();
                         // Entries without a readable UUID are skipped along with unwanted ones.
                         if (!uuid || !wanted(serviceUuids, *uuid)) continue;
                         // A service counts as primary when the reply does not say.
                         auto service = SJService::create(*uuid, v["primary"].boolValue(true));
                         service->setPeripheral(self);
                         service->setGeneration(generation);
                         services.push_back(std::move(service));
                       }
                     }
                     // Replaces the whole list, and only on success: discovering A after B leaves
                     // just A. The new service objects start without characteristics, so these
                     // must be discovered again before receiveNotification can find them.
                     self->services_ = std::move(services);
                   }
                   if (auto d = self->delegate()) d->peripheralDidDiscoverServices(self, error);
                 });
}

void SJPeripheral::discoverCharacteristics(std::optional<std::vector<Uuid>> characteristicUuids,
                                           const std::shared_ptr<SJService>& service) {
  // Without a service there is nothing to report on, so the delegate is not called.
  if (!service) return;
  if (state_ != SJPeripheralState::Connected) {
    return later([service](const std::shared_ptr<SJPeripheral>& p) {
      if (auto d = p->delegate()) d->peripheralDidDiscoverCharacteristicsForService(p, service, notConnected());
    });
  }
  std::weak_ptr<SJPeripheral> weak = weak_from_this();
  // Uses the same command as discoverServices and picks this service's characteristics out of the
  // full reply.
  host_->command(
      "discover", {Value(station_), Value(identifier())}, queue_,
      [weak, service, characteristicUuids](Result<Array> result) {
        auto self = weak.lock();
        if (!self) return;
        std::optional<Error> error;
        if (!result.ok()) {
          error = result.error();
        } else if (result->empty() || (*result)[0].uint64Value() != service->generation()) {
          // The remote database changed since the service was discovered: a service stamped 3 does
          // not match a reply of generation 4. The caller has to discover services again to get
          // objects with the new number.
          error = makeATTError(kSJATTDatabaseOutOfSync);
        } else {
          const Array* list = result->size() > 1 ? (*result)[1].asArray() : nullptr;
          const Value* found = nullptr;
          if (list) {
            for (const Value& v : *list) {
              // The scan does not stop at a match, so the last entry wins if a UUID is listed
              // twice.
              if (v["uuid"].asUuid() == std::optional<Uuid>(service->uuid())) found = &v;
            }
          }
          if (!found) {
            error = makeATTError(kSJATTAttributeNotFound);
          } else {
            // Starts from a copy of the present list, so repeated discoveries with different
            // filters add up.
            auto characteristics = service->characteristics();
            if (const Array* chars = (*found)["characteristics"].asArray()) {
              for (const Value& c : *chars) {
                auto uuid = c["uuid"].asUuid();
                // Characteristics the service already has are skipped, which keeps their objects
                // together with the value and notifying flag they hold.
                if (!uuid || !wanted(characteristicUuids, *uuid) || service->characteristicWithUuid(*uuid)) continue;
                // Created without a value; a later read or notification fills it in.
                characteristics.push_back(SJCharacteristic::create(
                    *uuid, static_cast<std::uint32_t>(c["properties"].uint64Value()), std::nullopt, 0));
              }
            }
            service->setCharacteristics(std::move(characteristics));
          }
        }
        if (auto d = self->delegate()) d->peripheralDidDiscoverCharacteristicsForService(self, service, error);
      });
}

void SJPeripheral::readValueForCharacteristic(const std::shared_ptr<SJCharacteristic>& characteristic,
                                              std::int64_t offset) {
  if (!characteristic) return;
  // The characteristic refers to its service weakly. If the service has been released, its
  // generation and UUID cannot be sent, and the read fails as not connected.
  auto service = characteristic->service();
  if (state_ != SJPeripheralState::Connected || !service) {
    return later([characteristic](const std::shared_ptr<SJPeripheral>& p) {
      if (auto d = p->delegate()) d->peripheralDidUpdateValueForCharacteristic(p, characteristic, notConnected());
    });
  }
  std::weak_ptr<SJPeripheral> weak = weak_from_this();
  host_->command("read",
                 {Value(station_), Value(identifier()), Value(service->generation()), Value(service->uuid()),
                  Value(characteristic->uuid()), Value(offset)},
                 queue_, [weak, characteristic](Result<Array> result) {
                   auto self = weak.lock();
                   if (!self) return;
                   std::optional<Error> error;
                   if (!result.ok()) {
                     // The value from an earlier read or notification stays in place on failure.
                     error = result.error();
                   } else {
                     const Data* value = result->empty() ? nullptr : (*result)[0].asData();
                     // A successful read without data stores empty Data, so value() is then set,
                     // unlike before the first read.
                     characteristic->setValue(value ? *value : Data{});
                   }
                   // Notifications arrive through this same callback.
                   if (auto d = self->delegate()) d->peripheralDidUpdateValueForCharacteristic(self, characteristic, error);
                 });
}

void SJPeripheral::writeValue(const Data& value, const std::shared_ptr<SJCharacteristic>& characteristic,
                              SJWriteType type) {
  if (!characteristic) return;
  auto service = characteristic->service();
  bool withResponse = type == SJWriteType::WithResponse;
  if (state_ != SJPeripheralState::Connected || !service) {
    // A write without response has no completion callback, so it is dropped silently here.
    if (!withResponse) return;
    return later([characteristic](const std::shared_ptr<SJPeripheral>& p) {
      if (auto d = p->delegate()) d->peripheralDidWriteValueForCharacteristic(p, characteristic, notConnected());
    });
  }
  Array args{Value(station_), Value(identifier()), Value(service->generation()), Value(service->uuid()),
             Value(characteristic->uuid())};
  // The caller's bytes go in the value's place, borrowed: copied once on their way.
  const std::size_t place = args.size();
  // Reserves the slot for the bytes: five arguments precede it, so place is 5, and the response
  // flag follows at index 6. Adding an argument before this line moves place along with it.
  args.emplace_back();
  args.emplace_back(withResponse);
  // No reply handler is passed, so the delegate hears nothing about this write, whether it
  // succeeds or fails.
  if (!withResponse) return host_->command("write", std::move(args), place, value);
  std::weak_ptr<SJPeripheral> weak = weak_from_this();
  host_->command("write", std::move(args), place, value, queue_, [weak, characteristic](Result<Array> result) {
    auto self = weak.lock();
    if (!self) return;
    std::optional<Error> error;
    if (!result.ok()) error = result.error();
    if (auto d = self->delegate()) d->peripheralDidWriteValueForCharacteristic(self, characteristic, error);
  });
}

// Turns notifications on or off for one characteristic; the outcome is reported to the delegate in
// both cases.
void SJPeripheral::setNotifyValue(bool enabled, const std::shared_ptr<SJCharacteristic>& characteristic) {
  if (!characteristic) return;
  auto service = characteristic->service();
  if (state_ != SJPeripheralState::Connected || !service) {
    return later([characteristic](const std::shared_ptr<SJPeripheral>& p) {
      if (auto d = p->delegate()) {
        d->peripheralDidUpdateNotificationStateForCharacteristic(p, characteristic, notConnected());
      }
    });
  }
  std::weak_ptr<SJPeripheral> weak = weak_from_this();
  host_->command("notify",
                 {Value(station_), Value(identifier()), Value(service->generation()), Value(service->uuid()),
                  Value(characteristic->uuid()), Value(enabled)},
                 queue_, [weak, characteristic, enabled](Result<Array> result) {
                   auto self = weak.lock();
                   if (!self) return;
                   std::optional<Error> error;
                   // The flag changes only when the radio has accepted the request, so a failed
                   // attempt to disable leaves notifications flowing.
                   if (!result.ok()) error = result.error();
                   else characteristic->setNotifying(enabled);
                   if (auto d = self->delegate()) {
                     d->peripheralDidUpdateNotificationStateForCharacteristic(self, characteristic, error);
                   }
                 });
}

// Goes on to the next service with the same UUID when one lacks the characteristic. Finds only
// what has been discovered since services_ was last replaced.
std::shared_ptr<SJCharacteristic> SJPeripheral::discoveredCharacteristic(const Uuid& service,
                                                                         const Uuid& characteristic) const {
  for (const auto& s : services_) {
    if (s->uuid() == service) {
      if (auto c = s->characteristicWithUuid(characteristic)) return c;
    }
  }
  return nullptr;
}

void SJPeripheral::receiveNotification(const Uuid& service, const Uuid& characteristic, const Data& value) {
  auto c = discoveredCharacteristic(service, characteristic);
  // Drops values for characteristics that were not discovered or whose notifications are off, such
  // as one still on its way when they were disabled.
  if (!c || !c->isNotifying()) return;
  // Stored first, because the delegate is given the characteristic and reads the value from it.
  c->setValue(value);
  if (auto d = delegate()) d->peripheralDidUpdateValueForCharacteristic(shared_from_this(), c, std::nullopt);
}

}  // namespace platform::bluetooth
