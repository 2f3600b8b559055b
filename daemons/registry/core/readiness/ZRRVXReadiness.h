// The messaging-service readiness of the registry daemon: it creates the four links
// (cloud, class A, class C, class D), connects them during pairing, decides when the
// messaging service is ready for the paired device and serves the links' connectivity
// callbacks and the switch-progress tracker's progress.
//
// Ready: both the class-C and the class-D link report a default paired device, both are
// the service's default paired device, and both have the same Bluetooth UUID. Readiness
// carries the peer's pairing versions into the state machine, tells the pairing
// coordinator and the phone migrator that the messaging account and device exist, and
// starts the property exchange.
//
// Contract:
// - Made and used only on the registry daemon queue (the links' client queue), except
//   the creation of the links, which runs on the global queue of the default class; the
//   finished set is stored back on the registry daemon queue. Of two creations under way
//   at once the set stored first wins and the other is invalidated, never used; the
//   block of each call runs on the registry daemon queue once a set exists.
// - Readiness is not stored: it is worked out afresh at every available or unavailable
//   notice. What it leaves behind lives in the state machine's state and in the daemon's
//   initRemoteProperties.
// - The version-mismatch flag changes only on an edge, so each mismatch and each return to
//   a match feeds its event once; the events are queued behind the current work.
// - The account-and-device event is fed once per readiness: the flag is set when it is fed
//   and cleared only when neither link has a device.
// - A snapshot without versions leaves the remote pairing version, the mismatch flag and
//   the compatibility request as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/readiness/ZRRVXLinks.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/core/switch-progress/ZRSwitchProgressTracker.h"
#include "daemons/registry/links/ZRRemoteObjectClassA.h"
#include "daemons/registry/links/ZRRemoteObjectClassC.h"
#include "daemons/registry/links/ZRRemoteObjectCloud.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/DeviceCollection.h"

