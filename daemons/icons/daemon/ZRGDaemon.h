// trogand's central object: the messaging service "com.orvek.private.velmet.trogan" with the
// wrist device, the icon lookup service for local clients, and the answers to the wrist
// device's icon requests.
//
// Contract:
// - Messaging callbacks, timers and send reports run on the daemon's queue
//   ("com.orvek.vesktrogan.daemon"); the answers to the wrist device run one at a time on
//   "com.orvek.vesktrogan.answers"; lookups arrive on their connection's queue.
// - A lookup answers once: from the paired-device icon cache, or with what the wrist device
//   sends, or none (no pairing, no nearby device, a failed send, no answer before its
//   timer at twice the time-out, 30 s standing in for a time-out of 0). A request is in the
//   table before its answer can be taken, so an answer that beats the send's return is kept.
// - At most one full sync is pending. Its answer must name its request (the messaging
//   service's response identifier); another answer is dropped and logged. A new full sync
//   ends the one it replaces with an error, and a full sync without an answer ends by its
//   own timer, so no operation waits forever.
// - A request of the wrist device's that does not decode is logged and not answered.
// - The wrist device is told the icons of the phone's first-party apps only, and only of
//   those apps; identifiers and icon data it sends are checked before anything is stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/icons/wire/ZRGPBMessages.h"
#include "daemons/icons/wire/ZRGProtocol.h"
#include "platform/purge/Purvane.h"
#include "platform/appcatalog/ZRGIconService.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/registry-client/ZRPairingStore.h"

namespace icons {

inline constexpr const char* kZRGMessagingService = ZRGProtocol::kServiceName;
inline constexpr const char* kZRGPurgeRegistrationName = "com.orvek.mobile.purvane_vesk_trogan";
inline constexpr const char* kZRGErrorDomain = "com.orvek.VeskTrogan";
inline constexpr const char* kZRGFullSyncErrorDomain = "com.orvek.vesktrogan.fullsync";
inline constexpr double kZRGFullSyncTimeout = 120;
inline constexpr double kZRGResourceResponseTimeout = 60;
inline constexpr double kZRGDefaultLookupTimeout = 30;
// The folder whose lock keeps trogand to one process per device root; nothing is kept in it.
inline constexpr const char* kZRGStateDirectory = "/var/mobile/Library/VeskTrogan.state";

// The phone's apps whose icons the wrist device may have: system apps, less those tagged
// "hidden" (in "DMAppTags") unless also tagged "showInDockSettings", in catalogue order.
std::vector<std::string> ZRGLocalFirstPartyBundleIDs();

class ZRGDaemon : public platform::messaging::RVXServiceDelegate,
                  public platform::ipc::ListenerDelegate,
                  public std::enable_shared_from_this<ZRGDaemon> {
 public:
  using FullSyncCompletion = std::function<void(platform::Result<std::shared_ptr<ZRGPBFullSyncResponse>>)>;
  using IconReply = std::function<void(std::optional<platform::Data>)>;

  // What the daemon works with beside the bus: the pairing whose icon cache it keeps.
  struct Environment {
    platform::registry::ZRPairingStoreSource pairingStore;
    // The registry's active device once it is paired.
    static Environment production();
  };

  static std::shared_ptr<ZRGDaemon> create(Environment environment);
  // Opens the messaging service and the lookup listener, and registers with the storage
  // purge service, whose purge at urgency 3 (only) drops the pairing's icon cache.
  void start();
  // Drops the icon cache of the current pairing; nothing without a pairing.
  void purgeCache();
  // The purge service's callback; it always answers an empty dictionary.
  platform::Dictionary purge(const platform::Dictionary& information);
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

  // Local lookups (the lookup service's handler).
  void getIcon(const std::string& bundleID, std::int32_t variant, double timeoutSeconds, IconReply reply);
  // One full sync: asks the wrist device for every first-party icon in these variants.
  void requestFullSync(std::vector<std::int32_t> variants, FullSyncCompletion completion);

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<platform::Error>& error) override;
  void serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, const platform::Error& error) override;

  using IconService = platform::ipc::Service<platform::appcatalog::ZRGIconServiceInterface>;
  static std::shared_ptr<IconService> makeService(std::weak_ptr<ZRGDaemon> daemon);
  // The phone's end of the icon exchange, bound to the daemon's answers.
  using PeerEndpoint = platform::messaging::peer::Endpoint<ZRGProtocol>;
  static std::shared_ptr<PeerEndpoint> makeEndpoint(std::weak_ptr<ZRGDaemon> daemon,
                                                    std::shared_ptr<platform::dispatch::Queue> queue);

  struct Private {};
  ZRGDaemon(Private, Environment environment);

 private:
  bool pairedDeviceIsNearby() const;
  void handleResourceRequest(platform::messaging::peer::RequestFor<ZRGProtocol::kResource> request,
                             const ZRGPBResourceRequest& record);
  void handleFullSyncRequest(platform::messaging::peer::RequestFor<ZRGProtocol::kFullSync> request,
                             const ZRGPBFullSyncRequest& record);

  // The current pairing's data folder; none without a paired device.
  std::optional<std::filesystem::path> pairingStorePath() const;

  Environment environment_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::dispatch::Queue> answers_;
  std::shared_ptr<platform::messaging::RVXService> rvx_;
  std::shared_ptr<PeerEndpoint> endpoint_;
  std::shared_ptr<platform::ipc::Listener> listener_;
  std::shared_ptr<IconService> service_;
  std::shared_ptr<platform::purge::PurvaneRegistration> purgeRegistration_;

  std::mutex mutex_;  // guards the full sync's identifier
  // The one full sync that may wait for its answer; a newer one ends it.
  std::string fullSyncIdentifier_;
};

}  // namespace icons
