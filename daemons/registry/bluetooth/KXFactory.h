// The one place where the pairing engine obtains Bluetooth resources.
//
// Contract:
// - One factory per process, made by the first sharedFactoryWithQueue() on its queue (the
//   factory queue). That queue is the queue of every resource manager of the engine, of
//   every stack object they make and of all their callbacks; everything here runs on it.
// - The factory owns one manager of each shared kind and hands out handles on them. Its
//   advertising and discovery settings are the advertiser's and the discoverer's own.
// - Restarting the stack's daemon signals only this system's own radio service (the
//   process signaler never acts on a process that is not an executable of this system),
//   and only once the stack has been reported failing kStackRestartFailureThreshold
//   times in a row; a report that Bluetooth works starts the count again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/registry/bluetooth/KXResource.h"
#include "platform/base/Value.h"
#include "platform/bluetooth/Radio.h"
#include "platform/dispatch/Source.h"

namespace quellind {

class KXAdvertiser;
class KXAdvertiserManager;
class KXCentralManager;
class KXCentralManagerManager;
class KXDiscoverer;
class KXDiscovererDelegate;
class KXDiscovererManager;
class KXOOBKeyGenerator;
class KXOOBKeyGeneratorManager;
class KXPairingAgentManager;
class KXPeripheralManager;
class KXPeripheralManagerManager;

inline constexpr const char* kKXPreferencesDomain = "com.orvek.VeskRegistry";
inline constexpr const char* kKXPlatformPreferencesDomain = "com.orvek.Preferences";

// Read handler: called with a completion that takes the value bytes or none.
using KXReadHandler = std::function<void(std::function<void(std::optional<platform::Data>)>)>;
// Write handler: called with the bytes and a completion that takes whether they were taken.
using KXWriteHandler = std::function<void(const platform::Data&, std::function<void(bool)>)>;

class KXFactory : public std::enable_shared_from_this<KXFactory> {
 public:
  static constexpr int kStackRestartFailureThreshold = 3;
  using ProcessSignaler = std::function<bool(std::string_view name, int signal)>;

  // The first call makes the factory on `queue` (it must run there) with the stack of
  // `host` (none: the process's own device); later calls return it and ignore both.
  static std::shared_ptr<KXFactory> sharedFactoryWithQueue(std::shared_ptr<platform::dispatch::Queue> queue,
                                                           std::shared_ptr<platform::bluetooth::Host> host = nullptr);
  static std::shared_ptr<KXFactory> sharedFactory();
  static std::shared_ptr<platform::dispatch::Queue> queue();
  // Tests only: forgets the shared factory so the next test makes its own.
  static void resetSharedFactoryForTesting();

  // A one-shot timer on the factory queue, no leeway, started; none once the factory is gone.
  static std::shared_ptr<platform::dispatch::TimerSource> newTimer(double seconds, std::function<void()> block);
  // An integer preference; none when absent or not an integer.
  static std::optional<std::int64_t> integerPreference(std::string_view key, std::string_view domain);

  const std::shared_ptr<platform::bluetooth::Host>& stackHost() const { return host_; }

  std::shared_ptr<KXOOBKeyGenerator> newKeyGeneratorWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  std::shared_ptr<KXDiscoverer> newDiscovererWithDelegate(std::weak_ptr<KXDiscovererDelegate> owner);
  std::shared_ptr<KXAdvertiser> newAdvertiserWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  std::shared_ptr<KXCentralManager> newCentralManagerWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  std::shared_ptr<KXPeripheralManager> newPeripheralManagerWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  std::shared_ptr<KXResource> newNullResourceWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);

  std::optional<std::string> advertisingName() const;
  void setAdvertisingName(std::optional<std::string> name);
  bool fastAdvertising() const;
  void setFastAdvertising(bool fast);
  bool advertiserNotAvailableToPair() const;
  void setAdvertiserNotAvailableToPair(bool value);
  bool dontAdvertiseWithServiceUUID() const;
  void setDontAdvertiseWithServiceUUID(bool value);
  std::optional<std::vector<platform::Uuid>> discovererDeviceUUIDs() const;
  void setDiscovererDeviceUUIDs(std::optional<std::vector<platform::Uuid>> uuids);
  bool discovererShouldScanForProximity() const;
  void setDiscovererShouldScanForProximity(bool value);

  void addAdvertisedCharacteristic(const platform::Uuid& uuid, bool encryptionRequired, KXReadHandler readHandler,
                                   KXWriteHandler writeHandler);
  void removeAdvertisedCharacteristic(const platform::Uuid& uuid);

  const std::shared_ptr<KXAdvertiserManager>& advertiserManager() const { return advertiserManager_; }
  const std::shared_ptr<KXDiscovererManager>& discovererManager() const { return discovererManager_; }
  const std::shared_ptr<KXCentralManagerManager>& centralManagerManager() const { return centralManagerManager_; }
  const std::shared_ptr<KXPeripheralManagerManager>& peripheralManagerManager() const {
    return peripheralManagerManager_;
  }
  const std::shared_ptr<KXNullResourceManager>& nullManager() const { return nullManager_; }
  const std::shared_ptr<KXOOBKeyGeneratorManager>& keyGeneratorManager() const { return keyGeneratorManager_; }
  const std::shared_ptr<KXPairingAgentManager>& agentManager() const { return agentManager_; }

  // Asks for a restart of the stack's daemon because Bluetooth may have failed; true when
  // the daemon was signalled.
  bool killBluetoothDaemon();
  // Bluetooth was seen working: failures are counted afresh.
  void bluetoothIsWorking() { consecutiveStackFailures_ = 0; }
  void setProcessSignaler(ProcessSignaler signaler) { signaler_ = std::move(signaler); }

  struct Private {};
  KXFactory(Private, std::shared_ptr<platform::dispatch::Queue> queue, std::shared_ptr<platform::bluetooth::Host> host);

 private:
  void initBase();

  const std::shared_ptr<platform::dispatch::Queue> queue_;
  const std::shared_ptr<platform::bluetooth::Host> host_;
  std::shared_ptr<KXAdvertiserManager> advertiserManager_;
  std::shared_ptr<KXDiscovererManager> discovererManager_;
  std::shared_ptr<KXCentralManagerManager> centralManagerManager_;
  std::shared_ptr<KXPeripheralManagerManager> peripheralManagerManager_;
  std::shared_ptr<KXNullResourceManager> nullManager_;
  std::shared_ptr<KXOOBKeyGeneratorManager> keyGeneratorManager_;
  std::shared_ptr<KXPairingAgentManager> agentManager_;
  ProcessSignaler signaler_;
  int consecutiveStackFailures_ = 0;
};

}  // namespace quellind
