// Peers and GATT attributes: the objects that managers hand out and take back.
//
// A peer is another device as this one sees it, named by a stable identifier. A service
// and its characteristics are either published by a peripheral manager (made with
// create()) or discovered on a remote peripheral (made by the stack). Objects that the
// stack hands out are touched on the queue of the manager that made them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/bluetooth/Types.h"

namespace platform::bluetooth {

class SJPeer {
 public:
  SJPeer(Uuid identifier, std::string name, SJPeerRole role = SJPeerRole::Unknown)
      : identifier_(identifier), name_(std::move(name)), role_(role) {}
  virtual ~SJPeer() = default;

  const Uuid& identifier() const { return identifier_; }
  // The peer's device name, when the stack has learnt it; empty otherwise.
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  SJPeerRole role() const { return role_; }
  bool isPeripheral() const { return role_ == SJPeerRole::Peripheral; }
  bool isCentral() const { return role_ == SJPeerRole::Central; }

  std::string description() const;

 private:
  Uuid identifier_;
  std::string name_;
  SJPeerRole role_;
};

// A central that connected to one of this device's peripheral managers.
class SJCentral : public SJPeer {
 public:
  SJCentral(Uuid identifier, std::string name) : SJPeer(identifier, std::move(name), SJPeerRole::Central) {}
};

class SJService;
class SJPeripheral;

class SJCharacteristic : public std::enable_shared_from_this<SJCharacteristic> {
 public:
  // A characteristic to publish. With a value it is served by the stack itself and must
  // be read-only; without one, every read and write goes to the peripheral manager's
  // delegate.
  static std::shared_ptr<SJCharacteristic> create(Uuid uuid, std::uint32_t properties, std::optional<Data> value,
                                                  std::uint32_t permissions);

  const Uuid& uuid() const { return uuid_; }
  std::uint32_t properties() const { return properties_; }
  std::uint32_t permissions() const { return permissions_; }
  // The published value, or on a discovered characteristic the last value read or
  // notified.
  const std::optional<Data>& value() const { return value_; }
  void setValue(std::optional<Data> value) { value_ = std::move(value); }
  std::shared_ptr<SJService> service() const { return service_.lock(); }
  bool isNotifying() const { return notifying_; }
  void setNotifying(bool notifying) { notifying_ = notifying; }

  // The stack's equality: same UUID, properties, permissions and value.
  bool isEqual(const SJCharacteristic& other) const;
  std::string description() const;

  // Internal: the stack sets the owning service.
  void setService(const std::shared_ptr<SJService>& service) { service_ = service; }

  struct Private {};
  SJCharacteristic(Private, Uuid uuid, std::uint32_t properties, std::optional<Data> value,
                   std::uint32_t permissions)
      : uuid_(uuid), properties_(properties), permissions_(permissions), value_(std::move(value)) {}

 private:
  Uuid uuid_;
  std::uint32_t properties_ = 0;
  std::uint32_t permissions_ = 0;
  std::optional<Data> value_;
  std::weak_ptr<SJService> service_;
  bool notifying_ = false;
};

class SJService : public std::enable_shared_from_this<SJService> {
 public:
  static std::shared_ptr<SJService> create(Uuid uuid, bool primary);

  const Uuid& uuid() const { return uuid_; }
  bool isPrimary() const { return primary_; }
  const std::vector<std::shared_ptr<SJCharacteristic>>& characteristics() const { return characteristics_; }
  // Publishing side: the characteristics to add with the service.
  void setCharacteristics(std::vector<std::shared_ptr<SJCharacteristic>> characteristics);
  std::shared_ptr<SJCharacteristic> characteristicWithUuid(const Uuid& uuid) const;
  // The remote peripheral of a discovered service; none for a published one.
  std::shared_ptr<SJPeripheral> peripheral() const { return peripheral_.lock(); }
  std::string description() const;

  // Internal: bookkeeping of discovered services.
  void setPeripheral(const std::shared_ptr<SJPeripheral>& peripheral) { peripheral_ = peripheral; }
  std::uint64_t generation() const { return generation_; }
  void setGeneration(std::uint64_t generation) { generation_ = generation; }

  struct Private {};
  SJService(Private, Uuid uuid, bool primary) : uuid_(uuid), primary_(primary) {}

 private:
  Uuid uuid_;
  bool primary_ = true;
  std::vector<std::shared_ptr<SJCharacteristic>> characteristics_;
  std::weak_ptr<SJPeripheral> peripheral_;
  std::uint64_t generation_ = 0;
};

// A read or write of one of this device's characteristics by a connected central. The
// delegate answers it with SJPeripheralManager::respondToRequest; for a read it first
// sets the value to send.
class SJATTRequest {
 public:
  SJATTRequest(std::uint64_t id, std::shared_ptr<SJCentral> central, std::shared_ptr<SJCharacteristic> characteristic,
               std::int64_t offset, Data value, bool expectsResponse, bool isRead = false)
      : id_(id),
        central_(std::move(central)),
        characteristic_(std::move(characteristic)),
        offset_(offset),
        value_(std::move(value)),
        expectsResponse_(expectsResponse),
        isRead_(isRead) {}

  const std::shared_ptr<SJCentral>& central() const { return central_; }
  const std::shared_ptr<SJCharacteristic>& characteristic() const { return characteristic_; }
  std::int64_t offset() const { return offset_; }
  const Data& value() const { return value_; }
  void setValue(Data value) { value_ = std::move(value); }
  // False for a write without response: answering it does nothing.
  bool expectsResponse() const { return expectsResponse_; }
  bool isRead() const { return isRead_; }
  std::uint64_t identifier() const { return id_; }

 private:
  std::uint64_t id_;
  std::shared_ptr<SJCentral> central_;
  std::shared_ptr<SJCharacteristic> characteristic_;
  std::int64_t offset_;
  Data value_;
  bool expectsResponse_;
  bool isRead_;
};

}  // namespace platform::bluetooth
