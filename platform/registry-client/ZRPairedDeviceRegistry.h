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
#pragma once

#include <chrono>
#include <functional>
#include <memory>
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

namespace platform::registry {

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
  ~ZRPairedDeviceRegistry();

  Result<ZRCollectionSnapshot> getDeviceCollection();
  Result<ZRDiffAnswer> getDiffSinceIndex(std::uint64_t index);
  // Nothing inside when the daemon answers none (the caller lacks the internal entitlement).
  Result<std::shared_ptr<ZRDeviceCollectionHistory>> getChangeHistory();
  // The active device of a fresh collection, or none.
  Result<std::shared_ptr<ZRMutableDevice>> getActiveDevice();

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
  // service's connection is made at its first use.
  const ipc::Client<ZRPublicService>& service() const { return service_; }
  const ipc::Client<ZRPrivateService>& privateService();

  // Any request of the public service, raw (the tests of what a malformed request gets).
  Result<Array> call(const std::string& method, Array arguments);
  // Any request of the private service.
  Result<Array> callPrivate(const std::string& method, Array arguments);
  // A one-way request of the public service: queued, nothing is answered.
  void send(const std::string& method, Array arguments);

  struct Private {};
  ZRPairedDeviceRegistry(Private, std::chrono::milliseconds timeout);

  // The callbacks' service as the client exports it (each call goes to the callbacks set
  // on it), for the check that every callback is served.
  static std::shared_ptr<ipc::Service<ZRPublicClient>> makeCallbackService();

 private:
  Result<Array> callOn(const std::shared_ptr<ipc::Connection>& connection, const std::string& method, Array arguments);
  std::shared_ptr<ipc::Connection> privateConnection();

  class ClientObject;

  const std::chrono::milliseconds timeout_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ClientObject> clientObject_;
  std::shared_ptr<ipc::Connection> connection_;
  std::shared_ptr<ipc::Connection> private_;
  ipc::Client<ZRPublicService> service_;
  ipc::Client<ZRPrivateService> privateService_;
  mutable std::mutex mutex_;
  std::shared_ptr<ZRMutableDeviceCollection> local_;
  std::uint64_t localIndex_ = 0;
  std::vector<notify::Token> tokens_;
};

}  // namespace platform::registry
