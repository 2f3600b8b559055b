// The companion app's registry over the registry client library and the real registry
// daemon: what the app runs on. The contract its callers see is ZRAppRegistryInterface's
// (ZRAppRegistryInterface.h); here requests are synchronous round trips to the daemon,
// bounded by the client's time limit, and the changes the daemon announces are read back
// from it and taken in on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/registry/Device.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace vazuda {

class ZRAppRegistry : public ZRAppRegistryInterface, public std::enable_shared_from_this<ZRAppRegistry> {
 public:
  // sharedInstance() and resetSharedInstance() are ZRAppRegistryInterface's.

  explicit ZRAppRegistry(std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> client);
  void start() override;

  void companionOOBDiscoverAndPairWithName(const std::string& name, const platform::Data& key,
                                           const platform::Dictionary& options, ZRCompletion begun) override;
  void unpairWithDevice(const ZRDevice& device, const platform::Dictionary& options, ZRCompletion begun) override;
  void companionPasscodePairWithDevice(const ZRDevice& device, const platform::Dictionary& options,
                                       ZRCompletion begun) override;
  void notifyPasscode(std::int64_t passcode, const ZRDevice& device) override;
  void beginDiscovery() override;
  void endDiscovery() override;
  void setActivePairedDevice(const ZRDevice& device, ZRCompletion completed) override;
  void abortPairingWithReason(const std::string& reason) override;
  void notifyPairingShouldContinue() override;
  void enterCompatibilityStateForDevice(std::uint16_t state, const platform::Uuid& pairingID) override;
  void setPairingClientCrashMonitoringSuspended(bool suspended) override;
  void pairingClientDidEnterPhase(const std::string& phase) override;
  void retriggerUnpairInfoDialog() override;
  void startWatchSetupPush() override;
  void stopWatchSetupPush() override;
  void setMigrationConsented(bool consented, const platform::Uuid& pairingID, ZRCompletion completed) override;
  void submitServerRequestReport(const std::string& requestType, double durationSeconds, std::uint32_t code) override;
  // How many times the app asked for the unpair-info dialog again.
  std::size_t retriggerRequests() const { return retriggers_; }

  void refresh() override;

 private:

  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> client_;
  bool observing_ = false;
  std::size_t retriggers_ = 0;
};

// The first device the registry lists as active, or none.
ZRDevice TRVActivePairedDevice();
std::string ZRDeviceName(const ZRDevice& device);
std::string ZRDeviceIDString(const ZRDevice& device);

}  // namespace vazuda
