// The pairing engine's record of one wrist device seen over Bluetooth LE, and one pairing
// attempt on it.
//
// A KXDevice is either a peripheral the phone found by scanning or a central that
// connected to the phone's advertisement and asked to pair. It keeps the device's name,
// signal strength and the dates from which it decides whether the device is still there,
// displayable and proximate. Its KXDeviceInfo holds the stack's peer and the per-peer
// managers. Only a KXDeviceCollection makes records and infos.
//
// Pairing: a KXPairer made on the record moves it through four phases (idle, wait for the
// agent, connect, start to pair) under a time-out; the first outcome decides, and is
// reported once to the pairer's delegate, then to the collection. A pairing ends as a
// success only when the stack reports it complete: a pairer invalidated without an error
// ends it as cancelled (kKXPairingCancelledCode).
//
// Everything runs on the factory queue; every deferred step is its own unit there.
// Passkeys and out-of-band keys are never written to the log.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/bluetooth/KXPairingAgent.h"
#include "daemons/registry/bluetooth/KXPeripheralObserver.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Source.h"

namespace quellind {

class KXDevice;
class KXDeviceCollection;
class KXPairer;
class KXPairerList;

enum class KXPairingPhase : std::uint64_t {
  KXPairingPhaseIdle = 0,
  KXPairingPhaseWaitForAgent = 1,
  KXPairingPhaseConnect = 2,
  KXPairingPhaseStartToPair = 3,
};

inline constexpr const char* kKXSindralErrorDomain = "com.orvek.VeskRegistry.Sindral";
inline constexpr const char* kKXTarnwickResetErrorDomain = "com.orvek.veskregistry.Tarnwick";
inline constexpr const char* kKXTarnwickErrorDomain = "com.orvek.veskregistry.tarnwick";
inline constexpr const char* kKXRegistryErrorDomain = "com.orvek.VeskRegistry";
inline constexpr std::int64_t kKXPairingTimeoutCode = 123;
inline constexpr std::int64_t kKXPairerResetCode = 555;
inline constexpr std::int64_t kKXBluetoothRestartedCode = 727;
inline constexpr std::int64_t kKXPipeCreationFailedCode = 777;
inline constexpr std::int64_t kKXPairingCancelledCode = 778;
inline constexpr std::int64_t kKXPairerDeallocatedCode = 4567;

class KXPairerDelegate {
 public:
  virtual ~KXPairerDelegate() = default;
  virtual void pairerRequestWithType(KXPairer& pairer, std::int64_t type, std::optional<std::int64_t> passkey) = 0;
  virtual void pairerCompletedWithError(KXPairer& pairer, const std::optional<platform::Error>& error) = 0;
  virtual std::shared_ptr<KXResource> pairerNewEndpointWithDelegate(KXPairer& pairer,
                                                                    std::weak_ptr<KXResourceOwnerDelegate> owner) = 0;
  virtual void pairerDidBeginToPair(KXPairer& /*pairer*/) {}
};

class KXDeviceInfo final : public std::enable_shared_from_this<KXDeviceInfo> {
 public:
  explicit KXDeviceInfo(std::shared_ptr<platform::bluetooth::SJPeer> peer);

  std::shared_ptr<KXDevice> newPeripheralDeviceWithAdvertisementData(const platform::Dictionary& advertisementData,
                                                                     std::optional<std::int64_t> rssi);
  std::shared_ptr<KXDevice> newCentralDevice();

  const std::shared_ptr<platform::bluetooth::SJPeer>& peer() const { return peer_; }
  const platform::Uuid& uuid() const { return uuid_; }
  const std::optional<std::string>& btAddress() const { return btAddress_; }
  std::shared_ptr<KXDeviceCollection> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<KXDeviceCollection> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<KXDevice> device() const { return device_.lock(); }
  const std::shared_ptr<KXResourceManager>& connectors() const { return connectors_; }

  const std::shared_ptr<KXPeripheralObserverFactory>& peripheralFactory();
  std::shared_ptr<KXResource> newConnectorWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  void reset();
  bool isPairing() const;

  // Called by the record.
  // `peer` by value: callers pass the info's own peer, which this call drops.
  void devicePeerDidInvalidate(KXDevice& device, std::shared_ptr<platform::bluetooth::SJPeer> peer);
  void deviceDidDeallocate();
  void devicePairingFailure();
  void devicePairingSuccess();

