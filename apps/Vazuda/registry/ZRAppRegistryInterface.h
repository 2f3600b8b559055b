// The companion app's view of the paired-device registry: the operations the app's
// screens call. Two implementations answer it: ZRAppRegistry, over the registry client
// library and the real registry daemon (what the app runs on), and ZRFakeAppRegistry
// (registry/testing), in process over a collection a test sets up (what the app's screen
// tests run on). sharedInstance() makes the daemon's unless a test chose otherwise; only
// the app's composition root asks for it. A screen made without the app's registry holds
// ZRNoAppRegistry(): a registry with no watch, which takes no request.
//
// Contract (both implementations keep it; the fake's tests hold it to it):
// - Everything here is called on the main queue, and everything it reports arrives there.
//   A request never waits for the registry on the main queue: it is made in the order
//   asked, and its completion runs on the main queue after the call returns, never inside
//   it, so a caller's state is settled before it hears the answer. A request the registry
//   answers once it has ended (a switch, a migration consent) has its result in the copy
//   before its completion runs.
// - The device list is the app's copy of the registry's collection. Each change the
//   registry announces is compared with the copy before it and posted, on the main queue,
//   as in-process notifications in this order: did-pair / did-unpair for each device whose
//   paired flag changed, did-fail-to-pair (with the registry's error under "error" when it
//   kept one) for each device whose pairing the registry undid, entered-compatibility-state
//   for each device whose compatibility state changed, became-inactive / became-active
//   when the active device changed, then devices-did-update. Just before devices-did-update
//   each change handler is handed the diff that turned the copy before into the copy now
//   (records added with all their properties, records removed, and for the others only
//   the properties set or removed), so that a screen redraws only what changed. A device
//   is a snapshot: it does not change after it is handed out; ask again for the current
//   one.
// - The status is 2 (ready) while the registry answers and 0 before the first answer or
//   after one failed; every change is posted with the new value under
//   ZRPairedDeviceRegistryStatusKey.
//
// The comparison of collections and the reads of the copy are this class's own (defined
// beside the daemon's implementation in ZRAppRegistry.cpp), so that both implementations
// post the same notifications in the same order by construction; each implementation
// answers the requests and hands in the collections it is told of.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/registry/Device.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/Diffs.h"

namespace vazuda {

using ZRDevice = std::shared_ptr<const platform::registry::ZRMutableDevice>;
using ZRCompletion = std::function<void(const std::optional<platform::Error>&)>;
// Hears each change of the app's copy of the collection as the diff applied to it.
using ZRChangeHandler = std::function<void(const platform::registry::ZRDeviceCollectionDiff& diff)>;
using ZRChangeHandlerToken = std::uint64_t;

// In-process notification names; the device concerned travels under "device" as its
// pairing identifier text.
// The registry asks for a passcode pairing's code: the device's pairing identifier under
// kZRPairedDeviceRegistryDevice (when the registry names one).
inline constexpr const char* kZRPairedDeviceRegistryDeviceNeedsPasscode = "ZRPairedDeviceRegistryDeviceNeedsPasscode";
inline constexpr const char* kZRPairedDeviceRegistryDevice = "ZRPairedDeviceRegistryDevice";
inline constexpr const char* ZRPairedDeviceRegistryDevicesDidUpdateNotification = "ZRPairedDeviceRegistryDevicesDidUpdateNotification";
inline constexpr const char* ZRPairedDeviceRegistryDeviceDidPairNotification = "ZRPairedDeviceRegistryDeviceDidPairNotification";
inline constexpr const char* ZRPairedDeviceRegistryDeviceDidUnpairNotification = "ZRPairedDeviceRegistryDeviceDidUnpairNotification";
inline constexpr const char* ZRPairedDeviceRegistryDeviceDidFailToPairNotification = "ZRPairedDeviceRegistryDeviceDidFailToPairNotification";
inline constexpr const char* ZRPairedDeviceRegistryDeviceDidBecomeActive = "ZRPairedDeviceRegistryDeviceDidBecomeActive";
inline constexpr const char* ZRPairedDeviceRegistryDeviceDidBecomeInactive = "ZRPairedDeviceRegistryDeviceDidBecomeInactive";
inline constexpr const char* ZRPairedDeviceRegistryStatusDidChange = "ZRPairedDeviceRegistryStatusDidChange";
// A device's compatibility state changed; the state (16-bit) travels under the key below.
inline constexpr const char* ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification =
    "ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification";
inline constexpr const char* ZRPairedDeviceRegistryCompatibilityStateKey = "ZRPairedDeviceRegistryCompatibilityStateKey";
inline constexpr const char* ZRPairedDeviceRegistryStatusKey = "ZRPairedDeviceRegistryStatusKey";
inline constexpr const char* ZRPairedDeviceRegistryDeviceKey = "device";
inline constexpr const char* ZRPairedDeviceRegistryErrorKey = "error";

// Keeps the cellular plans of the wrist device when it is unpaired (a boolean option).
inline constexpr const char* ZRUnpairOptionKeepCellularPlans = "BDE85C67-0FDD-4A95-A9B9-3CB5DD0C06A2";

// The registry's statuses.
enum ZRRegistryStatus : std::int64_t {
  ZRRegistryStatusInvalid = 0,
  ZRRegistryStatusPairing = 1,
  ZRRegistryStatusReady = 2,
  ZRRegistryStatusSwitching = 3,
  ZRRegistryStatusMigrating = 4,
  ZRRegistryStatusUnpairing = 5,
};

class ZRAppRegistryInterface {
 public:
  using Maker = std::function<std::shared_ptr<ZRAppRegistryInterface>()>;

