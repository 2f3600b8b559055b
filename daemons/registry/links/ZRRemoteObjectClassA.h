// The class-A link: hands the migration key to a paired wrist device, identified by its
// Bluetooth UUID, when the wrist device is being moved to another phone.
//
// Message types: 0 set-key request (sent) and its response.
//
// Contract, beyond ZRRemoteObject's:
// - Always connected: incoming delivery is never held.
// - The response callback is called exactly once, on the client queue: with (none, the
//   wrist device's error code) when it answers; with (the send's error, 0) when the send
//   fails (no device for the UUID, refusal, failure report, invalidation before the
//   report); with (kZRRemoteObjectClassAErrorDomain code 1, 0) when no usable answer comes
//   in time, the link goes away while waiting, or the answer cannot be decoded.
// - The key is a secret: it is never logged, whatever the log's private setting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "daemons/registry/links/ZRRemoteObject.h"
#include "daemons/registry/protocol/ZRClassAProtocol.h"

namespace quellind {

inline constexpr const char* kZRRemoteObjectClassAServiceName = registry::protocol::ZRClassAProtocol::kServiceName;
inline constexpr const char* kZRRemoteObjectClassAErrorDomain = "com.orvek.veskregistry.ZRRemoteObjectClassA";
inline constexpr std::int64_t kZRRemoteObjectClassAResponseFailureErrorCode = 1;
inline constexpr const char* kZRRemoteObjectClassAResponseFailureDescription = "RVX response failure";

// The set-key request and its response wait this many seconds each.
inline constexpr double kZRMigrationSetKeyTimeout = 30.0;

enum ZRClassAMessageType : std::uint16_t {
  ZRClassAMessageTypeMigrationSetKey = registry::protocol::ZRClassAProtocol::kMigrationSetKey.type,
};

class ZRRemoteObjectClassA;

// The class-A link tells its owner nothing beyond what every link announces.
class ZRRemoteObjectClassADelegate : public virtual ZRRemoteObjectDelegate {};

class ZRRemoteObjectClassA final : public ZRRemoteObject {
 public:
  // errorCode is the wrist device's answer; it is 0 whenever error is set.
  using ResponseBlock = std::function<void(const std::optional<platform::Error>& error, std::int32_t errorCode)>;

  // initWithDelegate:andQueue:
  static std::shared_ptr<ZRRemoteObjectClassA> create(std::weak_ptr<ZRRemoteObjectClassADelegate> delegate,
                                                      QueuePtr clientQueue);

  // Only the latest set-key request waits while the device is away ("migrationSetKey"
  // queue-one identifier).
  void sendMigrationSetKeyRequestToBTUUID(const platform::Uuid& toRVXBTUUID, const platform::Data& withKey,
                                          std::int32_t withRevision, ResponseBlock withResponseBlock);

  // The phone's end of the class-A message: the phone only sends it, so nothing is bound.
  using PeerEndpoint = platform::messaging::peer::Endpoint<registry::protocol::ZRClassAProtocol>;
  static std::shared_ptr<PeerEndpoint> makeEndpoint(std::weak_ptr<ZRRemoteObjectClassA> link, QueuePtr queue);

  ZRRemoteObjectClassA(Private, std::weak_ptr<ZRRemoteObjectClassADelegate> delegate, QueuePtr clientQueue);

 protected:
  void registerProtobufHandlers() override;

 private:
  std::shared_ptr<PeerEndpoint> endpoint_;
};

}  // namespace quellind
