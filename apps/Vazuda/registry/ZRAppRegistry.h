// The companion app's registry over the registry client library and the real registry
// daemon: what the app runs on. The contract its callers see is ZRAppRegistryInterface's
// (ZRAppRegistryInterface.h). A round trip to the daemon never runs on the main queue:
// requests and reads are made, in the order asked, on a serial queue of this object's own
// (each bounded by the client's time limit), and what they answer is taken in and handed
// on on the main queue, so a slow daemon holds back only its own answers, never a screen.
// The one exception is start()'s first read, made at once for a caller that decides from
// it there and then; the app's launch uses startWithoutWaiting(), whose first read is made
// on that queue like any other and taken in on the main queue when the daemon answers.
// The changes the daemon announces are read back from it and taken in on the main queue.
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
#include "platform/dispatch/Queue.h"
#include "platform/registry/Device.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace vazuda {

class ZRAppRegistry : public ZRAppRegistryInterface, public std::enable_shared_from_this<ZRAppRegistry> {
 public:
  // sharedInstance() and resetSharedInstance() are ZRAppRegistryInterface's.

  explicit ZRAppRegistry(std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> client);
  void start() override;
  void startWithoutWaiting() override;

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
  std::optional<platform::Value> resolvedProperty(const ZRDevice& device, const std::string& key) override;
  // How many times the app asked for the unpair-info dialog again.
  std::size_t retriggerRequests() const { return retriggers_; }

  void refresh() override;

 private:
  using Call = std::function<std::optional<platform::Error>(platform::registry::ZRPairedDeviceRegistry& client)>;
  // Makes the call on the calls' queue; then, on the main queue, reads the answer back
  // into the copy first when `thenRead` (a request the daemon answers once it has ended)
  // and hands the error, if any, to `answered`.
  void request(Call call, std::function<void(const std::optional<platform::Error>&)> answered, bool thenRead = false);
  // A request whose only answer is a line in the log when it fails.
  void requestLogged(Call call, std::string what);
  // Takes in the collection read (or the failure to read), then the first read has landed.
  void takeRead(const platform::Result<std::shared_ptr<platform::registry::ZRMutableDeviceCollection>>& read);

  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> client_;
  std::shared_ptr<platform::dispatch::Queue> calls_;
  // What the daemon's change notices bring, taken in on the main queue.
  std::function<void(const std::string& name)> follower();
  void setUpCallbacks();

  bool observing_ = false;
  // startWithoutWaiting() asked to follow the changes; the answer is not in yet.
  bool startingToFollow_ = false;
  std::size_t retriggers_ = 0;
};

// The first device the registry lists as active, or none (a screen's registry, from its
// services).
ZRDevice TRVActivePairedDevice(const std::shared_ptr<ZRAppRegistryInterface>& registry);
std::string ZRDeviceName(const ZRDevice& device);
std::string ZRDeviceIDString(const ZRDevice& device);
// The watch's own device identifier (its UDID), by which services outside the registry,
// such as device finding, know it, as the registry resolves it; empty when the watch has
// not told it or the registry does not give it.
std::string ZRDeviceUDIDString(const ZRDevice& device, ZRAppRegistryInterface& registry);

}  // namespace vazuda