  // The process's registry; made (and started) on first use: the daemon's, unless a test
  // chose another maker. The app's composition root asks for it when main hands the app
  // no registry; screens reach the registry only through what they were handed.
  static std::shared_ptr<ZRAppRegistryInterface> sharedInstance();
  // Forgets the process's registry, so the next use connects again (tests, a new bus).
  static void resetSharedInstance();
  // What sharedInstance() makes from the next use on; empty goes back to the daemon's.
  // Forgets the current one.
  static void setSharedInstanceMaker(Maker maker);
  // The process's registry, made (when it is not yet) with startWithoutWaiting(): what
  // the app's launch asks for, so that the main queue never waits for the first read.
  static std::shared_ptr<ZRAppRegistryInterface> sharedInstanceStartedWithoutWaiting();

  virtual ~ZRAppRegistryInterface() = default;

  // Reads the collection and starts following the registry's changes.
  virtual void start() = 0;
  // As start(), but the first read is not waited for: it is made off the main queue and
  // taken in on the main queue when the registry answers. An implementation whose read
  // never waits for another process reads at once.
  virtual void startWithoutWaiting() { start(); }
  // Runs `landed` on the main queue once the first read has been taken in, or has failed
  // (the status then stays 0): inside this call when it already has. What the app decides
  // from the registry at launch waits here.
  void whenFirstReadLanded(std::function<void()> landed);
  bool firstReadHasLanded() const { return firstReadLanded_; }
  // Reads the registry's collection again and posts what changed (the change handler does
  // this by itself; tests call it to settle after a change they made). The daemon's is
  // read off the main queue and taken in there when it answers.
  virtual void refresh() = 0;

  std::vector<ZRDevice> getAllDevices() const;
  // Paired devices in the collection's stable order.
  std::vector<ZRDevice> getPairedDevices() const;
  ZRDevice getActivePairedDevice() const;
  ZRDevice deviceForPairingID(const platform::Uuid& pairingID) const;
  std::int64_t status() const { return status_; }
  // The active device's compatibility state (4 is normal); 0 without an active device.
  std::uint16_t compatibilityState() const;
  // The range of the wrist's compatibility versions the registry pairs with.
  std::int64_t minPairingCompatibilityVersion() const;
  std::int64_t maxPairingCompatibilityVersion() const;
  std::size_t maxPairedDeviceCount() const { return kMaxPairedDevices; }
  // Wrist devices of this account paired with another phone that can move here: archived
  // records of devices that take the migration key and hold it. The first list waits for
  // the user's consent, the second has it and waits for the move.
  std::vector<ZRDevice> getMigrationDevices() const;
  std::vector<ZRDevice> getPendingMigrationDevices() const;
  bool pairedDeviceCountIsLessThanMaxPairedDevices() const { return getPairedDevices().size() < kMaxPairedDevices; }
  static constexpr std::size_t kMaxPairedDevices = 5;
  // How many collections have been taken in (for tests waiting for a change).
  std::uint64_t generation() const { return generation_; }
  // The handler is called on the main queue for each change of the copy that changed
  // something, until it is removed; a handler may remove itself (or another) while called.
  ZRChangeHandlerToken addChangeHandler(ZRChangeHandler handler);
  void removeChangeHandler(ZRChangeHandlerToken token);