 private:
  std::shared_ptr<KXPeripheralObserverFactory> peripheralFactory_;
  std::shared_ptr<platform::bluetooth::SJPeer> peer_;
  platform::Uuid uuid_;
  std::optional<std::string> btAddress_;
  std::weak_ptr<KXDeviceCollection> delegate_;
  std::weak_ptr<KXDevice> device_;
  std::shared_ptr<KXResourceManager> connectors_;
};

class KXDevice final : public KXResourceOwnerDelegate,
                       public platform::bluetooth::SJPairingAgentDelegate,
                       public std::enable_shared_from_this<KXDevice> {
 public:
  static std::shared_ptr<KXDevice> newDeviceWithInfo(const std::shared_ptr<KXDeviceInfo>& info,
                                                     const platform::Dictionary& advertisementData,
                                                     std::optional<std::int64_t> rssi);
  static std::shared_ptr<KXDevice> newDeviceWithInfo(const std::shared_ptr<KXDeviceInfo>& info);
  ~KXDevice() override;

  static bool isInRangeWithRSSI(std::optional<std::int64_t> rssi);
  static bool isProximateWithRSSI(std::optional<std::int64_t> rssi);
  static std::optional<std::string> stringFromSJPairingType(std::int64_t type);
  static std::optional<std::string> stringFromPairingPhase(std::uint64_t phase);
  // Each pairing that ends with an error counts one retry.
  static std::uint64_t bluetoothPairingRetryCount() { return retryCount_.load(); }

  const std::shared_ptr<KXDeviceInfo>& info() const { return info_; }
  const std::shared_ptr<platform::bluetooth::SJPeer>& peer() const { return info_->peer(); }
  const platform::Uuid& uuid() const { return info_->uuid(); }
  const std::optional<std::string>& btAddress() const { return info_->btAddress(); }
  bool isPeripheral() const { return isPeripheral_; }

  const std::string& name() const { return name_; }
  std::optional<std::int64_t> RSSI() const { return rssi_; }
  const std::string& displayableName() const { return displayableName_; }
  std::optional<std::int64_t> displayableRSSI() const { return displayableRSSI_; }
  std::optional<platform::Date> lastDisplayableDate() const { return lastDisplayableDate_; }
  std::optional<platform::Date> lastProximateDate() const { return lastProximateDate_; }
  std::optional<platform::Date> lastDiscoveredDate() const { return lastDiscoveredDate_; }
  std::optional<platform::Date> lastPairingRequestDate() const { return lastPairingRequestDate_; }
  bool pendingPairingRequest() const { return pendingPairingRequest_; }

  bool displayable() const;
  bool proximate() const;
  bool isExpired();
  bool isDisplayabilityExpired();
  bool isProximateExpired();

  void updateWithPeripheral(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
                            const platform::Dictionary& advertisementData, std::optional<std::int64_t> rssi);
  bool updateWithPeer(const std::shared_ptr<platform::bluetooth::SJPeer>& peer);
  std::shared_ptr<KXPeripheralObserver> newObserverWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  // Writes to the device's switch-modes characteristic (see KXCharacteristicWriter).
  void writeData(const platform::Data& data, std::function<void()> begin,
                 std::function<void(const std::optional<platform::Error>&)> completion);

  std::string description() const;
  bool isEqual(const KXDevice& other) const { return uuid() == other.uuid(); }

  const std::shared_ptr<KXPeripheralConnectorManager>& connectorManager() const { return connectorManager_; }
  void setConnectorManager(std::shared_ptr<KXPeripheralConnectorManager> m) { connectorManager_ = std::move(m); }
  const platform::Dictionary& parameters() const { return parameters_; }
  void setParameters(platform::Dictionary parameters) { parameters_ = std::move(parameters); }

  // Pairing.
  std::shared_ptr<KXPairer> newPairerWithDelegate(std::shared_ptr<KXPairerDelegate> delegate,
                                                  std::optional<platform::Dictionary> parameters = std::nullopt);
  void setEnableOOBPairing(bool enable);
  bool enableOOBPairing() const { return enableOOBPairing_; }
  void update() { updateAndEnterState(std::nullopt); }
  void updateAndEnterState(std::optional<KXPairingPhase> phase);
  // Ends the current pairing; none is the stack's success.
  void cancelPairingWithError(const std::optional<platform::Error>& error);
  void reset();
  bool isPairing() const { return pairingPhase_ != KXPairingPhase::KXPairingPhaseIdle || endingPairing_; }
  bool hasPairer() const;
  const std::shared_ptr<KXPairerList>& pairers();
  KXPairingPhase pairingPhase() const { return pairingPhase_; }
  void setPairingPhase(KXPairingPhase phase) { pairingPhase_ = phase; }
  const std::optional<platform::Error>& pairingError() const { return pairingError_; }
  void setPairingError(std::optional<platform::Error> error) { pairingError_ = std::move(error); }
  const std::shared_ptr<KXResource>& pairingConnector() const { return pairingConnector_; }
  const std::shared_ptr<KXResource>& pipe() const { return pipe_; }
  const std::shared_ptr<KXPairingAgent>& agent() const { return agent_; }
  double pairingTimeoutSeconds() const;

  // Events.
  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }
  void pairerListDidBecomeEmpty() { update(); }
  void pairerListDidBecomeNonEmpty() { update(); }
  void pairingAgentPeerDidRequestPairing(platform::bluetooth::SJPairingAgent&,
                                         const std::shared_ptr<platform::bluetooth::SJPeer>& peer, std::int64_t type,
                                         std::optional<std::int64_t> passkey) override;
  void pairingAgentPeerDidCompletePairing(platform::bluetooth::SJPairingAgent&,
                                          const std::shared_ptr<platform::bluetooth::SJPeer>& peer) override;
  void pairingAgentPeerDidFailToCompletePairing(platform::bluetooth::SJPairingAgent&,
                                                const std::shared_ptr<platform::bluetooth::SJPeer>& peer,
                                                const std::optional<platform::Error>& error) override;

