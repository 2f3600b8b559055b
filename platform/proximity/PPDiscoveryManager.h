// Discovery of nearby wrist devices that advertise for pairing, on the simulated radio.
//
// Contract:
// - Main queue only: make, call and release it there. Discovered devices are posted as
//   PPDeviceWasDiscoveredNotification on the default notification centre (no sender), on
//   the main queue, with the device's identifier, advertised name and signal strength.
// - begin() starts one discovery (a second begin() while one runs does nothing); end()
//   stops it and is harmless when none runs. While none runs the manager holds no radio
//   device, so an idle manager costs nothing.
// - Only devices advertising the pairing service whose signal is at least the limit count
//   as nearby; each is posted once per discovery, the first time it is heard that strong
//   (a device that comes closer during a discovery is posted when it gets there).
// - The limit is PPDiscoveryLimitDefault unless an override is set.
// - The phone's pairing device on the radio belongs to the registry daemon; discovery
//   listens on a device of its own (a passive scan, it never advertises or connects).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/Radio.h"

namespace platform::proximity {

inline constexpr const char* PPDeviceWasDiscoveredNotification = "PPDeviceWasDiscoveredNotification";
// The user information of the notification.
inline constexpr const char* PPDiscoveredDeviceIdentifierKey = "PPDiscoveredDeviceIdentifier";  // UUID string
inline constexpr const char* PPDiscoveredDeviceNameKey = "PPDiscoveredDeviceName";              // may be empty
inline constexpr const char* PPDiscoveredDeviceRSSIKey = "PPDiscoveredDeviceRSSI";              // dBm

// Signal limits in dBm: a device heard weaker than the limit is not near enough.
inline constexpr std::int64_t PPDiscoveryLimitDefault = -45;
// The companion app's set-up: a watch on the same table as the phone.
inline constexpr std::int64_t PPDiscoveryLimitVazuda = -60;

// The service a wrist device advertises while it waits to be paired.
inline constexpr const char* kPPPairingServiceUUID = "9AA4730F-B25C-4CC3-B821-C931559FC196";

class PPDiscoveryManager : public bluetooth::SJCentralManagerDelegate,
                           public std::enable_shared_from_this<PPDiscoveryManager> {
 public:
  // Makes the radio device a discovery listens on; called at each begin().
  using HostMaker = std::function<std::shared_ptr<bluetooth::Host>()>;

  // The process's manager. Its device is "<BLUETOOTH_HOST_NAME>-proximity" (default
  // "phone-proximity") on the process default radio.
  static std::shared_ptr<PPDiscoveryManager> sharedDiscoveryManager();
  // Tests: the manager sharedDiscoveryManager() gives until reset (nullptr: the default).
  static void setSharedDiscoveryManagerForTesting(std::shared_ptr<PPDiscoveryManager> manager);

  static std::shared_ptr<PPDiscoveryManager> create(HostMaker hostMaker = {});
  ~PPDiscoveryManager() override;

  void setSignalLimitOverride(std::optional<std::int64_t> limit) { signalLimitOverride_ = limit; }
  std::optional<std::int64_t> signalLimitOverride() const { return signalLimitOverride_; }
  std::int64_t signalLimit() const { return signalLimitOverride_.value_or(PPDiscoveryLimitDefault); }

  void begin();
  void end();
  bool isDiscovering() const { return discovering_; }
  // Whether the radio answered and the scan runs.
  bool isScanning() const;
  // How many discoveries have begun (for tests).
  std::size_t discoveriesBegun() const { return begun_; }

  void centralManagerDidUpdateState(bluetooth::SJCentralManager& manager) override;
  void centralManagerDidDiscoverPeripheral(bluetooth::SJCentralManager& manager,
                                           const std::shared_ptr<bluetooth::SJPeripheral>& peripheral,
                                           const Dictionary& advertisementData, std::int64_t rssi) override;

  struct Private {};
  PPDiscoveryManager(Private, HostMaker hostMaker);

 private:
  void startScanIfReady();

  HostMaker hostMaker_;
  std::optional<std::int64_t> signalLimitOverride_;
  bool discovering_ = false;
  std::size_t begun_ = 0;
  std::shared_ptr<bluetooth::Host> host_;
  std::shared_ptr<bluetooth::SJCentralManager> central_;
  std::set<Uuid> posted_;
};

}  // namespace platform::proximity
