// The shared scan for the pairing service.
//
// Contract:
// - One KXDiscovererManager (the factory's) owns the single scan, its central-manager
//   handle, the device collection fed by the advertisements, a 10-second discovery
//   watchdog and the judgement whether Bluetooth seems to work. The scan runs exactly
//   while at least one KXDiscoverer lives; every discoverer's owner hears every device
//   event, in the order the discoverers were made.
// - Bluetooth health is reported to owners only when it changes: "may have failed" when no
//   advertisement at all arrives within 10 s of the start of a discovery, or from the
//   fourth consecutive pairing failure on; "is working" on a pairing success.
// - The power fragment "KXDiscoverer" is held exactly while a scan runs: it is given back
//   whenever scanning stops, also when the stack stopped it.
// - Everything runs on the factory queue; release discoverers there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "daemons/registry/bluetooth/KXDeviceCollection.h"
#include "daemons/registry/bluetooth/KXStackManagers.h"
#include "platform/dispatch/Source.h"

namespace quellind {

class KXDevice;
class KXDiscoverer;

inline const platform::Uuid kKXPairingServiceUUID = *platform::Uuid::parse("9AA4730F-B25C-4CC3-B821-C931559FC196");
inline const platform::Uuid kKXSwitchModesCharacteristicUUID =
    *platform::Uuid::parse("5F6C6A23-8AC8-400E-810B-017134943460");
inline const platform::Uuid kKXPushCharacteristicUUID = *platform::Uuid::parse("1F9636E6-CA97-4C30-BC5F-C477D6A6CF32");

class KXDiscovererDelegate {
 public:
  virtual ~KXDiscovererDelegate() = default;
  virtual void discovererDeviceDidAppear(KXDiscoverer&, const std::shared_ptr<KXDevice>&) {}
  virtual void discovererDeviceDidUpdate(KXDiscoverer&, const std::shared_ptr<KXDevice>&) {}
  virtual void discovererDeviceDidBecomeDisplayable(KXDiscoverer&, const std::shared_ptr<KXDevice>&) {}
  virtual void discovererDeviceDidBecomeProximate(KXDiscoverer&, const std::shared_ptr<KXDevice>&) {}
  virtual void discovererDeviceDidDisappear(KXDiscoverer&, const std::shared_ptr<KXDevice>&) {}
  virtual void discovererDeviceDidBecomeUndisplayable(KXDiscoverer&, const std::shared_ptr<KXDevice>&) {}
  virtual void discovererDeviceDidBecomeUnproximate(KXDiscoverer&, const std::shared_ptr<KXDevice>&) {}
  virtual void discovererBluetoothMayHaveFailed(KXDiscoverer&) {}
  virtual void discovererBluetoothIsWorking(KXDiscoverer&) {}
};

// Holding the returned object holds the named power fragment.
using KXPowerFragmentSource = std::function<std::shared_ptr<void>(const std::string& name)>;

class KXDiscovererManager final : public KXResourceOwnerDelegate,
                                  public KXDeviceCollectionDelegate,
                                  public platform::bluetooth::SJCentralManagerDelegate,
                                  public std::enable_shared_from_this<KXDiscovererManager> {
 public:
  static constexpr double kDiscoveryWatchdogSeconds = 10.0;
  enum Health : std::uint64_t { kNothingToReport = 0, kWorking = 1, kMayHaveFailed = 2 };

  static std::shared_ptr<KXDiscovererManager> create(std::shared_ptr<platform::dispatch::Queue> queue);

  std::shared_ptr<KXDiscoverer> newDiscovererWithDelegate(std::weak_ptr<KXDiscovererDelegate> owner);
  void removeDiscoverer(KXDiscoverer* discoverer);

  const std::optional<std::vector<platform::Uuid>>& discoverDeviceUUIDs() const { return discoverDeviceUUIDs_; }
  void setDiscoverDeviceUUIDs(std::optional<std::vector<platform::Uuid>> uuids);
  bool scanForProximity() const { return scanForProximity_; }
  void setScanForProximity(bool value);
  const std::shared_ptr<KXDeviceCollection>& deviceCollection() const { return deviceCollection_; }
  const std::map<platform::Uuid, std::shared_ptr<KXDevice>>& devicesDictionary() const;
  bool isScanning() const { return isScanning_; }
  // Whether any owner's discoverer lives, whose scan the shared settings may describe.
  bool hasDiscoverers() const { return !liveDiscoverers().empty(); }
  bool holdsPowerFragment() const { return powerAssertion_ != nullptr; }
  // Tests and the daemon may replace the power fragments (the daemon's assertion by default).
  void setPowerFragmentSource(KXPowerFragmentSource source) { powerFragments_ = std::move(source); }

  void setTimerDuration(double seconds, std::function<void()> block);
  void notifyDelegateOfBluetoothSuccess();
  void notifyDelegateOfPossibleBluetoothFailure();
  void update();

  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }
  void centralManagerDidUpdateState(platform::bluetooth::SJCentralManager&) override {}
  void centralManagerDidDiscoverPeripheral(platform::bluetooth::SJCentralManager&,
                                           const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                           const platform::Dictionary&, std::int64_t) override;