namespace quellind {

class ZRDeviceRecords;
class ZRCompatibilityStateKeeper;
class ZRPropertyExchange;
class ZRPeerRequestHandler;
class ZRConnectivityPublisher;
class ZRSyncPowerAssertion;

inline constexpr const char* kZRPairingVersionMismatchEvent = "pairingVersionMismatch";
inline constexpr const char* kZRPairingVersionMatchedEvent = "pairingVersionMatched";
inline constexpr const char* kZRRVXAccountAndDevicePresentEvent = "RVXAccountAndDevicePresent";
inline constexpr std::uint32_t kZRRVXReadyTraceCode = 0x2BBA01AC;
inline constexpr const char* kZRActiveWatchChangedBulletinTitleKey = "ACTIVE_WATCH_CHANGED";
inline constexpr double kZRActiveWatchChangedBulletinLifetime = 30.0;

// The pings sent when a switched-to device is active and connected.
inline constexpr std::int32_t kZRUrgentPingType = 1;
inline constexpr std::int64_t kZRUrgentPingPriority = 300;
inline constexpr std::int32_t kZRDefaultPingType = 0;
inline constexpr std::int64_t kZRInternalPingPriority = 200;
inline constexpr double kZRSwitchPingTimeout = 120.0;

// The active state machine's state, as readiness reads and writes it.
class ZRReadinessMachine {
 public:
  virtual ~ZRReadinessMachine() = default;
  virtual std::int64_t remotePairingVersion() const = 0;
  virtual void setRemotePairingVersion(std::int64_t version) = 0;
  virtual bool isPairingVersionMismatched() const = 0;
  virtual void setIsPairingVersionMismatched(bool mismatched) = 0;
  virtual bool RVXAccountAndDevicePresent() const = 0;
  virtual void setRVXAccountAndDevicePresent(bool present) = 0;
  // -1: no baseline taken.
  virtual std::int64_t rvxDisconnectCounter() const = 0;
  virtual void setRvxDisconnectCounter(std::int64_t counter) = 0;
  virtual void processEvent(const std::string& event) = 0;
};

// The owner of the four links: their delegate. What the links report of the service and the
// connection is readiness's own; the wrist device's property and unpair requests go to the
// peer-request handler, the traffic classes, version bounds and version test to the
// compatibility keeper, the migration notices to the migration entry points.
class ZRRVXReadiness : public ZRSwitchProgressTrackerObserver,
                       public ZRRemoteObjectCloudDelegate,
                       public ZRRemoteObjectClassADelegate,
                       public ZRRemoteObjectClassCDelegate,
                       public ZRRemoteObjectClassDDelegate,
                       public ZRMessagingLinks,
                       public std::enable_shared_from_this<ZRRVXReadiness> {
 public:
  // Called on the global queue. Each link is made with `owner` as its delegate and the
  // registry daemon queue as its client queue, and starts disconnected.
  using LinkFactory = std::function<ZRRVXLinkSet(std::weak_ptr<ZRRVXReadiness> owner)>;

  // The active machine, the device collection, the pairing coordinator and the sync
  // advisor come from the daemon's context, held weakly; the components come as peers.
  ZRRVXReadiness(std::shared_ptr<platform::dispatch::Queue> queue, LinkFactory factory,
                 const std::shared_ptr<ZRDaemonContext>& context);

  // The components it tells about the links, held weakly: the daemon owns them and it. One
  // left empty is skipped (without the property exchange, the daemon's operations poll).
  struct Peers {
    std::weak_ptr<ZRDeviceRecords> records;  // the Bluetooth map that names a link's device
    std::weak_ptr<ZRCompatibilityStateKeeper> compatibilityKeeper;
    std::weak_ptr<ZRPropertyExchange> propertyExchange;
    std::weak_ptr<ZRPeerRequestHandler> peerRequestHandler;
    std::weak_ptr<ZRConnectivityPublisher> connectivity;
    std::weak_ptr<ZRSyncPowerAssertion> syncPowerAssertion;
    std::weak_ptr<ZRSwitchProgressTracker> switchProgress;
  };
  void setPeers(Peers peers) { peers_ = std::move(peers); }

  // ---- Handed over at wiring time, on the registry daemon queue ---------------------------
  // Where the wrist device's migration notices go (the migration entry points), held
  // weakly. Without it each notice is logged, and a migration request answered 0.
  void setMigrationLinkNotices(std::weak_ptr<ZRMigrationLinkNotices> notices) { migrationNotices_ = std::move(notices); }
  // Run on the registry daemon queue each time the cloud link reports that the account's
  // list of devices changed (the migration keys retry a migration then). One at a time.
  void setCloudDevicesChangedHandler(std::function<void()> handler) { cloudDevicesChanged_ = std::move(handler); }
  // Run on the registry daemon queue each time a new set of links is stored (the migration
  // keys take the cloud and class-A links again after a recovery dropped them).
  void setLinksStoredHandler(std::function<void()> handler) { linksStored_ = std::move(handler); }

  // ---- The unpair switch-back's mark -------------------------------------------------------
  // After an unpair switches back to a device, that device's next became-active ping and
  // notice would only repeat what the user just did: the switch-back sets the mark, and the
  // syncing progress of a switch to that device skips them and clears it. Not kept on disk.
  void setUnpairSwitchbackWatchBecameActiveAlertSkipDeviceID(std::optional<platform::Uuid> deviceID) {
    unpairSwitchbackSkipDeviceID_ = std::move(deviceID);
  }
  const std::optional<platform::Uuid>& unpairSwitchbackWatchBecameActiveAlertSkipDeviceID() const {
    return unpairSwitchbackSkipDeviceID_;
  }
  void clearUnpairSwitchbackWatchBecameActiveAlertSkipDeviceID() { unpairSwitchbackSkipDeviceID_.reset(); }

  // Empty until the first creation has been stored.
  const ZRRVXLinkSet& links() const { return links_; }
  const std::shared_ptr<ZRRVXClassDLink>& rvxService() const { return links_.classD; }

  // Starts or continues sending the phone's properties to the wrist device (the property
  // exchange; without it, the daemon's own operation).
  void pollProperties();

  // Creates the links, or, when they exist, holds them disconnected; then the block.
  void initRVXAsyncWithBlock(std::function<void()> block);
  // Releases the cloud, class-A, class-C and class-D links, in that order.
  void connectRVXDuringPairing();
  // Ends the cloud, class-A, class-C and class-D links, in that order, and forgets them: a
  // recovery must leave nothing of the unpaired device's messaging running. The next
  // initRVXAsyncWithBlock makes a fresh set.
  void invalidateLinks();

  // ---- The daemon's messaging-link seam; nothing happens before the links exist ----------
  void setCloudDisconnected(bool disconnected) override;
  void setPeerLinksDisconnected(bool disconnected) override;
  void redeliverMessages() override;
  std::vector<bool> defaultPairedDevices() const override;
  std::optional<platform::Uuid> activePairedDeviceBluetoothID() const override;
  void setActivePairedDeviceReportedHandler(std::function<void()> handler) override {
    activePairedDeviceReported_ = std::move(handler);
  }
  void updateRVXIsReady() override { _isRVXReady(); }
  std::optional<std::string> cloudDeviceIdentifierForBTUUID(const platform::Uuid& bluetoothUUID) const override;

  void _isRVXReady();
  // False when the first snapshot has no UUID; otherwise whether every snapshot is the
  // default paired device with the first one's UUID.
  static bool _isRVXPairedAndConsistentWithRVXDevices(
      const std::vector<std::shared_ptr<ZRImmutableRVXDevice>>& devices);
  void _updateRVXIsReadyWithClassCDevice(const std::shared_ptr<ZRImmutableRVXDevice>& classC,
                                         const std::shared_ptr<ZRImmutableRVXDevice>& classD);
  // The first paired record of the collection whose Bluetooth identifier is this one.
  std::optional<platform::Uuid> pairedPairingIDForBluetoothID(const platform::Uuid& bluetoothID);

  // ---- The links' callbacks; `link` is the calling ZRRemoteObject ------------------------
  void remoteObjectIsConnected(const void* link, bool connected);
  void remoteObjectRVXServiceAvailable(const void* link, const std::shared_ptr<ZRImmutableRVXDevice>& device);
  void remoteObjectRVXServiceUnavailable(const void* link);
  void remoteObjectDevicesChanged(const void* link);
  void remoteObjectAllowedTrafficClassifiersDidReset(const void* /*link*/) {}

  // ---- As the links' delegate (on the registry daemon queue) -----------------------------
  void remoteObjectRVXServiceAvailable(const std::shared_ptr<ZRRemoteObject>& link,
                                       const std::shared_ptr<ZRImmutableRVXDevice>& device) override {
    remoteObjectRVXServiceAvailable(static_cast<const void*>(link.get()), device);
  }
  void remoteObjectRVXServiceUnavailable(const std::shared_ptr<ZRRemoteObject>& link) override {
    remoteObjectRVXServiceUnavailable(static_cast<const void*>(link.get()));
  }
  void remoteObjectIsConnected(const std::shared_ptr<ZRRemoteObject>& link, bool connected) override {
    remoteObjectIsConnected(static_cast<const void*>(link.get()), connected);
  }
  void remoteObjectDevicesChanged(const std::shared_ptr<ZRRemoteObject>& link) override {
    remoteObjectDevicesChanged(static_cast<const void*>(link.get()));
  }
  std::shared_ptr<ZRRemoteObjectTrafficClasses> remoteObjectNeedsTrafficClasses(
      const std::shared_ptr<ZRRemoteObject>& link, const std::shared_ptr<ZRImmutableRVXDevice>& device) override;
  void remoteObjectReceivedPropertyChanges(const std::shared_ptr<ZRRemoteObjectClassC>& link,
                                           const ZRPropertyDictionary& properties, bool isAllProperties,
                                           const std::optional<platform::Uuid>& fromRVXBTUUID) override;
  void remoteObjectReceivedPropertyRequestWithRequestIdentifier(
      const std::shared_ptr<ZRRemoteObjectClassC>& link, const ZRRemoteObjectMessagePtr& requestIdentifier,
      const std::optional<platform::Uuid>& fromRVXBTUUID) override;
  void remoteObjectReceivedUnpairRequest(const std::shared_ptr<ZRRemoteObjectClassD>& link,
                                         const ZRWillUnpairRequest& request,
                                         const ZRRemoteObjectMessagePtr& requestIdentifier,
                                         const std::optional<platform::Uuid>& fromRVXBTUUID) override;
  // 0 each without the keeper.
  std::int64_t maxPairingCompatibilityVersion() override;
  std::int64_t minPairingCompatibilityVersion() override;
  // The migration notices reach the migration entry points on the registry daemon queue
  // (at once when called there); without them the request is answered 0.
  void remoteObjectReceivedWatchMigrationCompletion(std::uint64_t status) override;
  void remoteObjectReceivedMigrationRequestWithShouldCancel(const std::shared_ptr<ZRRemoteObjectCloud>& link,
                                                            bool shouldCancel,
                                                            MigrationResponseBlock responseBlock) override;
  void remoteObjectReceivedMigratedAwayWithAdvertisedName(const std::shared_ptr<ZRRemoteObjectCloud>& link,
                                                          const std::optional<std::string>& advertisedName,
                                                          const std::optional<platform::Uuid>& fromRVXBTUUID) override;

  // `switchTargetDevice` is the device the switch goes to, as the tracker reports it.
  void switchProgressTrackerDidChangeProgressTo(std::uint64_t progress, const std::optional<platform::Uuid>& switchID,
                                                const std::optional<platform::Uuid>& switchTargetDevice);
  // As an observer of the switch progress tracker (on the registry daemon queue).
  void switchProgressTrackerDidChangeProgress(ZRSwitchProgressTracker&, std::uint64_t progress,
                                              const std::optional<platform::Uuid>& switchID,
                                              const std::optional<platform::Uuid>& switchTargetDevice) override {
    switchProgressTrackerDidChangeProgressTo(progress, switchID, switchTargetDevice);
  }
  void switchProgressTrackerDidFinishSwitch(ZRSwitchProgressTracker&, const std::optional<platform::Uuid>&) override {}
  void switchProgressTrackerDidAbortSwitch(ZRSwitchProgressTracker&, const std::optional<platform::Uuid>&) override {}

 private:
  void storeLinks(ZRRVXLinkSet links, const std::function<void()>& block);
  std::optional<platform::Uuid> pairingIDOfDefaultPairedDevice(const ZRRVXLink& link);
  void queueEvent(const std::shared_ptr<ZRReadinessMachine>& machine, const char* event);
  // Empty when no machine with a state record is installed.
  std::shared_ptr<ZRReadinessMachine> activeMachine() const;
  std::shared_ptr<ZRCompatibilityStateKeeper> keeper() const;
  bool initRemoteProperties() const;
  void setInitRemoteProperties(bool waiting);
  void setConnectivityPublisherConnected(bool connected);
  // Runs the block now on the registry daemon queue, else queues it there.
  void onQueue(std::function<void()> block);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  LinkFactory factory_;
  std::weak_ptr<ZRDaemonContext> context_;
  Peers peers_;
  ZRRVXLinkSet links_;
  std::weak_ptr<ZRMigrationLinkNotices> migrationNotices_;
  std::function<void()> cloudDevicesChanged_;
  std::function<void()> linksStored_;
  std::function<void()> activePairedDeviceReported_;
  std::optional<platform::Uuid> unpairSwitchbackSkipDeviceID_;
};

}  // namespace quellind
