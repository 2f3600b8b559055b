// The cloud link: migration traffic with devices named by their unique-ID overrides (the
// strings the link reports in deviceUniqueIdentifiers()). It sends migration requests and
// receives the notice that a wrist device moved to another phone.
//
// Message types: 0 migration request (sent) and its response; 1 migrated-away (received).
//
// Contract, beyond ZRRemoteObject's:
// - Always connected: incoming delivery is never held.
// - Every callback is called exactly once, on the client queue. A migration request goes
//   to all its destinations or, when one of them is not known, to none: the sent callback
//   then gets kZRRemoteObjectFailErrorDomain code 2. The response callback gets (none,
//   the answer's error code), or (kZRRemoteObjectCloudErrorDomain code 1, 0) when no
//   usable answer comes: the send failed, the time-out fired, the link went away or the
//   answer cannot be decoded.
// - The migrated-away notice is not sent by this link: its sent callback is answered with
//   kZRRemoteObjectCloudErrorDomain code kZRRemoteObjectCloudNotSentErrorCode.
// - An incoming migrated-away request that cannot be decoded is logged and dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "daemons/registry/links/ZRRemoteObject.h"
#include "daemons/registry/protocol/ZRCloudProtocol.h"

namespace quellind {

inline constexpr const char* kZRRemoteObjectCloudServiceName = registry::protocol::ZRCloudProtocol::kServiceName;
inline constexpr const char* kZRRemoteObjectCloudErrorDomain = "com.orvek.veskregistry.ZRRemoteObjectCloud";
inline constexpr std::int64_t kZRRemoteObjectCloudResponseFailureErrorCode = 1;
inline constexpr const char* kZRRemoteObjectCloudResponseFailureDescription = "RVX response failure";
inline constexpr std::int64_t kZRRemoteObjectCloudNotSentErrorCode = 2;
inline constexpr const char* kZRRemoteObjectCloudNotSentDescription = "Migrated-away notice is not sent by this link";

// The migration request and its response wait this many seconds each.
inline constexpr double kZRMigrationRequestTimeout = 3600.0;

enum ZRCloudMessageType : std::uint16_t {
  ZRCloudMessageTypeMigration = registry::protocol::ZRCloudProtocol::kMigration.type,
  ZRCloudMessageTypeMigratedAway = registry::protocol::ZRCloudProtocol::kMigratedAway.type,
};

class ZRRemoteObjectCloud;

class ZRRemoteObjectCloudDelegate : public virtual ZRRemoteObjectDelegate {
 public:
  using MigrationResponseBlock = std::function<void(std::int32_t errorCode)>;

  // Part of the protocol for the owner's sake; the cloud link itself never calls it.
  virtual void remoteObjectReceivedMigrationRequestWithShouldCancel(const std::shared_ptr<ZRRemoteObjectCloud>& link,
                                                                    bool shouldCancel,
                                                                    MigrationResponseBlock responseBlock) = 0;
  // A wrist device moved to another phone. advertisedName is none when the notice has none;
  // fromRVXBTUUID is the Bluetooth UUID of the device that sent it, as the link knows it.
  virtual void remoteObjectReceivedMigratedAwayWithAdvertisedName(const std::shared_ptr<ZRRemoteObjectCloud>& link,
                                                                  const std::optional<std::string>& advertisedName,
                                                                  const std::optional<platform::Uuid>& fromRVXBTUUID) = 0;
};

class ZRRemoteObjectCloud final : public ZRRemoteObject {
 public:
  using SentBlock = std::function<void(const std::optional<platform::Error>& error)>;
  // errorCode is the answering device's; it is 0 whenever error is set.
  using ResponseBlock = std::function<void(const std::optional<platform::Error>& error, std::int32_t errorCode)>;

  // initWithDelegate:andQueue:
  static std::shared_ptr<ZRRemoteObjectCloud> create(std::weak_ptr<ZRRemoteObjectCloudDelegate> delegate,
                                                     QueuePtr clientQueue);

  // Only the latest migration request waits while a destination is away
  // ("migrationRequest" queue-one identifier).
  void sendMigrationRequestToDestinations(const std::set<std::string>& destinations, bool shouldCancel,
                                          SentBlock withSentBlock, ResponseBlock withResponseBlock);
  // Sends nothing; the sent callback, when given, gets kZRRemoteObjectCloudNotSentErrorCode.
  void sendMigratedAwayToDestination(const std::string& destination, const std::string& advertisedName,
                                     SentBlock withSentBlock);

  // The phone's end of the cloud messages, bound to the link (held weakly).
  using P = registry::protocol::ZRCloudProtocol;
  using PeerEndpoint = platform::messaging::peer::Endpoint<P>;
  static std::shared_ptr<PeerEndpoint> makeEndpoint(std::weak_ptr<ZRRemoteObjectCloud> link, QueuePtr queue);

  // Handler (incoming delivery queue).
  void rvxHandleMigratedAwayRequest(platform::messaging::peer::RequestFor<P::kMigratedAway> request,
                                    const registry::protocol::ZRPBMigratedAwayRequest& record);

  ZRRemoteObjectCloud(Private, std::weak_ptr<ZRRemoteObjectCloudDelegate> delegate, QueuePtr clientQueue);

 protected:
  void registerProtobufHandlers() override;

 private:
  std::shared_ptr<ZRRemoteObjectCloudDelegate> cloudDelegate() const;

  std::shared_ptr<PeerEndpoint> endpoint_;
};

}  // namespace quellind