  void collectionDeviceDidAppear(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) override;
  void collectionDeviceDidUpdate(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) override;
  void collectionDeviceDidBecomeDisplayable(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) override;
  void collectionDeviceDidBecomeUndisplayable(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) override;
  void collectionDeviceDidBecomeProximate(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) override;
  void collectionDeviceDidBecomeUnproximate(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) override;
  void collectionDeviceDidDisappear(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) override;
  void collectionPairingFailure(KXDeviceCollection&) override;
  void collectionPairingSuccess(KXDeviceCollection&) override;

  struct Private {};
  explicit KXDiscovererManager(Private) {}

 private:
  std::vector<std::shared_ptr<KXDiscoverer>> liveDiscoverers() const;
  void forEachOwner(const std::function<void(KXDiscoverer&, KXDiscovererDelegate&)>& call);
  void stopScanning(const char* why);

  std::shared_ptr<KXCentralManager> central_;
  bool isScanning_ = false;
  std::vector<std::weak_ptr<KXDiscoverer>> discoverers_;
  std::int64_t pairingFailures_ = 0;
  std::uint64_t newBluetoothState_ = kNothingToReport;
  std::uint64_t bluetoothState_ = kNothingToReport;
  std::shared_ptr<platform::dispatch::TimerSource> currentTimer_;
  bool wasNeedingDiscovering_ = false;
  std::shared_ptr<void> powerAssertion_;
  bool scanForProximity_ = false;
  std::optional<std::vector<platform::Uuid>> discoverDeviceUUIDs_;
  std::shared_ptr<KXDeviceCollection> deviceCollection_;
  KXPowerFragmentSource powerFragments_;
};

class KXDiscoverer final {
 public:
  KXDiscoverer(std::shared_ptr<KXDiscovererManager> manager, std::weak_ptr<KXDiscovererDelegate> delegate);
  ~KXDiscoverer();
  KXDiscoverer(const KXDiscoverer&) = delete;
  KXDiscoverer& operator=(const KXDiscoverer&) = delete;

  // Copies: the caller may keep them while the collection changes.
  std::map<platform::Uuid, std::shared_ptr<KXDevice>> devices() const;
  std::set<std::shared_ptr<KXDevice>> displayableDevices() const;
  std::set<std::shared_ptr<KXDevice>> proximateDevices() const;
  std::shared_ptr<KXDiscovererDelegate> delegate() const { return delegate_.lock(); }

 private:
  const std::shared_ptr<KXDiscovererManager> manager_;
  const std::weak_ptr<KXDiscovererDelegate> delegate_;
};

}  // namespace quellind