  struct Private {};
  KXDevice(Private, std::shared_ptr<KXDeviceInfo> info);

 private:
  void updateDates();
  void runEndingSteps();
  void forceDisconnect();
  void later(std::function<void(KXDevice&)> work);
  bool isOwnPeer(const std::shared_ptr<platform::bluetooth::SJPeer>& peer) const;

  static std::atomic<std::uint64_t> retryCount_;

  std::shared_ptr<KXDevice> me_;
  bool pendingPairingRequest_ = false;
  bool enableOOBPairing_ = false;
  bool endingPairing_ = false;
  bool enableOOBPairingIsSet_ = false;
  std::string name_;
  std::optional<std::int64_t> rssi_;
  std::string displayableName_;
  std::optional<std::int64_t> displayableRSSI_;
  std::optional<platform::Date> lastDisplayableDate_;
  std::optional<platform::Date> lastProximateDate_;
  std::shared_ptr<KXResource> pairingConnector_;
  std::shared_ptr<KXPairingAgent> agent_;
  std::shared_ptr<KXResource> pipe_;
  KXPairingPhase pairingPhase_ = KXPairingPhase::KXPairingPhaseIdle;
  std::optional<platform::Error> pairingError_;
  std::shared_ptr<platform::dispatch::TimerSource> pairingTimer_;
  std::int64_t lastPairingRequestType_ = 0;
  std::optional<std::int64_t> lastPairingRequestPasskey_;
  std::shared_ptr<KXPairerList> pairers_;
  std::optional<platform::Date> lastDiscoveredDate_;
  std::optional<platform::Date> lastPairingRequestDate_;
  platform::Dictionary parameters_;
  std::shared_ptr<KXPeripheralConnectorManager> connectorManager_;
  const std::shared_ptr<KXDeviceInfo> info_;
  const bool isPeripheral_;
};

class KXPairerList final : public std::enable_shared_from_this<KXPairerList> {
 public:
  KXPairerList(std::shared_ptr<KXDeviceInfo> info, std::weak_ptr<KXDevice> device);

  std::shared_ptr<KXPairer> newPairerWithDelegate(std::shared_ptr<KXPairerDelegate> delegate,
                                                  std::optional<platform::Dictionary> parameters);
  void update();
  void reset();
  void removePairer() { update(); }
  bool hasPairer() const { return hasPairer_; }
  std::shared_ptr<KXPairer> pairer() const { return pairer_.lock(); }

  // Relays to the live pairer, called by the record.
  std::shared_ptr<KXResource> newEndpointWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  void requestWithType(std::int64_t type, std::optional<std::int64_t> passkey);
  void didBeginToPair();
  void completedWithError(const std::optional<platform::Error>& error);

 private:
  std::shared_ptr<KXPairerList> me_;
  bool hasPairer_ = false;
  std::weak_ptr<KXDevice> delegate_;
  std::shared_ptr<KXDevice> strongDelegate_;
  std::shared_ptr<KXDeviceInfo> info_;
  std::weak_ptr<KXPairer> pairer_;
};

class KXPairer final : public KXResourceOwnerDelegate,
                       public platform::bluetooth::SJPairingAgentDelegate,
                       public std::enable_shared_from_this<KXPairer> {
 public:
  static std::shared_ptr<KXPairer> initWithDevice(std::shared_ptr<KXDevice> device,
                                                  std::shared_ptr<KXPairerDelegate> delegate,
                                                  std::shared_ptr<KXPairerList> list);
  ~KXPairer() override;

  // The delegate's answer to a prompt; given to the stack once the pairing has started.
  void respondWithType(std::int64_t type, bool accept, std::optional<platform::Dictionary> data);
  // Ends the attempt. With no error the attempt ends as cancelled: only the stack reports
  // a pairing complete.
  void invalidateWithError(const std::optional<platform::Error>& error);
  void update();
  void reset() { shouldRespond_ = false; }

  const std::shared_ptr<KXDevice>& device() const { return device_; }
  const std::shared_ptr<KXPairerDelegate>& delegate() const { return delegate_; }
  const std::shared_ptr<KXPairerList>& pairerList() const { return pairerList_; }
  const std::shared_ptr<KXPairingAgent>& agentHandle() const { return agent_; }

  // Relays from the list.
  std::shared_ptr<KXResource> newEndpointWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  void requestWithType(std::int64_t type, std::optional<std::int64_t> passkey);
  void completedWithError(const std::optional<platform::Error>& error);
  void didBeginToPair();

  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }

  struct Private {};
  KXPairer(Private) {}

 private:
  std::shared_ptr<KXPairingAgent> agent_;
  bool shouldRespond_ = false;
  std::int64_t type_ = 0;
  bool accept_ = false;
  std::optional<platform::Dictionary> data_;
  std::shared_ptr<KXDevice> device_;
  std::shared_ptr<KXPairerDelegate> delegate_;
  std::shared_ptr<KXPairerList> pairerList_;
};

}  // namespace quellind
