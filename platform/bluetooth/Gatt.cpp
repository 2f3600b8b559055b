/*
 * Implements creation, comparison, lookup and text descriptions for GATT services and
 * characteristics, plus the description of a peer. A service holds its characteristics, and
 * setting them also points each one back at the service.
 */
#include "platform/bluetooth/Gatt.h"

namespace platform::bluetooth {

std::string SJPeer::description() const {
  const char* role = role_ == SJPeerRole::Central ? "central" : role_ == SJPeerRole::Peripheral ? "peripheral" : "peer";
  // The name is left out when empty: a peripheral named Lamp gives <peripheral, its identifier and
  // "Lamp">, an unnamed one just the role and identifier.
  return std::string("<") + role + " " + identifier_.string() + (name_.empty() ? "" : " \"" + name_ + "\"") + ">";
}

std::shared_ptr<SJCharacteristic> SJCharacteristic::create(Uuid uuid, std::uint32_t properties,
                                                           std::optional<Data> value, std::uint32_t permissions) {
  return std::make_shared<SJCharacteristic>(Private{}, uuid, properties, std::move(value), permissions);
}

// Compares content, not identity; the service a characteristic belongs to plays no part.
bool SJCharacteristic::isEqual(const SJCharacteristic& other) const {
  return uuid_ == other.uuid_ && properties_ == other.properties_ && permissions_ == other.permissions_ &&
         value_ == other.value_;
}

std::string SJCharacteristic::description() const {
  return "<characteristic " + uuid_.string() + " properties=" + std::to_string(properties_) +
         " permissions=" + std::to_string(permissions_) + ">";
}

std::shared_ptr<SJService> SJService::create(Uuid uuid, bool primary) {
  return std::make_shared<SJService>(Private{}, uuid, primary);
}

// Replaces the whole list. The service must already be owned by a shared_ptr, or shared_from_this
// throws; null entries are kept but skipped.
void SJService::setCharacteristics(std::vector<std::shared_ptr<SJCharacteristic>> characteristics) {
  characteristics_ = std::move(characteristics);
  for (auto& c : characteristics_) {
    if (c) c->setService(shared_from_this());
  }
}

// With duplicate UUIDs the first in list order wins; no match gives null.
std::shared_ptr<SJCharacteristic> SJService::characteristicWithUuid(const Uuid& uuid) const {
  for (const auto& c : characteristics_) {
    if (c && c->uuid() == uuid) return c;
  }
  return nullptr;
}

std::string SJService::description() const {
  return "<service " + uuid_.string() + (primary_ ? " primary" : "") + " characteristics=" +
         std::to_string(characteristics_.size()) + ">";
}

}  // namespace platform::bluetooth
