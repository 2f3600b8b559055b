// A client of the registry daemon: reads the device collection, the active device, the
// change history and catch-up diffs, and follows the daemon's change notifications.
//
// Contract:
// - Calls are synchronous with a time limit (kTimeout by default) and may be made from any
//   thread except the client's own queue. The first call starts the daemon on demand.
// - The client keeps a copy of the collection and the history index it corresponds to.
//   catchUp() asks for the diff since that index and applies it (a full diff replaces the
//   copy); it runs by itself on the client's queue each time the daemon posts the
//   device-update counter, and then calls the change handler. The copy never moves
//   backwards: an answer older than it (overtaken by another call) is dropped.
// - Failures are errors of the call, never a stale answer presented as fresh.
// - The client answers the daemon's one-way callbacks (ZRPublicClientInterface) from the
//   start: they run on the client's queue and go to the callbacks set then, and are
//   dropped while none is set, so a client that wants none still accepts them.
// - What the sync daemons ask of it (the active paired device, the pairing store, the
//   device of a messaging-link device) reads a copy brought up to date first, so it is
//   never older than the daemon's word at the time of the call.
// - Property and pairing observers are held weakly and called on the client's observer
//   queue, in the order the changes reached the copy, once per change: a change that a
//   catch-up brings is compared with what the observer last saw of that device.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <functional>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/History.h"

namespace platform::messaging {
class RVXDevice;
}

namespace platform::registry {

// Told of changes of the properties it watches on one device. `device` is the record as it
// is after the change; `fromValue` is none when the property was absent before.
class ZRDevicePropertyObserver {
 public:
  virtual ~ZRDevicePropertyObserver() = default;
  virtual void devicePropertyDidChange(const std::shared_ptr<ZRMutableDevice>& device, const std::string& property,
                                       const std::optional<Value>& fromValue) = 0;
};

// Told when a device becomes paired, and when a paired device stops being paired or leaves
// the registry (its pairing's data may be dropped then).
class ZRPairingObserver {
 public:
  virtual ~ZRPairingObserver() = default;
  virtual void deviceDidPair(const std::shared_ptr<ZRMutableDevice>& device) { (void)device; }
  virtual void deviceDidUnpair(const Uuid& pairingID) { (void)pairingID; }
};

struct ZRCollectionSnapshot {
  std::shared_ptr<ZRMutableDeviceCollection> collection;
  std::uint64_t nextIndex = 0;
  bool entitled = false;
  bool hasSecureProperties = false;
};

// The daemon's one-way callbacks to a pairing client. Either may be empty.
struct ZRClientCallbacks {
  // A passcode pairing needs its code: the device's pairing identifier (none when the
  // daemon names none) and the code the phone shows, when there is one.
  std::function<void(const std::optional<Uuid>& pairingID, std::optional<std::int64_t> passcode)> deviceNeedsPasscode;
  // The daemon's out-of-band pairing key changed; none when it was cleared.
  std::function<void(const std::optional<Data>& key)> hasNewOOBKey;
};

struct ZRDiffAnswer {
  std::shared_ptr<const ZRDeviceCollectionDiff> diff;  // none: nothing new
  bool isFullDiff = false;
  std::uint64_t nextIndex = 0;
  bool entitled = false;
  bool secureDataAvailable = false;
};

class ZRPairedDeviceRegistry : public std::enable_shared_from_this<ZRPairedDeviceRegistry> {
 public:
  static constexpr std::chrono::milliseconds kTimeout{10000};

  static std::shared_ptr<ZRPairedDeviceRegistry> create(std::chrono::milliseconds timeout = kTimeout);
  // A client of a registry served in process (a test's FakeService): its public requests
  // go to `service`, and nothing is looked for on the bus for them. The raw calls and
  // one-way requests of the public service answer an error (they need the bus).
  static std::shared_ptr<ZRPairedDeviceRegistry> createWith(ipc::Client<ZRPublicService> service);
  // The process-wide client, made at the first call.
  static std::shared_ptr<ZRPairedDeviceRegistry> sharedInstance();
  ~ZRPairedDeviceRegistry();

  Result<ZRCollectionSnapshot> getDeviceCollection();
  Result<ZRDiffAnswer> getDiffSinceIndex(std::uint64_t index);
  // A NotEntitled error for a caller without the internal entitlement; nothing inside when
  // the daemon has no history to give.
  Result<std::shared_ptr<ZRDeviceCollectionHistory>> getChangeHistory();
  // The active device of a fresh collection, or none.
  Result<std::shared_ptr<ZRMutableDevice>> getActiveDevice();
  // The value a device's property stands for: the property's own value, or, for one the
  // registry keeps among its secure properties (the record holds only its identifier),
  // the daemon's answer for it. None when the device has none or the daemon gives none
  // (it gives secure values only before it is locked away, and only to entitled callers).
  Result<std::optional<Value>> resolvedProperty(const ZRMutableDevice& device, std::string_view key);

