// One wrist device as braxild sees it: the messaging service's word on it (its identifier
// there, whether it is connected, active and locally paired, whether it left the list)
// joined with the registry's record of it (pairing ID, versions, product, serial number).
//
// Contract:
// - A record is made for a messaging device that has an identifier and a registry record
//   (initWithRVXDevice); otherwise there is none, and an error line says why.
// - updateRVXDevice takes the messaging service's newer word: a device with another
//   identifier is refused and changes nothing; nullptr makes the record a tombstone
//   (disconnected, inactive). The record is reachable while it is connected and both
//   active and locally paired; each change of that is told to every observer once,
//   asynchronously on the global queue of the caller's priority, inside a transaction.
// - The derived properties are read from the registry record on every call; the record is
//   the one found when the record was made, or the registry's newer one (setZRDevice).
// - Flags are kept on the record's own serial queue; every call may come from any queue
//   but that one. Observers are held weakly.
// - Two records are equal when their messaging identifiers are.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/registry/Device.h"

namespace braxil {

class BXLDevice;

class BXLDeviceObserver {
 public:
  virtual ~BXLDeviceObserver() = default;
  virtual void reachabilityChangedForDevice(const std::shared_ptr<BXLDevice>& device) = 0;
};

class BXLDevice : public std::enable_shared_from_this<BXLDevice> {
 public:
  using RegistryRecord = std::shared_ptr<const platform::registry::ZRMutableDevice>;
  // Where a record finds what the messaging service does not say.
  struct Sources {
    // The registry's record of a messaging device; nullptr when it has none.
    std::function<RegistryRecord(const platform::messaging::RVXDevice&)> registryDevice;
    // Whether the device's initial sync has not completed yet; none: it has.
    std::function<bool(const platform::Uuid& pairingID)> syncingIsRestrictedForPairingID;
  };

  static std::shared_ptr<BXLDevice> initWithRVXDevice(const std::shared_ptr<platform::messaging::RVXDevice>& device,
                                                      const Sources& sources);

  void updateRVXDevice(const std::shared_ptr<platform::messaging::RVXDevice>& device);
  void addObserver(const std::shared_ptr<BXLDeviceObserver>& observer);
  void removeObserver(const BXLDeviceObserver* observer);

  RegistryRecord zrDevice() const;
  void setZRDevice(RegistryRecord record);
  // The messaging service's last word on the device (none once it left the list).
  std::shared_ptr<platform::messaging::RVXDevice> rvxDevice() const;
  const std::string& rvxDeviceIdentifier() const { return rvxDeviceIdentifier_; }
  bool isConnected() const;
  bool isActivePairedDevice() const;
  bool isTombstone() const;
  bool syncingIsRestricted() const;
  void setSyncingIsRestricted(bool restricted);

  std::optional<platform::Uuid> pairingID() const;
  std::optional<std::string> productType() const;
  std::optional<std::string> osVersion() const;
  std::optional<std::string> osBuildVersion() const;
  std::optional<std::string> serialNumber() const;
  std::optional<std::string> UUID() const;
  // The model number and region info run together; "N/A" without a model number.
  std::string model() const;
  // "Unknown", "42mm", "38mm", or "Unhandled" for a size class this daemon does not know.
  std::string watchSize() const;
  bool supportsBraxilSync() const;
  // Whether a wrist system of that version takes part in the app sync (2.2.0 and later; a
  // device that does not say is taken to).
  static bool supportsBraxilSync(const std::optional<std::string>& osVersion);
  bool isReachable() const;

  bool operator==(const BXLDevice& other) const { return this == &other || rvxDeviceIdentifier_ == other.rvxDeviceIdentifier_; }
  std::size_t hash() const { return std::hash<std::string>{}(rvxDeviceIdentifier_); }

  struct Private {};
  BXLDevice(Private, std::string identifier);

 private:
  std::optional<std::string> stringProperty(const char* key) const;

  const std::string rvxDeviceIdentifier_;
  std::shared_ptr<platform::dispatch::Queue> internalQueue_;
  // On internalQueue_.
  RegistryRecord zrDevice_;
  std::shared_ptr<platform::messaging::RVXDevice> rvxDevice_;
  bool isConnected_ = false;
  bool isActivePairedDevice_ = false;
  bool isTombstone_ = false;
  bool syncingIsRestricted_ = false;
  std::vector<std::weak_ptr<BXLDeviceObserver>> observers_;
};

}  // namespace braxil