  virtual void companionOOBDiscoverAndPairWithName(const std::string& name, const platform::Data& key,
                                                   const platform::Dictionary& options, ZRCompletion begun) = 0;
  virtual void unpairWithDevice(const ZRDevice& device, const platform::Dictionary& options, ZRCompletion begun) = 0;
  // Pairs by a passkey the user types; the registry asks for it once the wrist shows it.
  virtual void companionPasscodePairWithDevice(const ZRDevice& device, const platform::Dictionary& options,
                                               ZRCompletion begun) = 0;
  virtual void notifyPasscode(std::int64_t passcode, const ZRDevice& device) = 0;
  // The registry's scan for wrist devices to pair; what it finds becomes records of the
  // collection.
  virtual void beginDiscovery() = 0;
  virtual void endDiscovery() = 0;
  // Answers once the switch has ended, with the new active device in the copy.
  virtual void setActivePairedDevice(const ZRDevice& device, ZRCompletion completed) = 0;
  virtual void abortPairingWithReason(const std::string& reason) = 0;
  virtual void notifyPairingShouldContinue() = 0;
  // The pairing client's word on the device being paired: 4 (normal) lets the registry
  // finish the pairing once the device waits in its configure state (3). One-way.
  virtual void enterCompatibilityStateForDevice(std::uint16_t state, const platform::Uuid& pairingID) = 0;
  // While the wrist device updates inside the set-up the user may leave the app, or it may
  // be killed: with the watching suspended the registry keeps the pairing when this client
  // goes, and the next launch takes the update up again. Resumed once the update is over.
  virtual void setPairingClientCrashMonitoringSuspended(bool suspended) = 0;
  // Where the pairing client's set-up stands, by the name of its page or mode.
  virtual void pairingClientDidEnterPhase(const std::string& phase) = 0;
  // Asks the registry to show its unpair-info dialog again.
  virtual void retriggerUnpairInfoDialog() = 0;
  // The registry's requests that the wrist device show its set-up screen, while the
  // pairing page is up; a client stops only the push it started.
  virtual void startWatchSetupPush() = 0;
  virtual void stopWatchSetupPush() = 0;
  // The user's consent (or its withdrawal) to move an archived device here. The registry
  // moves a consented device by itself; meanwhile its status is ZRRegistryStatusMigrating.
  virtual void setMigrationConsented(bool consented, const platform::Uuid& pairingID, ZRCompletion completed) = 0;
  // A request this app made of a server for the active device: its type, how long it took
  // and its response code, for the registry's metrics. Never waits for the registry.
  virtual void submitServerRequestReport(const std::string& requestType, double durationSeconds,
                                         std::uint32_t code) = 0;
  // The value of a device's property that the registry keeps among its secure properties
  // (the record holds only its identifier); asked of the registry, so it waits for the
  // answer. A registry that keeps none answers the property as the record holds it.
  virtual std::optional<platform::Value> resolvedProperty(const ZRDevice& device, const std::string& key) {
    if (!device) return std::nullopt;
    auto property = device->property(key);
    return property.hasValue() ? std::optional<platform::Value>(*property.value()) : std::nullopt;
  }

 protected:
  ZRAppRegistryInterface() = default;

  // Takes in the registry's collection and posts what changed since the copy before it.
  void takeCollection(std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection);
  void setStatus(std::int64_t status);
  // The first read was taken in (or failed): runs what waited for it, once.
  void firstReadLanded();
  // Runs a request's completion on the main queue, after the call that took it returns.
  void complete(ZRCompletion completion, std::optional<platform::Error> error);

  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection_;
  std::int64_t status_ = ZRRegistryStatusInvalid;
  std::uint64_t generation_ = 0;
  // The device this app asked to pair by passkey, until it is paired or gone.
  std::optional<platform::Uuid> passcodeTarget_;

 private:
  std::map<ZRChangeHandlerToken, std::shared_ptr<const ZRChangeHandler>> changeHandlers_;
  ZRChangeHandlerToken nextChangeHandler_ = 1;
  bool firstReadLanded_ = false;
  std::vector<std::function<void()>> waitingForFirstRead_;
};

// The registry of a screen made without the app (a test's own screen): no devices, the
// status 0 and its first read failed; every request is refused (its completion hears
// why) or dropped, so such a screen shows no watch and changes nothing. One for the
// process, which never changes.
std::shared_ptr<ZRAppRegistryInterface> ZRNoAppRegistry();

// The compatibility state of the registry's active record, paired or not: the watch being
// set up is that record, and it is not paired yet while the registry holds it for its update,
// so the state of the active paired watch would read 0 for it.
inline std::uint16_t compatibilityStateOfTheActiveRecord(const ZRAppRegistryInterface& registry) {
  for (const auto& device : registry.getAllDevices()) {
    if (!device->isActive()) continue;
    return static_cast<std::uint16_t>(
        device->property(platform::registry::ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(0) & 0xFFFF);
  }
  return 0;
}

}  // namespace vazuda