  // The active device when it is also paired, or none.
  Result<std::shared_ptr<ZRMutableDevice>> getActivePairedDevice();
  // Every paired device, in the collection's order; the active one has IsActive true.
  Result<std::vector<std::shared_ptr<ZRMutableDevice>>> getAllDevices();
  // The active paired device's pairing data folder, or none.
  Result<std::optional<std::string>> pairingStorePath();
  // Calls `found` once, with the active paired device's pairing data folder and pairing
  // ID, as soon as both are known, and only then returns: it waits for the registry's
  // change notices for as long as it takes (a daemon that cannot go on without them).
  void waitForPairingStorePathPairingID(const std::function<void(const std::string& path, const Uuid& pairingID)>& found);
  // The same; `notPairedYet` runs once, the first time the registry answers that no
  // paired device has a pairing data folder.
  void waitForPairingStorePathPairingID(const std::function<void(const std::string& path, const Uuid& pairingID)>& found,
                                        const std::function<void()>& notPairedYet);
  // The registry's record of the messaging link's device (matched by its Bluetooth
  // identifier), or none.
  Result<std::shared_ptr<ZRMutableDevice>> deviceForRVXDevice(const messaging::RVXDevice& device);

  // Watches these properties of one device until the observer goes away or is removed.
  Status addPropertyObserver(const Uuid& pairingID, const std::shared_ptr<ZRDevicePropertyObserver>& observer,
                             std::vector<std::string> properties);
  void removePropertyObserver(const std::shared_ptr<ZRDevicePropertyObserver>& observer);
  Status addPairingObserver(const std::shared_ptr<ZRPairingObserver>& observer);
  void removePairingObserver(const std::shared_ptr<ZRPairingObserver>& observer);

  // Brings the local copy up to date; returns it.
  Result<std::shared_ptr<ZRMutableDeviceCollection>> catchUp();
  std::shared_ptr<ZRMutableDeviceCollection> localCollection() const;
  std::uint64_t localIndex() const;

  // Starts following ZRDevicesUpdateCounterNotifyNotification and the device notifications;
  // the handler gets the notification's name after each catch-up.
  Status startObservingChanges(std::function<void(const std::string& name)> handler);

  // Replaces the callbacks; callbacks already under way finish with the old ones.
  void setClientCallbacks(ZRClientCallbacks callbacks);

  // The services' typed clients: call(ZRPublicService::kMethod, arguments...). The private
  // service's connection is made at its first use. A connection that ended for good (the
  // registry refused or ended it, or went while it was looked at) is made afresh for the
  // next request, which reaches the registry's next start.
  ipc::Client<ZRPublicService> service() const;
  ipc::Client<ZRPrivateService> privateService();

  // Any request of the public service, raw (the tests of what a malformed request gets).
  Result<Array> call(const std::string& method, Array arguments);
  // Any request of the private service.
  Result<Array> callPrivate(const std::string& method, Array arguments);
  // A one-way request of the public service: queued, nothing is answered.
  void send(const std::string& method, Array arguments);

  struct Private {};
  ZRPairedDeviceRegistry(Private, std::chrono::milliseconds timeout);
  ZRPairedDeviceRegistry(Private, ipc::Client<ZRPublicService> service);

  // The callbacks' service as the client exports it (each call goes to the callbacks set
  // on it), for the check that every callback is served.
  static std::shared_ptr<ipc::Service<ZRPublicClient>> makeCallbackService();

 private:
  Result<Array> callOn(const std::shared_ptr<ipc::Connection>& connection, const std::string& method, Array arguments);
  std::shared_ptr<ipc::Connection> privateConnection();
  // The public service's connection, made afresh when the last one was invalidated.
  std::shared_ptr<ipc::Connection> publicConnection() const;
  // Under mutex_.
  void openPublicConnection() const;
  Result<std::shared_ptr<ZRMutableDeviceCollection>> catchUpCopy();
  // Follows the change notices for the observers and the waits (once).
  Status followChanges();
  // After a catch-up: what changed for the observers since they last looked.
  void reportChanges();
  void changeArrived();

  struct PropertyWatch {
    std::weak_ptr<ZRDevicePropertyObserver> observer;
    Uuid pairingID;
    std::map<std::string, std::optional<Value>> seen;
  };
  struct PairingWatch {
    std::weak_ptr<ZRPairingObserver> observer;
    std::set<Uuid> paired;
  };

  class ClientObject;

  const std::chrono::milliseconds timeout_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ClientObject> clientObject_;
  // Replaced, under mutex_, when invalidated.
  mutable std::shared_ptr<ipc::Connection> connection_;
  std::shared_ptr<ipc::Connection> private_;
  mutable ipc::Client<ZRPublicService> service_;
  ipc::Client<ZRPrivateService> privateService_;
  mutable std::mutex mutex_;
  // Set when the registry may have started again since the copy was made (its process
  // ended under a connection, or it said so): its change index may then have gone back,
  // so the next catch-up takes the whole collection, whatever its index.
  std::shared_ptr<std::atomic<bool>> restarted_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ZRMutableDeviceCollection> local_;
  std::uint64_t localIndex_ = 0;
  std::vector<notify::Token> tokens_;

  std::shared_ptr<dispatch::Queue> observerQueue_;
  std::mutex watchMutex_;
  std::vector<PropertyWatch> propertyWatches_;
  std::vector<PairingWatch> pairingWatches_;
  std::vector<notify::Token> followTokens_;
  bool following_ = false;
  // Counts the change notices, so that a wait sees one that arrived while it looked.
  std::condition_variable changed_;
  std::uint64_t changes_ = 0;
};

}  // namespace platform::registry
