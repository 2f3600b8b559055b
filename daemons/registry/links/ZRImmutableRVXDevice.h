// A read-only snapshot of a messaging-service device, as a link stores it and hands it to
// its owner and observers. Taken once, it never changes except for its Bluetooth UUID.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/messaging/RVXTypes.h"

namespace quellind {

class ZRImmutableRVXDevice {
 public:
  // initWithRVXDevice: a copy of every field of the live device; empty for no device.
  static std::shared_ptr<ZRImmutableRVXDevice> initWithRVXDevice(
      const std::shared_ptr<platform::messaging::RVXDevice>& device);

  bool isHSATrusted() const { return isHSATrusted_; }
  bool isDefaultPairedDevice() const { return isDefaultPairedDevice_; }
  bool isLocallyPaired() const { return isLocallyPaired_; }
  bool isActive() const { return isActive_; }
  bool isNearby() const { return nearby_; }
  bool isConnected() const { return connected_; }
  bool locallyPresent() const { return locallyPresent_; }

  const std::string& uniqueID() const { return uniqueID_; }
  const std::optional<std::string>& uniqueIDOverride() const { return uniqueIDOverride_; }
  const std::string& modelIdentifier() const { return modelIdentifier_; }
  const std::string& productName() const { return productName_; }
  const std::string& productVersion() const { return productVersion_; }
  const std::string& productBuildVersion() const { return productBuildVersion_; }
  const std::string& name() const { return name_; }
  const std::string& service() const { return service_; }
  const std::string& deviceColor() const { return deviceColor_; }
  const std::string& enclosureColor() const { return enclosureColor_; }

  // A version the device does not report reads platform::messaging::kRVXVersionAbsent.
  std::uint64_t pairingProtocolVersion() const { return pairingProtocolVersion_; }
  std::uint64_t minCompatibilityVersion() const { return minCompatibilityVersion_; }
  std::uint64_t maxCompatibilityVersion() const { return maxCompatibilityVersion_; }

  // The live device the snapshot was made from (for the local-pairing calls).
  const std::shared_ptr<platform::messaging::RVXDevice>& mutableRVXDevice() const { return mutableRVXDevice_; }
  const std::vector<std::string>& linkedUserURIs() const { return linkedUserURIs_; }
  const std::optional<platform::Uuid>& nsuuid() const { return nsuuid_; }
  // Also sets the UUID on the live device.
  void setNSUUID(std::optional<platform::Uuid> uuid);
  const platform::Data& pushToken() const { return pushToken_; }
  const std::optional<platform::Date>& lastActivityDate() const { return lastActivityDate_; }
  struct OperatingSystemVersion {
    std::int64_t majorVersion = 0, minorVersion = 0, patchVersion = 0;
  };
  const OperatingSystemVersion& operatingSystemVersion() const { return operatingSystemVersion_; }

  // One line: pointer, service, name, build, compatibility range, pairing protocol
  // version and the default-paired, active, nearby and connected flags.
  std::string description() const;

  explicit ZRImmutableRVXDevice(const std::shared_ptr<platform::messaging::RVXDevice>& device);

 private:
  bool isHSATrusted_, isDefaultPairedDevice_, isLocallyPaired_, isActive_;
  bool nearby_, connected_, locallyPresent_;
  std::string uniqueID_;
  std::optional<std::string> uniqueIDOverride_;
  std::string modelIdentifier_, productName_, productVersion_, productBuildVersion_, name_, service_, deviceColor_,
      enclosureColor_;
  std::uint64_t pairingProtocolVersion_, minCompatibilityVersion_, maxCompatibilityVersion_;
  std::shared_ptr<platform::messaging::RVXDevice> mutableRVXDevice_;
  std::vector<std::string> linkedUserURIs_;
  std::optional<platform::Uuid> nsuuid_;
  platform::Data pushToken_;
  std::optional<platform::Date> lastActivityDate_;
  OperatingSystemVersion operatingSystemVersion_;
};

}  // namespace quellind
